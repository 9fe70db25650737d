#pragma once
#include "support/date.hpp"

#include <chrono>
#include <coroutine>
#include <cstdint>
#include <functional>
#include <unordered_set>
#include <utility>

namespace tolvane {

// The wall clock, as a port so that tests can set the time.
class Clock {
public:
    virtual ~Clock() = default;
    virtual Date now() const = 0;
};

// The one event loop of the app. Everything runs on its thread; waiting never
// blocks, it suspends a coroutine until a callback of this loop resumes it.
class EventLoop : public Clock {
public:
    using Callback = std::function<void()>;
    using TimerId = std::uint64_t;

    EventLoop() = default;
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;
    ~EventLoop() override;

    // Runs `fn` on the loop soon, after the callbacks posted before it.
    virtual void post(Callback fn) = 0;
    // Runs `fn` once the loop has nothing more urgent to do: input, drawing and
    // network callbacks come first. A long run of work that gives the loop a
    // turn this way between its steps lets the window draw meanwhile.
    virtual void postWhenIdle(Callback fn) { post(std::move(fn)); }
    // Runs `fn` once `delay` has passed. Timers due at the same moment run in the
    // order they were set.
    virtual TimerId postAfter(std::chrono::nanoseconds delay, Callback fn) = 0;
    // Stops a timer from running; no effect once it has run or for unknown ids.
    virtual void cancel(TimerId id) = 0;
    // Time since an arbitrary start, never going backwards.
    virtual std::chrono::nanoseconds monotonic() const = 0;

    // Book-keeping of detached tasks (see spawn): a task still suspended when the
    // loop goes away is destroyed with it rather than leaked.
    void adopt(std::coroutine_handle<> root) { detached_.insert(root.address()); }
    void release(std::coroutine_handle<> root) { detached_.erase(root.address()); }
    std::size_t detachedCount() const { return detached_.size(); }

protected:
    // Implementations call this first in their destructor, while their timers
    // still exist, so that suspended tasks can cancel what they wait for.
    void destroyDetached();

private:
    std::unordered_set<void*> detached_;
};

} // namespace tolvane
