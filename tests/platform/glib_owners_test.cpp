/*
 * Checks that callbacks handed to GLib end with the C++ object that owns them, for signal
 * handlers, actions and asynchronous calls. The tests share one pattern: build an owner, let it
 * go, then trigger the GLib side and see that nothing of the owner's runs. For the asynchronous
 * calls HeldCall keeps the callback, so a test decides whether the answer comes before or after
 * the owner's end.
 */
#include "platform/linux/glib_actions.hpp"
#include "platform/linux/glib_async.hpp"
#include "platform/linux/glib_event_loop.hpp"
#include "platform/linux/glib_signal.hpp"
#include "support/task.hpp"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

// The handlers run inside this call, so a test can check its counters right after it.
void activate(GSimpleAction* action) {
    g_action_activate(G_ACTION(action), nullptr);
}

// `calls` goes to 1 while the first owner lives, stays there after its end, and reaches 2 through
// the handler added last.
TEST(GlibOwnersTest, HandlersEndWithTheirOwnerAndADeadEmitterIsNoHarm) {
    glib::Object<GSimpleAction> action(g_simple_action_new("go", nullptr));
    int calls = 0;
    {
        glib::Connections signals;
        signals.add<void(GSimpleAction*, GVariant*)>(action.get(), "activate",
                                                     [&](GSimpleAction*, GVariant*) { ++calls; });
        activate(action.get());
        EXPECT_EQ(calls, 1);
    }
    activate(action.get());
    EXPECT_EQ(calls, 1) << "a handler outlived its owner";

    // The emitter goes first: the owner's end must not touch it.
    glib::Connections signals;
    glib::Object<GSimpleAction> gone(g_simple_action_new("gone", nullptr));
    signals.add<void(GSimpleAction*, GVariant*)>(gone.get(), "activate",
                                                 [&](GSimpleAction*, GVariant*) { ++calls; });
    // Drops the last reference, so the emitter dies while `signals` still has a connection to it.
    gone.reset();
    // Adding after the emitter died drops its handler; this one still works.
    signals.add<void(GSimpleAction*, GVariant*)>(action.get(), "activate",
                                                 [&](GSimpleAction*, GVariant*) { ++calls; });
    activate(action.get());
    EXPECT_EQ(calls, 2);
}

TEST(GlibOwnersTest, ActionsLeaveTheMapWithTheirOwnerButNotAnotherOwnersOfTheSameName) {
    // Declared before the owners, so the map is still there when they remove their actions.
    glib::Object<GSimpleActionGroup> group(g_simple_action_group_new());
    auto* map = G_ACTION_MAP(group.get());
    int first = 0, second = 0;
    // Held by pointer so that the test can end it while `newest`, declared later, lives on.
    auto older = std::make_unique<glib::Actions>(map);
    older->add("reload", nullptr, [&](GVariant*) { ++first; });
    older->add("only-older", nullptr, [&](GVariant*) { ++first; });
    {
        glib::Actions newer(map);
        newer.add("reload", nullptr, [&](GVariant*) { ++second; });
        // The map holds one action for each name, so adding "reload" again replaced the older
        // owner's and the newer one answers.
        g_action_group_activate_action(G_ACTION_GROUP(group.get()), "reload", nullptr);
        EXPECT_EQ(second, 1);
    }
    // The newer owner took its own "reload" away; the older one's was replaced.
    EXPECT_EQ(g_action_map_lookup_action(map, "reload"), nullptr);
    EXPECT_NE(g_action_map_lookup_action(map, "only-older"), nullptr);

    // The same contest with the ends swapped: this time the replaced owner goes first.
    older->add("reload", nullptr, [&](GVariant*) { ++first; });
    glib::Actions newest(map);
    newest.add("reload", nullptr, [&](GVariant*) { ++second; });
    older.reset();
    // The older owner leaves the newest owner's action in place.
    EXPECT_EQ(g_action_map_lookup_action(map, "only-older"), nullptr);
    g_action_group_activate_action(G_ACTION_GROUP(group.get()), "reload", nullptr);
    // `first` stays 0 because the older owner's "reload" had been replaced each time the action
    // was activated; `second` counts one run for each of the two later owners.
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 2);
}

