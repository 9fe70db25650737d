/*
 * Checks the event loop's ordering, its timers and coroutines, and what remains once it is
 * destroyed. Each test gets a GMainContext of its own from the fixture and builds the loop on it,
 * so sources from elsewhere cannot disturb the order. The context outlives the loop, which lets a
 * test turn it afterwards and see whether a source was left behind.
 */
#include "platform/linux/glib_event_loop.hpp"
#include "support/task.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvane {
namespace {

class GlibLoopTest : public ::testing::Test {
protected:
    GlibLoopTest() : context(g_main_context_new()) {}
    ~GlibLoopTest() override { g_main_context_unref(context); }
    GMainContext* context;
};

// The timers are set out of order on purpose: the one of 30 ms first, yet it must log last. Two
// posts and two live timers make the four entries; had the cancelled one run, it would have filled
// a place and the comparison would fail.
TEST_F(GlibLoopTest, PostsRunInOrderAndTimersByDeadline) {
    GlibEventLoop loop(context);
    std::vector<std::string> log;
    loop.postAfter(std::chrono::milliseconds(30), [&] { log.push_back("late"); });
    auto cancelled =
        loop.postAfter(std::chrono::milliseconds(10), [&] { log.push_back("cancelled"); });
    loop.postAfter(std::chrono::milliseconds(10), [&] { log.push_back("early"); });
    loop.post([&] { log.push_back("post 1"); });
    loop.post([&] { log.push_back("post 2"); });
    loop.cancel(cancelled);
    loop.runUntil([&] { return log.size() == 4; });
    EXPECT_EQ(log, (std::vector<std::string>{"post 1", "post 2", "early", "late"}));
    loop.cancel(cancelled); // long gone: no effect
}

TEST_F(GlibLoopTest, CoroutinesSleepOnRealTimers) {
    GlibEventLoop loop(context);
    bool done = false;
    auto started = loop.monotonic();
    // A coroutine reaches its captures through the lambda object, so this is kept in a variable
    // that lives until the task is done.
    auto body = [&]() -> Task<void> {
        co_await sleepFor(loop, std::chrono::milliseconds(20));
        done = true;
    };
    spawn(loop, body());
    loop.runUntil([&] { return done; });
    EXPECT_GE(loop.monotonic() - started, std::chrono::milliseconds(20));
    // time() counts whole seconds, so the wall clock is compared with some room.
    EXPECT_NEAR(loop.now().unixSeconds(), double(::time(nullptr)), 2.0);
}

// The only strong reference moves into the coroutine, so `watch` expires exactly when the
// suspended task is freed.
TEST_F(GlibLoopTest, DestroyingTheLoopFreesSuspendedTasksAndTimers) {
    auto held = std::make_shared<int>(1);
    std::weak_ptr<int> watch = held;
    {
        GlibEventLoop loop(context);
        // Takes its values as parameters, which live in the coroutine's own frame. This lambda is
        // destroyed before the loop, while the task still sleeps.
        auto body = [](EventLoop& l, std::shared_ptr<int>) -> Task<void> {
            co_await sleepFor(l, std::chrono::hours(1));
        };
        spawn(loop, body(loop, std::move(held)));
        bool posted = false;
        // Posted after the spawn, so once it has run the task has had its turn and is asleep.
        loop.post([&] { posted = true; });
        loop.runUntil([&] { return posted; });
        loop.postAfter(std::chrono::hours(2), [] {});
    }
    EXPECT_TRUE(watch.expired());
    EXPECT_FALSE(g_main_context_iteration(context, FALSE))
        << "no source may fire after the loop is gone";
}

TEST_F(GlibLoopTest, WorkThatYieldsLetsTheWindowDrawFirst) {
    GlibEventLoop loop(context);
    std::vector<std::string> log;
    // GTK's drawing runs at this priority, below input and posts.
    GSource* draw = g_idle_source_new();
    // A larger number means a later turn in GLib. The yield has to resume behind this source, or
    // the window would not be drawn between two pieces of work.
    g_source_set_priority(draw, G_PRIORITY_HIGH_IDLE + 20);
    g_source_set_callback(
        draw,
        [](gpointer data) -> gboolean {
            static_cast<std::vector<std::string>*>(data)->push_back("draw");
            return G_SOURCE_REMOVE;
        },
        &log, nullptr);
    g_source_attach(draw, context);
    // The context took its own reference when the source was attached.
    g_source_unref(draw);

    auto body = [&]() -> Task<void> {
        log.push_back("work");
        co_await yieldToLoop(loop);
        log.push_back("more work");
    };
    spawn(loop, body());
    loop.post([&] { log.push_back("post"); });
    loop.runUntil([&] { return log.size() == 4; });
    EXPECT_EQ(log, (std::vector<std::string>{"work", "post", "draw", "more work"}));
}

TEST_F(GlibLoopTest, ATaskDestroyedWhileItYieldsIsNotResumed) {
    bool started = false;
    bool resumed = false;
    {
        GlibEventLoop loop(context);
        auto body = [&]() -> Task<void> {
            started = true;
            co_await yieldToLoop(loop);
            resumed = true;
        };
        spawn(loop, body());
        // Stops once the body has begun, which leaves the yield outstanding when the block ends.
        loop.runUntil([&] { return started; });
    }
    // The loop took the task with it; its turn comes now and must find nobody.
    while (g_main_context_iteration(context, FALSE)) {
    }
    EXPECT_FALSE(resumed);
}

} // namespace
} // namespace tolvane
