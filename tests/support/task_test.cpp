#include "fakes/test_loop.hpp"
#include "support/task.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tolvane {
namespace {

using testing::TestLoop;

Task<int> answer() {
    co_return 42;
}

Task<int> afterPause(EventLoop& loop, double secs, int value, std::vector<std::string>& log) {
    log.push_back("start " + std::to_string(value));
    co_await sleepFor(loop, seconds(secs));
    log.push_back("end " + std::to_string(value));
    co_return value;
}

Task<void> failing(EventLoop& loop) {
    co_await sleepFor(loop, seconds(1));
    throw std::runtime_error("boom");
}

TEST(Task, NeverRunsUntilAwaitedOrSpawned) {
    TestLoop loop;
    std::vector<std::string> log;
    {
        auto task = afterPause(loop, 1, 1, log);
        loop.advance(5);
    }
    EXPECT_TRUE(log.empty());
}

TEST(Task, AwaitGivesValueAndRunsInOrderOfTimers) {
    TestLoop loop;
    std::vector<std::string> log;
    int total = 0;
    auto body = [&]() -> Task<void> {
        total += co_await answer();
        total += co_await afterPause(loop, 2, 1, log);
    };
    auto other = [&]() -> Task<void> { total += co_await afterPause(loop, 1, 100, log); };
    spawn(loop, body());
    spawn(loop, other());
    EXPECT_TRUE(log.empty()) << "spawn only posts";
    loop.runUntilIdle();
    EXPECT_EQ(log, (std::vector<std::string>{"start 1", "start 100"}));
    loop.advance(1);
    EXPECT_EQ(total, 142);
    loop.advance(1);
    EXPECT_EQ(total, 143);
    EXPECT_EQ(log, (std::vector<std::string>{"start 1", "start 100", "end 100", "end 1"}));
    EXPECT_EQ(loop.detachedCount(), 0u);
}

TEST(Task, ExceptionsTravelThroughAwait) {
    TestLoop loop;
    std::string caught;
    auto body = [&]() -> Task<void> {
        try {
            co_await failing(loop);
        } catch (const std::runtime_error& e) {
            caught = e.what();
        }
    };
    spawn(loop, body());
    loop.advance(1);
    EXPECT_EQ(caught, "boom");
}

TEST(Task, DetachedTaskThatThrowsIsDropped) {
    TestLoop loop;
    spawn(loop, failing(loop));
    EXPECT_NO_THROW(loop.advance(2));
    EXPECT_EQ(loop.detachedCount(), 0u);
}

TEST(Task, CancelledTimerNeverFires) {
    TestLoop loop;
    int fired = 0;
    auto id = loop.postAfter(seconds(1), [&] { ++fired; });
    loop.postAfter(seconds(1), [&] { fired += 10; });
    loop.cancel(id);
    loop.advance(5);
    EXPECT_EQ(fired, 10);
    loop.cancel(id); // cancelling again, after the fact, is harmless
}

TEST(Task, TimersFireAtTheirOwnMomentDuringAdvance) {
    TestLoop loop;
    std::vector<double> seen;
    auto start = loop.now();
    for (double d : {3.0, 0.5, 2.0, 2.0})
        loop.postAfter(seconds(d), [&] { seen.push_back(loop.now() - start); });
    loop.advance(2.5);
    EXPECT_EQ(seen, (std::vector<double>{0.5, 2.0, 2.0}));
    loop.advance(0.5);
    EXPECT_EQ(seen.size(), 4u);
}

TEST(Task, SuspendedTasksAreDestroyedWithTheLoop) {
    auto alive = std::make_shared<int>(0);
    std::weak_ptr<int> watch = alive;
    {
        TestLoop loop;
        auto body = [](EventLoop& l, std::shared_ptr<int> held) -> Task<void> {
            co_await sleepFor(l, seconds(1000));
            ++*held;
        };
        spawn(loop, body(loop, std::move(alive)));
        loop.runUntilIdle();
        EXPECT_EQ(loop.detachedCount(), 1u);
    }
    EXPECT_TRUE(watch.expired()) << "the frame and what it held must be freed, not leaked";
}

// An object whose work goes on in a task after the caller has dropped it: the
// task holds it weakly and stops once it is gone.
class Poller : public std::enable_shared_from_this<Poller> {
public:
    explicit Poller(EventLoop& loop) : loop_(loop) {}
    void start() { spawn(loop_, run(loop_, weak_from_this())); }
    int ticks = 0;

private:
    static Task<void> run(EventLoop& loop, std::weak_ptr<Poller> weak) {
        for (;;) {
            co_await sleepFor(loop, seconds(10));
            auto self = weak.lock();
            if (!self)
                co_return;
            ++self->ticks;
        }
    }
    EventLoop& loop_;
};

TEST(Task, TaskOutlivingItsObjectSeesItGone) {
    TestLoop loop;
    auto poller = std::make_shared<Poller>(loop);
    poller->start();
    loop.advance(25);
    EXPECT_EQ(poller->ticks, 2);
    poller.reset();
    loop.advance(30);
    EXPECT_EQ(loop.detachedCount(), 0u);
    EXPECT_EQ(loop.pendingTimers(), 0u);
}

TEST(Task, LongChainsOfImmediateAwaitsDoNotOverflowTheStack) {
    TestLoop loop;
    auto leaf = []() -> Task<int> { co_return 1; };
    long sum = 0;
    auto body = [&]() -> Task<void> {
        for (int i = 0; i < 1'000'000; ++i)
            sum += co_await leaf();
    };
    spawn(loop, body());
    loop.runUntilIdle();
    EXPECT_EQ(sum, 1'000'000);
}

} // namespace
} // namespace tolvane
