#pragma once
#include "platform/linux/glib_ptr.hpp"

#include <gio/gio.h>

#include <cstdint>
#include <string>

namespace tolvane {

// The count on the app's launcher icon, sent as com.canonical.Unity.LauncherEntry
// "Update" signals (docks of Ubuntu, Dash to Dock and KDE Plasma show it). A
// dock that starts later is sent the present count again.
class LauncherBadge {
public:
    LauncherBadge(GDBusConnection* bus, std::string desktopId);
    ~LauncherBadge();
    LauncherBadge(const LauncherBadge&) = delete;
    LauncherBadge& operator=(const LauncherBadge&) = delete;

    // 0 or less hides the count.
    void show(std::int64_t count);

private:
    void send() const;
    glib::Object<GDBusConnection> bus_;
    std::string appUri_;
    std::int64_t count_ = 0;
    guint watch_ = 0;
};

} // namespace tolvane
