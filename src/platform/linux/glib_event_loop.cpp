/*
 * Turns each callback into a GLib source on one main context, so it runs only while something
 * iterates that context. A post is handed over whole: the context and the source's destroy notify
 * look after it from then on. A timer is also kept in `timers_`, with one reference, until it
 * fires, is cancelled or the loop is destroyed.
 */
#include "platform/linux/glib_event_loop.hpp"

#include <memory>

namespace tolvane {

struct GlibEventLoop::Timer {
    GlibEventLoop* loop;
    TimerId id;
    Callback fn;
};

GlibEventLoop::GlibEventLoop(GMainContext* context)
    : context_(g_main_context_ref(context ? context : g_main_context_default())) {}

GlibEventLoop::~GlibEventLoop() {
    destroyDetached();
    for (auto& [id, source] : timers_) {
        // Destroying the source also frees its Timer, whose `loop` pointer must not outlive this
        // object.
        g_source_destroy(source);
        g_source_unref(source);
    }
    timers_.clear();
    g_main_context_unref(context_);
}

void GlibEventLoop::post(Callback fn) {
    postAt(G_PRIORITY_DEFAULT, std::move(fn));
}

void GlibEventLoop::postWhenIdle(Callback fn) {
    // GTK draws at G_PRIORITY_HIGH_IDLE + 20, above this.
    postAt(G_PRIORITY_DEFAULT_IDLE, std::move(fn));
}

void GlibEventLoop::postAt(int priority, Callback fn) {
    // The source owns the callback and frees it through its destroy notify.
    auto* held = std::make_unique<Callback>(std::move(fn)).release();
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, priority);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            (*static_cast<Callback*>(data))();
            return G_SOURCE_REMOVE;
        },
        held, [](gpointer data) { std::unique_ptr<Callback>(static_cast<Callback*>(data)); });
    g_source_attach(source, context_);
    // The context took its own reference on attaching, which lasts until the callback returns
    // G_SOURCE_REMOVE.
    g_source_unref(source);
}

gboolean GlibEventLoop::fireTimer(gpointer data) {
    auto* timer = static_cast<Timer*>(data);
    // Forget the source first: the callback may set or cancel other timers.
    if (auto it = timer->loop->timers_.find(timer->id); it != timer->loop->timers_.end()) {
        // Gives up only the map's reference; the Timer and its function stay valid until this
        // dispatch ends. A callback that cancels its own id finds nothing to cancel.
        g_source_unref(it->second);
        timer->loop->timers_.erase(it);
    }
    timer->fn();
    return G_SOURCE_REMOVE;
}

EventLoop::TimerId GlibEventLoop::postAfter(std::chrono::nanoseconds delay, Callback fn) {
    auto id = nextTimer_++;
    // Rounded up, so that a timer is not early: 1,200,000 ns becomes 2 ms. A negative delay
    // becomes 0.
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(delay).count();
    GSource* source = g_timeout_source_new(guint(std::max<long long>(0, ms)));
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    auto* timer = std::make_unique<Timer>(Timer{this, id, std::move(fn)}).release();
    g_source_set_callback(source, &GlibEventLoop::fireTimer, timer,
                          [](gpointer data) { std::unique_ptr<Timer>(static_cast<Timer*>(data)); });
    g_source_attach(source, context_);
    timers_.emplace(id, source); // keeps the reference from g_timeout_source_new
    return id;
}

// An id that has fired or was cancelled is no longer in the map, so cancelling it again does
// nothing.
void GlibEventLoop::cancel(TimerId id) {
    auto it = timers_.find(id);
    if (it == timers_.end())
        return;
    g_source_destroy(it->second);
    g_source_unref(it->second);
    timers_.erase(it);
}

std::chrono::nanoseconds GlibEventLoop::monotonic() const {
    return std::chrono::microseconds(g_get_monotonic_time());
}

Date GlibEventLoop::now() const {
    // GLib counts microseconds, `fromUnix` is given seconds: 1,500,000 becomes 1.5.
    return Date::fromUnix(double(g_get_real_time()) / 1e6);
}

} // namespace tolvane
