#pragma once
#include "platform/network_monitor.hpp"

namespace tolvane::testing {

// A network monitor the test drives: `report` calls the handler as a change
// of the network would.
class FakeNetworkMonitor final : public NetworkMonitor {
public:
    void start(Handler handler) override {
        ++starts;
        handler_ = std::move(handler);
    }
    void report(bool reachable) {
        if (handler_)
            handler_(reachable);
    }
    bool started() const { return bool(handler_); }

    int starts = 0;

private:
    Handler handler_;
};

} // namespace tolvane::testing
