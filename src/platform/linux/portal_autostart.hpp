#pragma once
#include "platform/autostart.hpp"
#include "platform/defaults.hpp"

#include <string>
#include <vector>

namespace tolvane {

// Start at login from inside a sandbox (Flatpak, Snap), where the autostart
// folder is out of reach: the Background portal asks the member and keeps the
// entry. The portal cannot be asked later whether it still does, so the
// choice it last accepted is kept in the defaults.
class PortalAutostart final : public Autostart {
public:
    static constexpr std::string_view choiceKey = "startAtLogin";

    // `commandLine` starts the app inside the sandbox, in the background.
    PortalAutostart(Defaults& defaults, std::vector<std::string> commandLine);

    bool enabled() const override;
    Task<bool> setEnabled(bool on) override;

    // Whether this process runs in a sandbox whose portal should be used.
    static bool sandboxed();

private:
    Defaults& defaults_;
    std::vector<std::string> commandLine_;
};

} // namespace tolvane
