/*
 * Plays the desktop's notification daemon for a test. The constructor claims the bus name and
 * exports one object, whose incoming calls all go through a single static dispatcher that records
 * them and answers at once. Records appear only while the main loop turns, so a test spins the
 * loop before it reads `shown` or `closed`. In the other direction, `click` takes an id, normally
 * one read from `shown`, and announces it on the same connection.
 */
#pragma once
#include "bus_service.hpp"
#include "platform/linux/glib_ptr.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvane::testing {

// An org.freedesktop.Notifications server on a connection of its own to the
// session bus, recording what it is asked to show; `click` emits the signal of
// a member clicking a notification.
class NotificationServer {
public:
    struct Shown {
        guint32 id;
        std::string appName, summary, body;
        std::vector<std::string> actions;
    };

    NotificationServer() {
        // Calls are dispatched on the loop, which runs after the object below exists.
        bus_ = ownBusName("org.freedesktop.Notifications");
        static const char* xml = R"(<node><interface name="org.freedesktop.Notifications">
  <method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="s" direction="in"/>
    <arg type="as" direction="in"/><arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
    <arg type="u" direction="out"/></method>
  <method name="CloseNotification"><arg type="u" direction="in"/></method>
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="GetServerInformation"><arg type="s" direction="out"/><arg type="s" direction="out"/>
    <arg type="s" direction="out"/><arg type="s" direction="out"/></method>
  <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
</interface></node>)";
        info_ = g_dbus_node_info_new_for_xml(xml, nullptr);
        static const GDBusInterfaceVTable table{&NotificationServer::call, nullptr, nullptr, {}};
        // `this` comes back to `call` as its `data`; no free function is given, so the
        // registration only borrows the server.
        g_dbus_connection_register_object(bus_.get(), "/org/freedesktop/Notifications",
                                          info_->interfaces[0], &table, this, nullptr, nullptr);
    }
    ~NotificationServer() {
        // Closing the connection, not just dropping a reference, makes the bus release the name,
        // so a later server can claim it.
        g_dbus_connection_close_sync(bus_.get(), nullptr, nullptr);
        g_dbus_node_info_unref(info_);
    }

    void click(guint32 id) {
        // With no destination the signal goes to every subscriber. "default" is the protocol's key
        // for a click on the notification itself.
        g_dbus_connection_emit_signal(bus_.get(), nullptr, "/org/freedesktop/Notifications",
                                      "org.freedesktop.Notifications", "ActionInvoked",
                                      g_variant_new("(us)", id, "default"), nullptr);
        // Emitting only queues the message; the flush blocks until it has been written out.
        g_dbus_connection_flush_sync(bus_.get(), nullptr, nullptr);
    }

    // In order of arrival; a replacement adds another entry under the old id.
    std::vector<Shown> shown;
    std::vector<guint32> closed;

private:
    static void call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                     GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<NotificationServer*>(data);
        const std::string name = method;
        if (name == "Notify") {
            const char *app, *icon, *summary, *body;
            guint32 replaces;
            GVariantIter* actions;
            GVariant* hints;
            gint32 timeout;
            // The `&s` strings point into `parameters`, while the iterator and `hints` are this
            // method's to release.
            g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary,
                          &body, &actions, &hints, &timeout);
            // Two calls with `replaces` 0 get ids 1 and 2; a third with `replaces` 1 keeps id 1
            // and leaves `lastId_` at 2.
            Shown s{replaces ? replaces : ++self->lastId_, app, summary, body, {}};
            const char* action;
            // Kept flat as sent: key and label alternate, so one action fills two entries.
            while (g_variant_iter_next(actions, "&s", &action))
                s.actions.emplace_back(action);
            g_variant_iter_free(actions);
            g_variant_unref(hints);
            self->shown.push_back(s);
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", s.id));
        } else if (name == "CloseNotification") {
            guint32 id;
            g_variant_get(parameters, "(u)", &id);
            self->closed.push_back(id);
            // A null value sends the empty reply that a method without out arguments needs.
            g_dbus_method_invocation_return_value(invocation, nullptr);
        } else if (name == "GetCapabilities") {
            // `^as` reads up to the closing nullptr.
            const char* caps[] = {"body", "body-markup", "actions", nullptr};
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
        } else {
            // Only GetServerInformation gets here, since GDBus itself refuses methods the XML
            // doesn't declare.
            g_dbus_method_invocation_return_value(
                invocation, g_variant_new("(ssss)", "recorder", "tolvane", "1", "1.2"));
        }
    }

    glib::Object<GDBusConnection> bus_;
    GDBusNodeInfo* info_ = nullptr;
    guint32 lastId_ = 0;
};

} // namespace tolvane::testing
