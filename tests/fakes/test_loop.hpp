#pragma once
#include "support/event_loop.hpp"

#include <deque>
#include <map>
#include <utility>

namespace tolvane::testing {

// An event loop with virtual time: nothing runs until the test says so, and
// timers fire when the test advances the clock, so pauses of seconds or minutes
// are tested in microseconds and always in the same order.
class TestLoop final : public EventLoop {
public:
    // Wall clock at monotonic time zero: 2027-01-15T08:00:00Z.
    static constexpr Date defaultStart = Date::fromUnix(1'800'000'000.0);

    explicit TestLoop(Date start = defaultStart) : start_(start) {}
    ~TestLoop() override;

    void post(Callback fn) override;
    // Runs after every post and every timer due now, as a real loop's idle
    // callbacks wait for input and drawing.
    void postWhenIdle(Callback fn) override;
    TimerId postAfter(std::chrono::nanoseconds delay, Callback fn) override;
    void cancel(TimerId id) override;
    std::chrono::nanoseconds monotonic() const override { return now_; }
    Date now() const override;

    // Runs posted callbacks and timers due now until nothing is left to run at
    // the current time. Time does not move.
    void runUntilIdle();
    // Moves time forward by `secs`, running every timer that falls due on the
    // way at its own moment, then runs until idle.
    void advance(double secs);
    // Moves the wall clock alone (as when the user changes the system time).
    void shiftWallClock(double secs) { wallShift_ += secs; }

    std::size_t pendingTimers() const { return timers_.size(); }
    std::size_t pendingPosts() const { return posted_.size() + idle_.size(); }

private:
    bool runOne();

    Date start_;
    double wallShift_ = 0;
    std::chrono::nanoseconds now_{0};
    std::deque<Callback> posted_;
    std::deque<Callback> idle_;
    // Ordered by due time, then by the order in which they were set.
    std::map<std::pair<std::chrono::nanoseconds, TimerId>, Callback> timers_;
    TimerId nextTimer_ = 1;
};

} // namespace tolvane::testing
