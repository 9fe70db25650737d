/*
 * Plays the desktop portal for code that asks to run in the background. The constructor takes the
 * bus name and exports one object; GIO then hands each RequestBackground call to a static handler,
 * which copies the options into `asked`, returns a request path and at once emits the Response
 * signal on it. A test sets `response` before the call and reads `asked` after it. The main loop
 * has to turn for a call to be answered.
 */
#pragma once
#include "bus_service.hpp"
#include "platform/linux/glib_ptr.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tolvane::testing {

// The Background portal (org.freedesktop.portal.Desktop) on a connection of
// its own to the session bus: records each request and answers it through
// its Request object, as the portal does once the member has chosen.
// `response` is the portal's answer: 0 granted, 1 dismissed, 2 failed.
class BackgroundPortal {
public:
    // The options of one request, copied out of the message. An absent `autostart` means the
    // caller left the option out, which differs from sending false.
    struct Asked {
        std::string reason;
        std::optional<bool> autostart;
        std::vector<std::string> commandLine;
    };

    BackgroundPortal() {
        // Calls are dispatched on the loop, which runs after the object below exists.
        bus_ = ownBusName("org.freedesktop.portal.Desktop");
        // GDBus checks incoming calls against this description and refuses arguments of another
        // type itself, so the handler can unpack "(sa{sv})" without checking.
        static const char* xml = R"(<node><interface name="org.freedesktop.portal.Background">
  <method name="RequestBackground"><arg type="s" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
  <property name="version" type="u" access="read"/>
</interface></node>)";
        info_ = g_dbus_node_info_new_for_xml(xml, nullptr);
        static const GDBusInterfaceVTable table{
            &BackgroundPortal::call, &BackgroundPortal::get, nullptr, {}};
        g_dbus_connection_register_object(bus_.get(), "/org/freedesktop/portal/desktop",
                                          info_->interfaces[0], &table, this, nullptr, nullptr);
    }
    ~BackgroundPortal() {
        // The bus drops a name when its owner's connection closes, so the name needs no release of
        // its own.
        g_dbus_connection_close_sync(bus_.get(), nullptr, nullptr);
        g_dbus_node_info_unref(info_);
    }
    // The exported object holds `this` as its user data, so the portal must stay at one address.
    BackgroundPortal(const BackgroundPortal&) = delete;
    BackgroundPortal& operator=(const BackgroundPortal&) = delete;

    // Read anew at each call, so a test may change it between two requests.
    guint32 response = 0;
    std::vector<Asked> asked;

private:
    static GVariant* get(GDBusConnection*, const char*, const char*, const char*, const char*,
                         GError**, gpointer) {
        return g_variant_new_uint32(1);
    }

    static void call(GDBusConnection* bus, const char* sender, const char*, const char*,
                     const char*, GVariant* parameters, GDBusMethodInvocation* invocation,
                     gpointer data) {
        auto* self = static_cast<BackgroundPortal*>(data);
        const char* parent = nullptr;
        GVariant* options = nullptr;
        // "&s" borrows the text from `parameters`, while "@a{sv}" gives a reference of our own,
        // released below.
        g_variant_get(parameters, "(&s@a{sv})", &parent, &options);
        Asked a;
        const char* text = nullptr;
        if (g_variant_lookup(options, "reason", "&s", &text))
            a.reason = text;
        // The "b" format writes a gboolean, which is an int; a plain bool would be too small for
        // it.
        gboolean autostart = FALSE;
        if (g_variant_lookup(options, "autostart", "b", &autostart))
            a.autostart = autostart != FALSE;
        if (GVariant* words =
                g_variant_lookup_value(options, "commandline", G_VARIANT_TYPE("as"))) {
            // The array is ours to free, but its strings belong to `words`, so they are copied
            // before that is released.
            const gchar** list = g_variant_get_strv(words, nullptr);
            for (const gchar** w = list; *w; ++w)
                a.commandLine.emplace_back(*w);
            g_free(list);
            g_variant_unref(words);
        }
        // A failed lookup leaves the default in place. A token that is found points into
        // `options`, so the path is built before these are released.
        const char* token = "t";
        g_variant_lookup(options, "handle_token", "&s", &token);
        // The request's path: the caller's unique name without ":" and with
        // "." as "_", then its token.
        std::string caller = sender + 1;
        for (char& c : caller)
            if (c == '.')
                c = '_';
        // For the sender ":1.42" and the token "t" the path ends in "request/1_42/t".
        const std::string handle =
            "/org/freedesktop/portal/desktop/request/" + caller + "/" + token;
        g_variant_unref(options);
        self->asked.push_back(std::move(a));
        // The reply goes out before the signal on the same connection, so the caller learns the
        // path before the Response arrives.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", handle.c_str()));
        GVariantBuilder results;
        g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&results, "{sv}", "background",
                              g_variant_new_boolean(self->response == 0));
        // Autostart is reported as on only when it was both asked for and granted; an option left
        // out counts as false.
        g_variant_builder_add(&results, "{sv}", "autostart",
                              g_variant_new_boolean(self->response == 0 &&
                                                    self->asked.back().autostart.value_or(false)));
        // Addressed to the caller alone, not broadcast. Building the "a{sv}" value also ends and
        // clears `results`.
        g_dbus_connection_emit_signal(bus, sender, handle.c_str(), "org.freedesktop.portal.Request",
                                      "Response",
                                      g_variant_new("(ua{sv})", self->response, &results), nullptr);
    }

    glib::Object<GDBusConnection> bus_;
    GDBusNodeInfo* info_ = nullptr;
};

} // namespace tolvane::testing
