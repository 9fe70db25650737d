/*
 * Runs callbacks from three sources, one at a time, on a clock that only `advance` moves. Each
 * step starts again from the posts, then due timers, then idle work. A post made by an idle
 * callback therefore runs before the next idle one.
 */
#include "fakes/test_loop.hpp"

#include <stdexcept>

namespace tolvane::testing {

TestLoop::~TestLoop() {
    // Done here, while the queues and timers still exist, since members are destroyed only after
    // this body.
    destroyDetached();
}

void TestLoop::post(Callback fn) {
    posted_.push_back(std::move(fn));
}

void TestLoop::postWhenIdle(Callback fn) {
    idle_.push_back(std::move(fn));
}

EventLoop::TimerId TestLoop::postAfter(std::chrono::nanoseconds delay, Callback fn) {
    auto id = nextTimer_++;
    if (delay.count() < 0)
        delay = std::chrono::nanoseconds{0};
    timers_.emplace(std::pair{now_ + delay, id}, std::move(fn));
    return id;
}

void TestLoop::cancel(TimerId id) {
    // The map is ordered by due time, so finding an id takes a scan; an unknown or already fired
    // one changes nothing.
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
        if (it->first.second == id) {
            timers_.erase(it);
            return;
        }
    }
}

Date TestLoop::now() const {
    return start_ + (std::chrono::duration<double>(now_).count() + wallShift_);
}

bool TestLoop::runOne() {
    if (!posted_.empty()) {
        auto fn = std::move(posted_.front());
        posted_.pop_front();
        fn();
        return true;
    }
    if (!timers_.empty() && timers_.begin()->first.first <= now_) {
        // Taken out before the call, so the callback may set or cancel timers freely.
        auto node = timers_.extract(timers_.begin());
        node.mapped()();
        return true;
    }
    if (!idle_.empty()) {
        auto fn = std::move(idle_.front());
        idle_.pop_front();
        fn();
        return true;
    }
    return false;
}

void TestLoop::runUntilIdle() {
    // A task that keeps re-posting itself would spin forever; fail the test instead.
    constexpr int limit = 10'000'000;
    for (int i = 0; runOne(); ++i) {
        if (i == limit)
            throw std::runtime_error("TestLoop: the loop never became idle");
    }
}

void TestLoop::advance(double secs) {
    const auto target = now_ + std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::duration<double>(secs));
    runUntilIdle();
    // With timers at 1 and 3 seconds, `advance(2)` from zero runs the first at 1 and stops at 2.
    while (!timers_.empty() && timers_.begin()->first.first <= target) {
        now_ = std::max(now_, timers_.begin()->first.first);
        runUntilIdle();
    }
    now_ = std::max(now_, target);
    runUntilIdle();
}

} // namespace tolvane::testing
