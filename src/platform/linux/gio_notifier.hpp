#pragma once
#include "platform/linux/glib_ptr.hpp"
#include "platform/notifier.hpp"

#include <gio/gio.h>

#include <set>
#include <string>

namespace tolvane {

// Notifications through GNotification (the portal in a sandbox, GNOME Shell's
// own interface, or org.freedesktop.Notifications). A click runs the app action
// "open-notification" with the user info as JSON text, which reaches the click
// handler; GApplication brings a remote click to the running instance.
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

    static constexpr const char* actionName = "open-notification";

private:
    struct Services {
        bool any = false;
        bool freedesktopOnly = false; // GLib will use org.freedesktop.Notifications
    };
    Task<Services> services();
    static void activated(GSimpleAction*, GVariant* parameter, gpointer self);

    GApplication* app_;
    glib::Object<GSimpleAction> action_;
    ClickHandler onClick_;
    std::set<std::string> shown_;
};

} // namespace tolvane
