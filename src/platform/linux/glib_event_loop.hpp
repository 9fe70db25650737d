#pragma once
#include "support/event_loop.hpp"

#include <glib.h>

#include <unordered_map>

namespace tolvane {

// The event loop on a GLib main context (the default one unless given): posts
// are idle sources, timers timeout sources, all at default priority, except
// `postWhenIdle`, which waits below GTK's drawing.
class GlibEventLoop final : public EventLoop {
public:
    explicit GlibEventLoop(GMainContext* context = nullptr);
    ~GlibEventLoop() override;

    void post(Callback fn) override;
    void postWhenIdle(Callback fn) override;
    TimerId postAfter(std::chrono::nanoseconds delay, Callback fn) override;
    void cancel(TimerId id) override;
    std::chrono::nanoseconds monotonic() const override;
    Date now() const override;

    GMainContext* context() const { return context_; }
    // Iterates the context until `done` returns true (for tests and start-up).
    template <class Pred> void runUntil(Pred done) {
        while (!done())
            g_main_context_iteration(context_, TRUE);
    }

private:
    struct Timer;
    static gboolean fireTimer(gpointer data);
    void postAt(int priority, Callback fn);
    GMainContext* context_;
    std::unordered_map<TimerId, GSource*> timers_;
    TimerId nextTimer_ = 1;
};

} // namespace tolvane
