#pragma once
#include "platform/linux/glib_actions.hpp"
#include "platform/linux/glib_ptr.hpp"
#include "platform/notifier.hpp"

#include <gio/gio.h>

#include <optional>
#include <set>
#include <string>

namespace tolvane {

// Notifications through GNotification (the portal in a sandbox, GNOME Shell's
// own interface, or org.freedesktop.Notifications). A click runs the app action
// "open-notification" with the user info as JSON text, which reaches the click
// handler; GApplication brings a remote click to the running instance. A
// notification with empty user info has no click action.
class GioNotifier final : public Notifier {
public:
    // `app` must be registered before anything is posted.
    explicit GioNotifier(GApplication* app);
    ~GioNotifier() override;
    GioNotifier(const GioNotifier&) = delete;
    GioNotifier& operator=(const GioNotifier&) = delete;

    // Granted exactly when a notification service is there to ask: the desktop
    // has no per-app question to put to the member.
    Task<bool> authorize() override;
    Task<Status> status() override;
    Task<bool> post(Notification notification) override;
    void removeAllDelivered() override;
    void setClickHandler(ClickHandler handler) override;
    std::string settingsPlace() const override { return settingsPlaceOf(desktop_); }

    // The notification settings of the desktop named by XDG_CURRENT_DESKTOP
    // (a colon-separated list, most specific first).
    static std::string settingsPlaceOf(std::string_view currentDesktop);

    static constexpr const char* actionName = "open-notification";

private:
    // GLib's ways to show a notification, in its order of preference.
    enum class Backend { portal, gtk, freedesktop };
    struct Services {
        Backend backend = Backend::freedesktop;
        bool any = false; // the backend's service is there to answer
    };
    Task<Services> services();
    Task<Backend> chooseBackend(GDBusConnection* bus);
    void activated(GVariant* parameter);

    GApplication* app_;
    std::string desktop_; // XDG_CURRENT_DESKTOP when the app started
    // GLib chooses its backend once, with the first notification sent, and
    // keeps it; so does this.
    std::optional<Backend> backend_;
    ClickHandler onClick_;
    std::set<std::string> shown_;
    glib::Actions actions_; // last: gone before what its handler uses
};

} // namespace tolvane
