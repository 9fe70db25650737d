#pragma once
#include "support/task.hpp"

namespace tolvane {

// Starting the app, without its window, when the member logs in: so that
// notifications arrive after a restart without opening the app.
class Autostart {
public:
    virtual ~Autostart() = default;
    // Whether the app is set to start at login.
    virtual bool enabled() const = 0;
    // Sets it; true when the desktop took the change.
    virtual Task<bool> setEnabled(bool on) = 0;
};

} // namespace tolvane
