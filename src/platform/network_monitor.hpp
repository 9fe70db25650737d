#pragma once
#include <functional>

namespace tolvane {

// Reports whether the network can be used, on the app's event loop.
class NetworkMonitor {
public:
    using Handler = std::function<void(bool reachable)>;
    virtual ~NetworkMonitor() = default;
    // Starts reporting: the handler is called once soon with the present state
    // and then on every change. A new handler replaces the old one.
    virtual void start(Handler handler) = 0;
};

} // namespace tolvane
