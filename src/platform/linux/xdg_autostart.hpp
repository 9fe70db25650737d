#pragma once
#include "platform/autostart.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace tolvane {

// Start at login through the desktop's autostart folder
// ($XDG_CONFIG_HOME/autostart): an entry there starts the app with
// --background, so that it runs with its window closed. The entry's presence
// is the setting, so a desktop's own autostart settings that disable or
// delete it are followed.
class XdgAutostart final : public Autostart {
public:
    static constexpr const char* fileName = "org.tolvane.mac.desktop";

    // `program` is started at login; `folder` holds the entry.
    explicit XdgAutostart(std::filesystem::path program,
                          std::filesystem::path folder = defaultFolder());

    static std::filesystem::path defaultFolder();
    // The binary of this process.
    static std::filesystem::path thisProgram();

    bool enabled() const override;
    Task<bool> setEnabled(bool on) override;

    // The entry that starts `program` in the background; absent when no
    // entry can start it (a relative path, a percent sign, a line break).
    static std::optional<std::string> entryFor(const std::filesystem::path& program);
    // `program` as the first word of an Exec key: quoted and escaped when it
    // holds a character the desktop entry rules reserve.
    static std::optional<std::string> execWord(const std::filesystem::path& program);

private:
    std::filesystem::path program_;
    std::filesystem::path file_;
};

} // namespace tolvane
