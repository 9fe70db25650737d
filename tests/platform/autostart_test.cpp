// Starting at login: the autostart folder's entry outside a sandbox, the
// Background portal inside one.
#include "background_portal.hpp"
#include "fakes/memory_defaults.hpp"
#include "fakes/temp_folder.hpp"
#include "gui_support.hpp"
#include "platform/linux/glib_event_loop.hpp"
#include "platform/linux/portal_autostart.hpp"
#include "platform/linux/xdg_autostart.hpp"
#include "support/task.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace tolvane {
namespace {

using testing::await;

// Reads the whole file for the failure messages; a file that can't be opened gives an empty
// string.
std::string contents(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The Exec line of the entry, read back the way launchers read it: the
// file's string escapes, then the quoting of the arguments.
std::vector<std::string> execArguments(const std::filesystem::path& entry) {
    std::unique_ptr<GKeyFile, decltype(&g_key_file_free)> keys(g_key_file_new(), g_key_file_free);
    // An EXPECT, since gtest's ASSERT macros return without a value and can't be used in a
    // function that returns one.
    EXPECT_TRUE(g_key_file_load_from_file(keys.get(), entry.c_str(), G_KEY_FILE_NONE, nullptr));
    glib::Owned<char> exec(
        g_key_file_get_string(keys.get(), G_KEY_FILE_DESKTOP_GROUP, "Exec", nullptr));
    int count = 0;
    char** words = nullptr;
    std::vector<std::string> out;
    // The words are set, and have to be freed, when parsing succeeds. On failure the list stays
    // empty, so the caller's comparison fails.
    if (exec && g_shell_parse_argv(exec.get(), &count, &words, nullptr)) {
        for (int i = 0; i < count; ++i)
            out.emplace_back(words[i]);
        g_strfreev(words);
    }
    return out;
}

TEST(Autostart, TheEntryStartsTheProgramAtAnyPathInTheBackground) {
    GlibEventLoop loop;
    testing::TempFolder temp;
    // The second path needs quoting for its spaces. The third has quotes, a dollar sign,
    // backslashes and backticks, which must reach the program literally instead of being expanded
    // or dropped.
    const char* programs[] = {
        "/usr/bin/tolvane",
        "/home/a member/Tolvane build/tolvane",
        "/opt/it's \"here\"/$HOME/back\\slash/`x`/tolvane",
    };
    for (const char* program : programs) {
        SCOPED_TRACE(program);
        // The "autostart" folder does not exist in the first round, so enabling has to create it.
        XdgAutostart autostart(program, temp.path / "autostart");
        EXPECT_FALSE(autostart.enabled());
        ASSERT_EQ(await(loop, autostart.setEnabled(true)), true);
        EXPECT_TRUE(autostart.enabled());
        const auto entry = temp.path / "autostart" / XdgAutostart::fileName;
        EXPECT_EQ(execArguments(entry), (std::vector<std::string>{program, "--background"}))
            << contents(entry);
        int status = -1;
        char* out = nullptr;
        const char* argv[] = {"desktop-file-validate", entry.c_str(), nullptr};
        // Success here means the validator could be started, so it must be on the PATH; its
        // verdict is in `status`, checked below. The cast is needed because GLib takes a non-const
        // argument array.
        ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH,
                                 nullptr, nullptr, &out, nullptr, &status, nullptr));
        glib::Owned<char> said(out);
        EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr)) << said.get();
        ASSERT_EQ(await(loop, autostart.setEnabled(false)), true);
        EXPECT_FALSE(autostart.enabled());
        EXPECT_FALSE(std::filesystem::exists(entry));
    }
    // No entry can start these: the change is refused, nothing is written.
    for (const char* program : {"tolvane", "/opt/100%/tolvane", "/opt/two\nlines/tolvane"}) {
        SCOPED_TRACE(program);
        XdgAutostart autostart(program, temp.path / "refused");
        EXPECT_EQ(await(loop, autostart.setEnabled(true)), false);
        EXPECT_FALSE(autostart.enabled());
        EXPECT_FALSE(std::filesystem::exists(temp.path / "refused" / XdgAutostart::fileName));
    }
}

TEST(Autostart, TheDesktopsOwnSwitchesAreFollowed) {
    testing::TempFolder temp;
    // One object serves all the cases, so `enabled()` has to read the file anew at each call.
    XdgAutostart autostart("/usr/bin/tolvane", temp.path);
    const auto entry = temp.path / XdgAutostart::fileName;
    const std::pair<const char*, bool> cases[] = {
        {"[Desktop Entry]\nType=Application\nExec=tolvane --background\n", true},
        {"[Desktop Entry]\nType=Application\nExec=tolvane\nHidden=true\n", false},
        {"[Desktop Entry]\nType=Application\nExec=tolvane\nX-GNOME-Autostart-enabled=false\n",
         false},
        {"not a desktop entry", false},
    };
    for (const auto& [text, starts] : cases) {
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // `enabled()` reads it.
        std::ofstream(entry) << text;
        EXPECT_EQ(autostart.enabled(), starts) << text;
    }
}

TEST(Autostart, InASandboxThePortalIsAskedAndItsAnswerKept) {
    GlibEventLoop loop;
    testing::BackgroundPortal portal;
    testing::MemoryDefaults defaults;
    // The command line is handed over as separate arguments and must arrive at the portal
    // unchanged.
    PortalAutostart autostart(defaults, {"tolvane", "--background"});
    EXPECT_FALSE(autostart.enabled());

    ASSERT_EQ(await(loop, autostart.setEnabled(true)), true);
    ASSERT_EQ(portal.asked.size(), 1u);
    EXPECT_EQ(portal.asked[0].autostart, true);
    EXPECT_EQ(portal.asked[0].commandLine, (std::vector<std::string>{"tolvane", "--background"}));
    EXPECT_FALSE(portal.asked[0].reason.empty());
    EXPECT_TRUE(autostart.enabled());

    // The member dismisses the portal's question: nothing changes.
    portal.response = 1;
    EXPECT_EQ(await(loop, autostart.setEnabled(false)), false);
    EXPECT_TRUE(autostart.enabled());

    portal.response = 0;
    ASSERT_EQ(await(loop, autostart.setEnabled(false)), true);
    // `back()` is the latest request, the one that was granted.
    EXPECT_EQ(portal.asked.back().autostart, false);
    EXPECT_FALSE(autostart.enabled());
}

} // namespace
} // namespace tolvane
