/*
 * Reports whether the network is available, first from an idle callback after start returns, then
 * at each change. Calling start again replaces the handler without connecting the signal twice.
 */
#include "platform/linux/gio_network_monitor.hpp"

namespace tolvane {

GioNetworkMonitor::~GioNetworkMonitor() {
    // The idle source holds a bare pointer to this object, so it must not outlive it.
    if (firstReport_)
        g_source_remove(firstReport_);
}

void GioNetworkMonitor::start(Handler handler) {
    handler_ = std::move(handler);
    if (!following_) {
        following_ = true;
        signals_.add<void(GNetworkMonitor*, gboolean)>(
            monitor_, "network-changed", [this](GNetworkMonitor*, gboolean) { report(); });
    }
    if (!firstReport_)
        firstReport_ = g_idle_add(
            [](gpointer self) {
                static_cast<GioNetworkMonitor*>(self)->firstReport_ = 0;
                static_cast<GioNetworkMonitor*>(self)->report();
                return G_SOURCE_REMOVE;
            },
            this);
}

void GioNetworkMonitor::report() {
    if (handler_)
        handler_(g_network_monitor_get_network_available(monitor_) != FALSE);
}

} // namespace tolvane
