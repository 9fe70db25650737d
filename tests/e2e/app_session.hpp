/*
 * Keeps a local copy of the state that the app's "probe-state" action carries on the session bus,
 * and sends activations the other way. Two sources feed the copy: describe() fetches the state
 * when the app's name appears, and the Changed signals replace it from then on. Both arrive
 * through the main loop, so the copy moves only while the loop is spun, as waitFor() does. The
 * state is JSON text inside a D-Bus variant, and each new one replaces the last whole.
 */
#pragma once
#include "fakes/temp_folder.hpp"
#include "platform/gui_support.hpp"
#include "platform/linux/glib_ptr.hpp"
#include "support/json.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

namespace tolvane::testing {

// The running app as its probe shows it on the session bus: the state it
// publishes, and its actions.
class AppWatch {
public:
    static constexpr const char* name = "org.tolvane.mac";
    static constexpr const char* path = "/org/tolvane/mac";

    explicit AppWatch(GDBusConnection* bus) : bus_(bus) {
        // Subscribed before the name is watched, so that a change sent just after describe() has
        // its answer still arrives.
        subscription_ = g_dbus_connection_signal_subscribe(bus_, name, "org.gtk.Actions", "Changed",
                                                           path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                           &AppWatch::changed, this, nullptr);
        // Also reports a name that has an owner already, so a watch made after the app started
        // gets its state too. Nothing is done when the name vanishes: the last state stays, and
        // telling a new run from the old takes a new AppWatch.
        watch_ = g_bus_watch_name_on_connection(
            bus_, name, G_BUS_NAME_WATCHER_FLAGS_NONE,
            [](GDBusConnection*, const char*, const char*, gpointer self) {
                static_cast<AppWatch*>(self)->describe();
            },
            nullptr, this, nullptr);
    }
    ~AppWatch() {
        g_bus_unwatch_name(watch_);
        g_dbus_connection_signal_unsubscribe(bus_, subscription_);
    }
    // Both registrations hold `this`, and a copy would release the same ids a second time.
    AppWatch(const AppWatch&) = delete;
    AppWatch& operator=(const AppWatch&) = delete;

    const Json& state() const { return state_; }

    // Waits until the state satisfies `holds`; a failure names `what` and
    // shows the last state.
    bool waitFor(const std::string& what, const std::function<bool(const Json&)>& holds,
                 std::chrono::seconds limit = std::chrono::seconds(90)) {
        // `holds` is not called before a first state has arrived, so it need not deal with a null
        // one.
        const bool ok = spinUntil([&] { return !state_.is_null() && holds(state_); }, limit);
        if (!ok)
            ADD_FAILURE() << "Waited " << limit.count() << " s for " << what
                          << "; the app's state: " << state_.dump(2);
        return ok;
    }

    // Asks the app to activate an action, without waiting for it: while the
    // app handles it, it may call services this process runs on this loop.
    // Calls go out, and are handled, in order.
    void activate(const char* action, GVariant* parameter = nullptr) {
        // The interface takes the parameter as an array of none or one. g_variant_new() uses up
        // the builder, and the builder takes over a floating `parameter`, so nothing is freed
        // here.
        GVariantBuilder parameters;
        g_variant_builder_init(&parameters, G_VARIANT_TYPE("av"));
        if (parameter)
            g_variant_builder_add(&parameters, "v", parameter);
        g_dbus_connection_call(
            bus_, name, path, "org.gtk.Actions", "Activate",
            g_variant_new("(sava{sv})", action, &parameters, nullptr), nullptr,
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
            [](GObject* bus, GAsyncResult* result, gpointer) {
                // Uses nothing of the AppWatch, so the reply may come after it has gone.
                glib::ErrorSlot error;
                GVariant* reply =
                    g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, error.receive());
                if (reply)
                    g_variant_unref(reply);
                else
                    ADD_FAILURE() << "an action of the app failed: " << error.message();
            },
            nullptr);
    }

private:
    void take(GVariant* stateValue) {
        if (!g_variant_is_of_type(stateValue, G_VARIANT_TYPE_STRING))
            return;
        // Text that does not parse as an object leaves the previous state in place.
        if (auto parsed = json::parseObject(g_variant_get_string(stateValue, nullptr)))
            state_ = std::move(*parsed);
    }

    // The one state of an action, as "av" carries it.
    void takeBoxed(GVariant* states) {
        GVariant* boxed = g_variant_get_child_value(states, 0);
        GVariant* inner = g_variant_get_variant(boxed);
        take(inner);
        g_variant_unref(inner);
        g_variant_unref(boxed);
    }

    void describe() {
        GVariant* reply = g_dbus_connection_call_sync(
            bus_, name, path, "org.gtk.Actions", "Describe", g_variant_new("(s)", "probe-state"),
            G_VARIANT_TYPE("((bgav))"), G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, nullptr);
        if (!reply) // not added yet: the addition comes as a change
            return;
        GVariant* states = nullptr;
        // "@av" hands over the array itself, as a reference to release; the two nulls skip the
        // enabled flag and the parameter type.
        g_variant_get(reply, "((bg@av))", nullptr, nullptr, &states);
        if (g_variant_n_children(states) == 1)
            takeBoxed(states);
        g_variant_unref(states);
        g_variant_unref(reply);
    }

    static void changed(GDBusConnection*, const char*, const char*, const char*, const char*,
                        GVariant* parameters, gpointer data) {
        auto* self = static_cast<AppWatch*>(data);
        // g_variant_get() needs exactly this type: actions removed, enabled or disabled, given a
        // new state, and added.
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(asa{sb}a{sv}a{s(bgav)})")))
            return;
        GVariantIter *removed, *enabled, *states, *added;
        g_variant_get(parameters, "(asa{sb}a{sv}a{s(bgav)})", &removed, &enabled, &states, &added);
        const char* action;
        GVariant* value;
        // The loop frees `value` at each further step, so leaving it early would leak one.
        while (g_variant_iter_loop(states, "{&sv}", &action, &value))
            if (std::string(action) == "probe-state")
                self->take(value);
        gboolean on;
        const char* type;
        GVariant* initial;
        while (g_variant_iter_loop(added, "{&s(b&g@av)}", &action, &on, &type, &initial))
            if (std::string(action) == "probe-state" && g_variant_n_children(initial) == 1)
                self->takeBoxed(initial);
        g_variant_iter_free(removed);
        g_variant_iter_free(enabled);
        g_variant_iter_free(states);
        g_variant_iter_free(added);
    }

    // Not referenced here: the connection must outlive the watch.
    GDBusConnection* bus_;
    guint subscription_ = 0;
    guint watch_ = 0;
    Json state_;
};

} // namespace tolvane::testing
