#pragma once
#include "support/event_loop.hpp"

#include <chrono>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

namespace tolvane {

template <class T = void> class Task;

namespace detail {

struct PromiseBase {
    std::coroutine_handle<> continuation = std::noop_coroutine();
    std::exception_ptr error;
    // Set while the awaiting coroutine is running this task's first stretch
    // inside its await_suspend; see Task::operator co_await.
    bool runningInline = false;
    bool finishedInline = false;

    std::suspend_always initial_suspend() noexcept { return {}; }

    struct FinalAwaiter {
        bool await_ready() noexcept { return false; }
        template <class P>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<P> self) noexcept {
            auto& p = self.promise();
            if (p.runningInline) {
                // Finished without ever waiting: return to the awaiter's
                // await_suspend, which lets its caller go on without suspending.
                p.finishedInline = true;
                return std::noop_coroutine();
            }
            return p.continuation;
        }
        void await_resume() noexcept {}
    };
    FinalAwaiter final_suspend() noexcept { return {}; }
    void unhandled_exception() noexcept { error = std::current_exception(); }
};

template <class T> struct Promise : PromiseBase {
    std::optional<T> value;
    Task<T> get_return_object();
    template <class U> void return_value(U&& v) { value.emplace(std::forward<U>(v)); }
    T take() {
        if (error)
            std::rethrow_exception(error);
        return std::move(*value);
    }
};

template <> struct Promise<void> : PromiseBase {
    Task<void> get_return_object();
    void return_void() noexcept {}
    void take() {
        if (error)
            std::rethrow_exception(error);
    }
};

} // namespace detail

// A lazily started, move-only coroutine. `co_await task` runs it to completion and
// gives its value or rethrows its exception. A task that is never awaited or
// spawned never runs.
template <class T> class [[nodiscard]] Task {
public:
    using promise_type = detail::Promise<T>;
    using Handle = std::coroutine_handle<promise_type>;

    Task() = default;
    explicit Task(Handle h) : handle_(h) {}
    Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, {});
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() { reset(); }

    bool valid() const { return bool(handle_); }

    // The task runs at once, inside the awaiter. If it finishes without waiting,
    // the caller goes on without ever suspending, so a loop of a million awaits of
    // ready tasks uses no more stack than one (compilers need not turn symmetric
    // transfer into a tail call in unoptimised builds).
    auto operator co_await() && noexcept {
        struct Awaiter {
            Handle handle;
            bool await_ready() const noexcept { return !handle || handle.done(); }
            bool await_suspend(std::coroutine_handle<> caller) {
                auto& p = handle.promise();
                p.continuation = caller;
                p.runningInline = true;
                handle.resume();
                p.runningInline = false;
                return !p.finishedInline;
            }
            T await_resume() { return handle.promise().take(); }
        };
        return Awaiter{handle_};
    }

private:
    void reset() {
        if (handle_)
            std::exchange(handle_, {}).destroy();
    }
    Handle handle_;
};

namespace detail {
template <class T> Task<T> Promise<T>::get_return_object() {
    return Task<T>{std::coroutine_handle<Promise<T>>::from_promise(*this)};
}
inline Task<void> Promise<void>::get_return_object() {
    return Task<void>{std::coroutine_handle<Promise<void>>::from_promise(*this)};
}

// The root of a detached task: starts at once, frees itself when done, and
// registers with the loop so that the loop can destroy it if it never finishes.
struct Detached {
    struct promise_type {
        EventLoop& loop;
        promise_type(EventLoop& l, Task<void>&) : loop(l) {}
        Detached get_return_object() {
            loop.adopt(std::coroutine_handle<promise_type>::from_promise(*this));
            return {};
        }
        ~promise_type() { loop.release(std::coroutine_handle<promise_type>::from_promise(*this)); }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() noexcept {}
        void unhandled_exception() noexcept {}
    };
};

Detached runDetached(EventLoop& loop, Task<void> task);
} // namespace detail

// Starts `task` on the loop, detached: it runs after the callbacks already posted.
// An exception that escapes it is dropped; it never ends the app.
void spawn(EventLoop& loop, Task<void> task);

// Suspends the awaiting coroutine for `delay` on the loop's timers. Destroying the
// suspended coroutine cancels the timer.
class Sleep {
public:
    Sleep(EventLoop& loop, std::chrono::nanoseconds delay) : loop_(loop), delay_(delay) {}
    Sleep(const Sleep&) = delete;
    Sleep& operator=(const Sleep&) = delete;
    ~Sleep() {
        if (timer_)
            loop_.cancel(*timer_);
    }
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) {
        timer_ = loop_.postAfter(delay_, [this, h] {
            timer_.reset();
            h.resume();
        });
    }
    void await_resume() const noexcept {}

private:
    EventLoop& loop_;
    std::chrono::nanoseconds delay_;
    std::optional<EventLoop::TimerId> timer_;
};

inline Sleep sleepFor(EventLoop& loop, std::chrono::nanoseconds delay) {
    return Sleep(loop, delay);
}

// Suspends the awaiting coroutine until the loop has nothing more urgent to do
// (EventLoop::postWhenIdle). Destroying the suspended coroutine is safe: the
// late callback then resumes nobody.
class YieldToLoop {
public:
    explicit YieldToLoop(EventLoop& loop) : loop_(loop) {}
    YieldToLoop(const YieldToLoop&) = delete;
    YieldToLoop& operator=(const YieldToLoop&) = delete;
    ~YieldToLoop() { *alive_ = false; }
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) {
        loop_.postWhenIdle([alive = alive_, h] {
            if (*alive)
                h.resume();
        });
    }
    void await_resume() const noexcept {}

private:
    EventLoop& loop_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

inline YieldToLoop yieldToLoop(EventLoop& loop) {
    return YieldToLoop(loop);
}

// Seconds as a loop delay, for the app's pauses that are given in seconds.
inline std::chrono::nanoseconds seconds(double s) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(s));
}

} // namespace tolvane