// A call begun by the test, whose callback the test gives when it wants.
struct HeldCall {
    // A reference of its own, so the tests can still ask whether the call was cancelled after its
    // owner is gone.
    glib::Object<GCancellable> cancellable;
    // Null until the call has begun, which the coroutine tests use as the sign to wait for.
    GAsyncReadyCallback done = nullptr;
    gpointer data = nullptr;

    // The function returned captures `this`, so the HeldCall must stay in place and outlive the
    // call.
    glib::Start start() {
        return [this](GCancellable* c, GAsyncReadyCallback d, gpointer p) {
            cancellable.reset(G_CANCELLABLE(g_object_ref(c)));
            done = d;
            data = p;
        };
    }
    // Answers as GIO does, even after a cancel.
    void answer() {
        // An empty task serves as the result, since the callbacks here look at no more than
        // whether they got one. The call must have been started, or there is no callback to give
        // it to.
        glib::Object<GTask> task(g_task_new(nullptr, nullptr, nullptr, nullptr));
        done(nullptr, G_ASYNC_RESULT(task.get()), data);
    }
};

// `resumed` turns true only if the coroutine went on and got a result. Both references are to
// locals of the test, which declares them before the loop so that they outlive the coroutine.
Task<void> awaitCall(HeldCall& call, bool& resumed) {
    auto result = co_await glib::AsyncCall(call.start());
    resumed = result != nullptr;
}

TEST(GlibOwnersTest, AnAwaitedCallResumesItsCoroutineWithTheResult) {
    HeldCall call;
    bool resumed = false;
    GlibEventLoop loop;
    spawn(loop, awaitCall(call, resumed));
    loop.runUntil([&] { return call.done != nullptr; });
    // The coroutine goes on within this call, so the check below needs no further turn of the
    // loop.
    call.answer();
    EXPECT_TRUE(resumed);
    EXPECT_FALSE(g_cancellable_is_cancelled(call.cancellable.get()));
}

// The inner block ends the loop while the call is unanswered. The cancel has to come from the
// coroutine's destruction, as nothing else in the test asks for it.
TEST(GlibOwnersTest, AnAwaitedCallIsCancelledWhenItsCoroutineGoesFirst) {
    HeldCall call;
    bool resumed = false;
    {
        GlibEventLoop loop;
        spawn(loop, awaitCall(call, resumed));
        loop.runUntil([&] { return call.done != nullptr; });
        EXPECT_FALSE(g_cancellable_is_cancelled(call.cancellable.get()));
    } // the loop destroys the coroutine still waiting
    EXPECT_TRUE(g_cancellable_is_cancelled(call.cancellable.get()));
    call.answer(); // the late callback resumes nobody
    EXPECT_FALSE(resumed);
}

TEST(GlibOwnersTest, ACallIsCancelledWithItsOwnerAndItsLateCallbackRunsNothing) {
    HeldCall call;
    int finished = 0;
    {
        // The call begins in the constructor, so it is pending at once and `call` already holds
        // its cancellable.
        glib::Call owned(call.start(), [&](GObject*, GAsyncResult*) { ++finished; });
        EXPECT_TRUE(owned.pending());
    }
    EXPECT_TRUE(g_cancellable_is_cancelled(call.cancellable.get()));
    call.answer();
    EXPECT_EQ(finished, 0);

    // The other order: answered while its owner lives, the call runs its handler once, stops being
    // pending and is not cancelled.
    HeldCall next;
    glib::Call owned(next.start(), [&](GObject*, GAsyncResult*) { ++finished; });
    next.answer();
    EXPECT_EQ(finished, 1);
    EXPECT_FALSE(owned.pending());
    EXPECT_FALSE(g_cancellable_is_cancelled(next.cancellable.get()));
}

} // namespace
} // namespace tolvane
