#include "bus_service.hpp"
#include "gui_support.hpp"
#include "platform/linux/app_style.hpp"
#include "platform/linux/glib_ptr.hpp"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

using testing::spinUntil;

// Stands in for the desktop portal: owns its name on a connection of its own
// to the session bus and sends the settings signal in whatever shape it is told.
class FakePortal {
public:
    FakePortal() : bus_(testing::ownBusName("org.freedesktop.portal.Desktop")) {}
    ~FakePortal() { g_dbus_connection_close_sync(bus_.get(), nullptr, nullptr); }

    void settingChanged(GVariant* parameters) {
        g_dbus_connection_emit_signal(bus_.get(), nullptr, "/org/freedesktop/portal/desktop",
                                      "org.freedesktop.portal.Settings", "SettingChanged",
                                      parameters, nullptr);
        g_dbus_connection_flush_sync(bus_.get(), nullptr, nullptr);
    }

private:
    glib::Object<GDBusConnection> bus_;
};

bool prefersDark() {
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return dark != FALSE;
}

TEST(ColorSchemeFollowerTest, ASettingsSignalOfAnotherShapeIsIgnored) {
    testing::startGtk();
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", FALSE, nullptr);
    FakePortal portal;
    ColorSchemeFollower follower;
    {
        // The follower's subscription reached the bus before this answer.
        glib::Object<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
        GVariant* id = g_dbus_connection_call_sync(
            bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "GetId", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        ASSERT_TRUE(id);
        g_variant_unref(id);
    }
    // Any program can send these; each would end the app if read unchecked.
    const char* shapes[] = {"()", "('org.freedesktop.appearance', 'color-scheme')", "(1, 2, <1>)",
                            "('org.freedesktop.appearance', 'color-scheme', 1)",
                            "('org.freedesktop.appearance', 'color-scheme', <uint32 1>, 'x')"};
    for (const char* shape : shapes)
        portal.settingChanged(g_variant_new_parsed(shape));
    // Signals arrive in order: once this one is read, the others were too.
    portal.settingChanged(
        g_variant_new_parsed("('org.freedesktop.appearance', 'color-scheme', <<uint32 1>>)"));
    EXPECT_TRUE(spinUntil(prefersDark));
}

} // namespace
} // namespace tolvane
