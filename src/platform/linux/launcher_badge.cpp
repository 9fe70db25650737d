/*
 * Broadcasts the count over D-Bus, both when it changes and when a dock's bus name appears. Both
 * paths go through `send`, which reads the stored `count_`, so a late dock gets the latest number.
 */
#include "platform/linux/launcher_badge.hpp"

namespace tolvane {

namespace {
constexpr const char* objectPath = "/org/tolvane/mac/LauncherEntry";
}

LauncherBadge::LauncherBadge(GDBusConnection* bus, std::string desktopId)
    : bus_(G_DBUS_CONNECTION(g_object_ref(bus))), appUri_("application://" + desktopId) {
    // Also fires if the name already has an owner, so a count of 0 may be sent before `show` is
    // called. The callback holds a bare `this`, which is why the destructor must end the watch.
    watch_ = g_bus_watch_name_on_connection(
        bus_.get(), "com.canonical.Unity", G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char*, gpointer self) {
            static_cast<LauncherBadge*>(self)->send();
        },
        nullptr, this, nullptr);
}

LauncherBadge::~LauncherBadge() {
    g_bus_unwatch_name(watch_);
}

void LauncherBadge::show(std::int64_t count) {
    // Negative counts are stored as 0: -3 goes out as count 0 with count-visible false.
    count_ = count > 0 ? count : 0;
    send();
}

void LauncherBadge::send() const {
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "count", g_variant_new_int64(count_));
    g_variant_builder_add(&properties, "{sv}", "count-visible", g_variant_new_boolean(count_ > 0));
    // No destination makes it a broadcast. `g_variant_new` uses up the builder, and the emitted
    // signal takes the floating variant.
    g_dbus_connection_emit_signal(bus_.get(), nullptr, objectPath,
                                  "com.canonical.Unity.LauncherEntry", "Update",
                                  g_variant_new("(sa{sv})", appUri_.c_str(), &properties), nullptr);
}

} // namespace tolvane
