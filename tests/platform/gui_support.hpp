#pragma once
#include "platform/linux/glib_event_loop.hpp"
#include "platform/linux/glib_ptr.hpp"
#include "platform/linux/glib_signal.hpp"
#include "support/task.hpp"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tolvane::testing {

// Runs the default main context until `done` holds or `limit` has passed;
// answers whether it holds. Tests wait on signals this way, never on sleeps.
inline bool spinUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    bool expired = false;
    const guint timer = g_timeout_add(
        guint(limit.count()),
        [](gpointer flag) {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &expired);
    // `done` is asked once after each turn, never again after the answer: a
    // check may have effects of its own (a script run in a page, say).
    bool held = false;
    while (!(held = done()) && !expired)
        g_main_context_iteration(nullptr, TRUE);
    if (!expired)
        g_source_remove(timer);
    return held;
}

// Runs `task` on the app's loop until it has an answer; absent when it gave
// none within spinUntil's limit.
template <class T> std::optional<T> await(GlibEventLoop& loop, Task<T> task) {
    auto out = std::make_shared<std::optional<T>>();
    spawn(loop, [](auto out, Task<T> t) -> Task<void> {
        *out = co_await std::move(t);
    }(out, std::move(task)));
    spinUntil([&] { return out->has_value(); });
    return *out;
}

// Starts GTK once per test program (needs the display that tools/in-session gives).
inline void startGtk() {
    static const bool started = [] {
        gtk_init();
        return true;
    }();
    (void)started;
}

// Loads `uri` and waits for the load to finish or fail; true when it finished.
inline bool loadAndWait(WebKitWebView* view, const std::string& uri) {
    std::optional<bool> finished;
    glib::Connection done(view, glib::connect<void(WebKitWebView*, WebKitLoadEvent)>(
                                    view, "load-changed", [&](WebKitWebView*, WebKitLoadEvent e) {
                                        if (e == WEBKIT_LOAD_FINISHED && !finished)
                                            finished = true;
                                    }));
    glib::Connection failed(
        view, glib::connect<gboolean(WebKitWebView*, WebKitLoadEvent, char*, GError*)>(
                  view, "load-failed", [&](WebKitWebView*, WebKitLoadEvent, char*, GError*) {
                      finished = false;
                      return FALSE;
                  }));
    webkit_web_view_load_uri(view, uri.c_str());
    spinUntil([&] { return finished.has_value(); });
    return finished.value_or(false);
}

// Runs an async JavaScript function body in the page (a promise is awaited)
// and gives its result as text; "<error: ...>" when it threw.
inline std::string runScript(WebKitWebView* view, const std::string& body) {
    struct Outcome {
        std::optional<std::string> text;
    } outcome;
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto& out = *static_cast<Outcome*>(data);
            glib::ErrorSlot error;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(source), result, error.receive());
            if (!value) {
                out.text = "<error: " + error.message() + ">";
                return;
            }
            glib::Owned<char> text(jsc_value_to_string(value));
            out.text = text ? text.get() : "";
            g_object_unref(value);
        },
        &outcome);
    spinUntil([&] { return outcome.text.has_value(); });
    return outcome.text.value_or("<no answer>");
}

} // namespace tolvane::testing
