#pragma once
#include "platform/linux/glib_signal.hpp"
#include "platform/network_monitor.hpp"

#include <gio/gio.h>

namespace tolvane {

// Reachability from GNetworkMonitor (netlink on a plain desktop, the portal
// inside a sandbox), reported on the default main context.
class GioNetworkMonitor final : public NetworkMonitor {
public:
    GioNetworkMonitor() : monitor_(g_network_monitor_get_default()) {}
    ~GioNetworkMonitor() override;
    void start(Handler handler) override;

private:
    void report();
    GNetworkMonitor* monitor_; // owned by GIO
    Handler handler_;
    guint firstReport_ = 0;
    bool following_ = false;
    glib::Connections signals_; // last: disconnected before the rest goes
};

} // namespace tolvane
