#include "platform/linux/gio_notifier.hpp"
#include "support/text.hpp"

#include "platform/linux/glib_async.hpp"

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvane {

namespace {

// org.freedesktop.Notifications servers that offer "body-markup" read the body
// as markup: the text must not be able to add tags or entities of its own.
std::string markupEscaped(std::string_view text) {
    glib::Owned<char> escaped(g_markup_escape_text(text.data(), gssize(text.size())));
    return escaped.get();
}

Task<std::vector<std::string>> busNames(GDBusConnection* bus, const char* method) {
    auto result = co_await glib::AsyncCall(
        [=](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
            g_dbus_connection_call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                   "org.freedesktop.DBus", method, nullptr, G_VARIANT_TYPE("(as)"),
                                   G_DBUS_CALL_FLAGS_NONE, 5000, cancellable, done, data);
        });
    std::vector<std::string> names;
    glib::Variant reply(g_dbus_connection_call_finish(bus, result.get(), nullptr));
    if (!reply)
        co_return names;
    GVariantIter* iter = nullptr;
    const char* name = nullptr;
    g_variant_get(reply.get(), "(as)", &iter);
    while (g_variant_iter_next(iter, "&s", &name))
        names.emplace_back(name);
    g_variant_iter_free(iter);
    co_return names;
}

Task<bool> hasOwner(GDBusConnection* bus, const char* name) {
    auto result = co_await glib::AsyncCall(
        [=](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
            g_dbus_connection_call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                   "org.freedesktop.DBus", "NameHasOwner",
                                   g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"),
                                   G_DBUS_CALL_FLAGS_NONE, 5000, cancellable, done, data);
        });
    glib::Variant reply(g_dbus_connection_call_finish(bus, result.get(), nullptr));
    if (!reply)
        co_return false;
    gboolean owned = FALSE;
    g_variant_get(reply.get(), "(b)", &owned);
    co_return owned != FALSE;
}

} // namespace

GioNotifier::GioNotifier(GApplication* app)
    : app_(app), desktop_(g_getenv("XDG_CURRENT_DESKTOP") ? g_getenv("XDG_CURRENT_DESKTOP") : ""),
      actions_(G_ACTION_MAP(app)) {
    actions_.add(actionName, G_VARIANT_TYPE_STRING, [this](GVariant* p) { activated(p); });
}

GioNotifier::~GioNotifier() = default;

std::string GioNotifier::settingsPlaceOf(std::string_view currentDesktop) {
    // The first desktop of the list that names its settings its own way.
    std::size_t at = 0;
    while (at <= currentDesktop.size()) {
        auto end = currentDesktop.find(':', at);
        if (end == std::string_view::npos)
            end = currentDesktop.size();
        const std::string name = asciiLower(std::string(currentDesktop.substr(at, end - at)));
        if (name == "gnome" || name.starts_with("gnome-") || name == "unity")
            return "Settings › Notifications";
        if (name == "kde")
            return "System Settings › Notifications";
        at = end + 1;
    }
    return std::string(unknownDesktopSettings);
}

void GioNotifier::activated(GVariant* parameter) {
    if (!onClick_ || !parameter)
        return;
    Json info = Json::parse(g_variant_get_string(parameter, nullptr), nullptr, false);
    if (info.is_object())
        onClick_(info);
}

Task<GioNotifier::Backend> GioNotifier::chooseBackend(GDBusConnection* bus) {
    // As GLib does: the backend GNOTIFICATION_BACKEND names if it is
    // supported, else the first supported of portal, gtk and freedesktop.
    // GLib takes the portal inside Flatpak; outside, a developer's variable
    // can ask for it, but its name changed between GLib versions, so it is
    // left aside here: the freedesktop guess only escapes text needlessly.
    // The gtk backend needs org.gtk.Notifications to have an owner: a service
    // that is only activatable leaves GLib on freedesktop.
    const bool sandboxed = g_file_test("/.flatpak-info", G_FILE_TEST_EXISTS);
    // Awaited on lines of their own: GCC 12 mis-compiles co_await inside
    // "&&", "||" and "?:".
    bool shell = false;
    if (bus)
        shell = co_await hasOwner(bus, "org.gtk.Notifications");
    auto supported = [&](Backend backend) {
        return backend == Backend::freedesktop || (backend == Backend::portal && sandboxed) ||
               (backend == Backend::gtk && shell);
    };
    const std::pair<std::string_view, Backend> named[] = {
        {"portal", Backend::portal}, {"gtk", Backend::gtk}, {"freedesktop", Backend::freedesktop}};
    if (const char* forced = std::getenv("GNOTIFICATION_BACKEND"))
        for (const auto& [name, backend] : named)
            if (name == forced && supported(backend))
                co_return backend;
    for (const auto& [name, backend] : named)
        if (supported(backend))
            co_return backend;
    co_return Backend::freedesktop;
}

Task<GioNotifier::Services> GioNotifier::services() {
    GDBusConnection* bus = g_application_get_dbus_connection(app_);
    Services found;
    if (backend_)
        found.backend = *backend_;
    else
        found.backend = co_await chooseBackend(bus);
    switch (found.backend) {
    case Backend::portal:
        found.any = true; // the portal answers inside the sandbox
        break;
    case Backend::gtk:
        if (bus)
            found.any = co_await hasOwner(bus, "org.gtk.Notifications");
        break;
    case Backend::freedesktop:
        if (bus) {
            // GLib's call to Notify starts an activatable server.
            const char* name = "org.freedesktop.Notifications";
            const auto activatable = co_await busNames(bus, "ListActivatableNames");
            const bool running = co_await hasOwner(bus, name);
            found.any = running || std::ranges::find(activatable, name) != activatable.end();
        }
        break;
    }
    co_return found;
}

Task<bool> GioNotifier::authorize() {
    co_return (co_await services()).any;
}

Task<Notifier::Status> GioNotifier::status() {
    co_return (co_await services()).any ? Status::authorized : Status::denied;
}

Task<bool> GioNotifier::post(Notification n) {
    const auto found = co_await services();
    if (!found.any)
        co_return false;
    glib::Object<GNotification> note(g_notification_new(n.title.c_str()));
    // The freedesktop backend hands the text on as it is, to servers that may
    // read it as markup; the others take plain text.
    const bool markup = found.backend == Backend::freedesktop;
    const std::string body = markup ? markupEscaped(n.body) : n.body;
    g_notification_set_body(note.get(), body.c_str());
    if (!n.userInfo.empty()) {
        const std::string target = n.userInfo.dump();
        g_notification_set_default_action_and_target(
            note.get(), (std::string("app.") + actionName).c_str(), "s", target.c_str());
    }
    backend_ = found.backend; // GLib's choice from now on
    g_application_send_notification(app_, n.identifier.c_str(), note.get());
    shown_.insert(n.identifier);
    co_return true;
}

void GioNotifier::removeAllDelivered() {
    for (const auto& id : shown_)
        g_application_withdraw_notification(app_, id.c_str());
    shown_.clear();
}

void GioNotifier::setClickHandler(ClickHandler handler) {
    onClick_ = std::move(handler);
}

} // namespace tolvane
