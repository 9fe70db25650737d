#pragma once
#include "platform/linux/glib_ptr.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

namespace tolvane::testing {

// A connection of its own to the session bus that owns `name` (replacing any
// earlier owner), for a stand-in desktop service in a test.
inline glib::Object<GDBusConnection> ownBusName(const char* name) {
    glib::ErrorSlot error;
    glib::Owned<char> address(
        g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, error.receive()));
    glib::Object<GDBusConnection> bus(g_dbus_connection_new_for_address_sync(
        address.get(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, error.receive()));
    EXPECT_TRUE(bus) << error.message();
    if (!bus)
        return bus;
    GVariant* reply = g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", name, 4u), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error.receive());
    EXPECT_TRUE(reply) << error.message();
    if (reply)
        g_variant_unref(reply);
    return bus;
}

} // namespace tolvane::testing
