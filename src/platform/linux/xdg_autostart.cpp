#include "platform/linux/xdg_autostart.hpp"

#include "platform/linux/glib_ptr.hpp"
#include "support/files.hpp"
#include "support/log.hpp"

#include <glib.h>

#include <string_view>
#include <system_error>

namespace tolvane {

namespace {

// What a launcher reading the entry would do with it: an entry hidden or
// switched off (as desktop settings do) starts nothing.
bool entryStartsTheApp(const std::filesystem::path& file) {
    std::unique_ptr<GKeyFile, decltype(&g_key_file_free)> keys(g_key_file_new(), g_key_file_free);
    if (!g_key_file_load_from_file(keys.get(), file.c_str(), G_KEY_FILE_NONE, nullptr))
        return false;
    constexpr const char* group = G_KEY_FILE_DESKTOP_GROUP;
    auto flag = [&](const char* key, bool absent) {
        glib::ErrorSlot error;
        const gboolean value = g_key_file_get_boolean(keys.get(), group, key, error.receive());
        return error ? absent : value != FALSE;
    };
    return g_key_file_has_group(keys.get(), group) && !flag("Hidden", false) &&
           flag("X-GNOME-Autostart-enabled", true);
}

} // namespace

XdgAutostart::XdgAutostart(std::filesystem::path program, std::filesystem::path folder)
    : program_(std::move(program)), file_(std::move(folder) / fileName) {}

std::filesystem::path XdgAutostart::defaultFolder() {
    return files::userConfigFolder() / "autostart";
}

std::filesystem::path XdgAutostart::thisProgram() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : path;
}

bool XdgAutostart::enabled() const {
    return entryStartsTheApp(file_);
}

Task<bool> XdgAutostart::setEnabled(bool on) {
    if (!on) {
        std::error_code ec;
        std::filesystem::remove(file_, ec);
        if (ec)
            Log::failure("autostart", "the login entry could not be removed: " + ec.message());
        co_return !ec;
    }
    const auto entry = entryFor(program_);
    if (!entry) {
        Log::failure("autostart", "no login entry can start " + program_.string());
        co_return false;
    }
    // Private like the rest of the member's settings folder.
    const bool written = files::makeFolders(file_.parent_path(), 0700) &&
                         files::writeAtomically(file_, *entry, 0644);
    if (!written)
        Log::failure("autostart", "the login entry could not be written to " + file_.string());
    co_return written;
}

std::optional<std::string> XdgAutostart::execWord(const std::filesystem::path& program) {
    const std::string path = program.string();
    // A percent sign would have to be written %%, which is not undone when
    // the program is looked for; a line break would end the key.
    if (!program.is_absolute() || path.find_first_of("%\n\r") != std::string::npos)
        return std::nullopt;
    if (path.find_first_of(" \t\"'\\<>~|&;$*?#()`[]") == std::string::npos)
        return path;
    // In double quotes, \ " ` $ take a backslash; each backslash is then
    // doubled for the file's own string escapes.
    std::string word = "\"";
    for (char c : path) {
        if (c == '\\')
            word += "\\\\\\\\";
        else if (c == '"' || c == '`' || c == '$')
            word += std::string("\\\\") + c;
        else
            word += c;
    }
    return word + "\"";
}

std::optional<std::string> XdgAutostart::entryFor(const std::filesystem::path& program) {
    const auto word = execWord(program);
    if (!word)
        return std::nullopt;
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Tolvane\n"
           "Comment=Brings your Tolvane notifications from login on, with the window closed\n"
           "Exec=" +
           *word +
           " --background\n"
           "Icon=org.tolvane.mac\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

} // namespace tolvane
