// The real application, in its build with the start-up self-check
// (tolvane-probed), started as a member starts it, in a home of its own with
// no session token: the self-check writes what the window shows once start-up
// has settled, walks every section and quits.
#include "gui_support.hpp"
#include "platform/linux/libsecret_store.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace tolvane {
namespace {

using testing::spinUntil;

std::vector<std::string> lines(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// The probed app in a home of its own inside `out`, with no session token.
glib::Object<GSubprocess> startProbed(const std::filesystem::path& out, bool hold = false) {
    std::filesystem::remove_all(out);
    const std::filesystem::path home = out / "home";
    std::filesystem::create_directories(home);
    // The keyring of the test session is shared: no token from another test.
    LibsecretStore keychain; // connects in the background
    EXPECT_TRUE(spinUntil([&] { return keychain.available(); }));
    EXPECT_TRUE(keychain.remove("org.tolvane.mac", "site-session"));
    EXPECT_TRUE(keychain.settle(std::chrono::seconds(10))) << "the token is still in the keyring";

    glib::Object<GSubprocessLauncher> launcher(
        g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDOUT_SILENCE));
    auto set = [&](const char* name, const std::filesystem::path& value) {
        g_subprocess_launcher_setenv(launcher.get(), name, value.c_str(), TRUE);
    };
    set("HOME", home);
    set("XDG_DATA_HOME", home / ".local/share");
    set("XDG_CONFIG_HOME", home / ".config");
    set("XDG_CACHE_HOME", home / ".cache");
    set("TOLVANE_PROBE", out);
    if (hold)
        set("TOLVANE_PROBE_HOLD", "1");
    glib::ErrorSlot error;
    glib::Object<GSubprocess> app(g_subprocess_launcher_spawn(
        launcher.get(), error.receive(), TOLVANE_BINARY, static_cast<char*>(nullptr)));
    EXPECT_TRUE(app) << error.message();
    return app;
}

TEST(StartUp, TheRealAppStartsSignedOutWithElevenSectionsAndQuitsCleanly) {
    const std::filesystem::path out = std::filesystem::path(ARTIFACT_DIR) / "start-up";
    auto app = startProbed(out);
    ASSERT_TRUE(app);

    bool exited = false;
    g_subprocess_wait_async(
        app.get(), nullptr,
        [](GObject*, GAsyncResult*, gpointer flag) { *static_cast<bool*>(flag) = true; }, &exited);
    if (!spinUntil([&] { return exited; }, std::chrono::minutes(4)))
        g_subprocess_force_exit(app.get());
    ASSERT_TRUE(exited) << "the app did not quit";
    EXPECT_TRUE(g_subprocess_get_if_exited(app.get()));
    EXPECT_EQ(g_subprocess_get_exit_status(app.get()), 0);

    // Home is the first section; signed out, every row is there and none has a badge.
    EXPECT_EQ(lines(out / "sidebar.txt"),
              (std::vector<std::string>{"Home\t(selected)", "Latest", "Groups", "Courses", "Chat",
                                        "Events", "Activity", "Search", "Saved courses",
                                        "Saved topics", "Account"}));

    // The launcher entry's StartupWMClass: how the desktop ties the window to
    // its launcher.
    EXPECT_EQ(lines(out / "program-name.txt"), std::vector<std::string>{"org.tolvane.mac"});

    // Spell checking came on a few seconds after the start (the self-check
    // waits for it before it quits).
    EXPECT_TRUE(std::filesystem::exists(out / "spelling.txt"));

    const std::string shot = (out / "window.png").string();
    std::cout << "Start-up screenshot: " << shot << std::endl;
    RecordProperty("screenshot", shot);
    glib::Object<GdkTexture> picture(gdk_texture_new_from_filename(shot.c_str(), nullptr));
    ASSERT_TRUE(picture) << "no screenshot";
    const int width = gdk_texture_get_width(picture.get());
    const int height = gdk_texture_get_height(picture.get());
    EXPECT_EQ(width, 1240);
    EXPECT_EQ(height, 820);
    // The sidebar is painted in the app's navy, below the last row.
    std::vector<guchar> pixels(std::size_t(width) * height * 4);
    gdk_texture_download(picture.get(), pixels.data(), std::size_t(width) * 4);
    const guchar* pixel = &pixels[(std::size_t(height - 150) * width + 100) * 4];
    // Cairo's byte order on little-endian machines: blue, green, red, alpha.
    EXPECT_EQ((std::vector<int>{pixel[2], pixel[1], pixel[0]}),
              (std::vector<int>{0x0A, 0x25, 0x40}));

    for (const auto& line : lines(out / "slices.txt"))
        std::cout << "Longest main-loop turn, " << line << std::endl;
}

// What the X server shows of the app's top-level window: absent when it has
// none, else whether it is mapped and viewable.
std::optional<bool> appWindowViewable() {
    char* out = nullptr;
    int status = -1;
    const char* tree[] = {"xwininfo", "-root", "-tree", nullptr};
    if (!g_spawn_sync(nullptr, const_cast<char**>(tree), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                      nullptr, &out, nullptr, &status, nullptr))
        return std::nullopt;
    glib::Owned<char> listed(out);
    const std::string text = listed.get();
    // "0x1a00005 "Tolvane": ("org.tolvane.mac" "org.tolvane.mac")  1240x820+0+0 ..."
    const auto at = text.find("\"Tolvane\": (\"org.tolvane.mac\"");
    if (at == std::string::npos)
        return std::nullopt;
    const auto lineStart = text.rfind('\n', at);
    const std::string id = text.substr(
        lineStart + 1, text.find(' ', text.find_first_not_of(' ', lineStart + 1)) - lineStart - 1);
    const std::string trimmed = id.substr(id.find_first_not_of(' '));
    const char* info[] = {"xwininfo", "-id", trimmed.c_str(), nullptr};
    if (!g_spawn_sync(nullptr, const_cast<char**>(info), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                      nullptr, &out, nullptr, &status, nullptr))
        return std::nullopt;
    glib::Owned<char> described(out);
    return std::string(described.get()).find("Map State: IsViewable") != std::string::npos;
}

// The app's actions as it exports them on the bus, once it answers there.
std::vector<std::string> exportedActions(GDBusConnection* bus) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.tolvane.mac", "/org/tolvane/mac", "org.gtk.Actions", "List", nullptr,
        G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, nullptr);
    std::vector<std::string> out;
    if (!reply)
        return out;
    GVariantIter* names = nullptr;
    g_variant_get(reply, "(as)", &names);
    const char* name = nullptr;
    while (g_variant_iter_next(names, "&s", &name))
        out.emplace_back(name);
    g_variant_iter_free(names);
    g_variant_unref(reply);
    return out;
}

// Asks again every tenth of a second: another process's window sends this
// one no signal.
bool pollUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
    const guint tick = g_timeout_add(
        100, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    const bool held = spinUntil(done, limit);
    g_source_remove(tick);
    return held;
}

TEST(StartUp, ABackgroundStartKeepsTheWindowClosedUntilTheLauncherOpensIt) {
    testing::startGtk();
    const std::filesystem::path home =
        std::filesystem::path(ARTIFACT_DIR) / "background-start" / "home";
    std::filesystem::remove_all(home.parent_path());
    std::filesystem::create_directories(home);
    glib::Object<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    ASSERT_TRUE(bus);
    ASSERT_TRUE(exportedActions(bus.get()).empty()) << "another Tolvane is running";

    glib::Object<GSubprocessLauncher> launcher(
        g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDOUT_SILENCE));
    for (const auto& [name, value] :
         {std::pair{"HOME", home}, std::pair{"XDG_DATA_HOME", home / ".local/share"},
          std::pair{"XDG_CONFIG_HOME", home / ".config"},
          std::pair{"XDG_CACHE_HOME", home / ".cache"}})
        g_subprocess_launcher_setenv(launcher.get(), name, value.c_str(), TRUE);
    auto start = [&](const char* option) {
        glib::ErrorSlot error;
        glib::Object<GSubprocess> started(g_subprocess_launcher_spawn(
            launcher.get(), error.receive(), TOLVANE_BINARY, option, static_cast<char*>(nullptr)));
        EXPECT_TRUE(started) << error.message();
        return started;
    };
    auto exits = [&](GSubprocess* process) {
        bool exited = false;
        g_subprocess_wait_async(
            process, nullptr,
            [](GObject*, GAsyncResult*, gpointer flag) { *static_cast<bool*>(flag) = true; },
            &exited);
        if (!spinUntil([&] { return exited; }, std::chrono::minutes(1)))
            g_subprocess_force_exit(process);
        return exited && g_subprocess_get_if_exited(process) &&
               g_subprocess_get_exit_status(process) == 0;
    };

    auto app = start("--background");
    ASSERT_TRUE(app);
    // Its actions are exported in the turn that launched it: from then on,
    // a window it meant to show would be there.
    ASSERT_TRUE(pollUntil(
        [&] {
            const auto actions = exportedActions(bus.get());
            return std::find(actions.begin(), actions.end(), "quit") != actions.end();
        },
        std::chrono::seconds(60)))
        << "the app did not come up on the bus";
    EXPECT_NE(appWindowViewable(), std::optional<bool>(true)) << "the window opened";

    // Another start at login finds it running and leaves it as it is.
    auto again = start("--background");
    EXPECT_TRUE(exits(again.get()));
    EXPECT_NE(appWindowViewable(), std::optional<bool>(true)) << "the window opened";

    // The launcher opens the window.
    auto launched = start(nullptr);
    EXPECT_TRUE(exits(launched.get()));
    EXPECT_TRUE(pollUntil([] { return appWindowViewable() == true; }, std::chrono::seconds(30)))
        << "the launcher did not open the window";

    g_dbus_connection_call_sync(bus.get(), "org.tolvane.mac", "/org/tolvane/mac", "org.gtk.Actions",
                                "Activate", g_variant_new("(sava{sv})", "quit", nullptr, nullptr),
                                nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    EXPECT_TRUE(exits(app.get())) << "the app did not quit cleanly";
}

// Asked to hold, the self-check waits for whoever measures the settled app
// from outside, once before the first section and once before quitting, each
// time until its "holding" file is removed.
TEST(StartUp, TheSelfCheckHoldsWhereAskedUntilToldToGoOn) {
    const std::filesystem::path out = std::filesystem::path(ARTIFACT_DIR) / "start-up-held";
    auto app = startProbed(out, true);
    ASSERT_TRUE(app);
    bool exited = false;
    g_subprocess_wait_async(
        app.get(), nullptr,
        [](GObject*, GAsyncResult*, gpointer flag) { *static_cast<bool*>(flag) = true; }, &exited);
    // Wakes the waits below whenever the folder changes.
    glib::Object<GFile> folder(g_file_new_for_path(out.c_str()));
    glib::Object<GFileMonitor> watch(
        g_file_monitor_directory(folder.get(), G_FILE_MONITOR_NONE, nullptr, nullptr));
    auto holding = [&] { return lines(out / "holding"); };
    using Lines = std::vector<std::string>;

    const bool settled = spinUntil([&] { return exited || holding() == Lines{"start-up"}; },
                                   std::chrono::minutes(4));
    if (!settled)
        g_subprocess_force_exit(app.get());
    ASSERT_TRUE(settled && !exited) << "the self-check did not hold after start-up";
    EXPECT_TRUE(std::filesystem::exists(out / "window.png"));
    EXPECT_FALSE(std::filesystem::exists(out / "slices.txt")) << "it walked the sections";

    std::filesystem::remove(out / "holding");
    const bool walked =
        spinUntil([&] { return exited || holding() == Lines{"walked"}; }, std::chrono::minutes(4));
    if (!walked)
        g_subprocess_force_exit(app.get());
    ASSERT_TRUE(walked && !exited) << "the self-check did not hold after the sections";
    const auto slices = lines(out / "slices.txt");
    ASSERT_EQ(slices.size(), 13u) << "first frame, start-up and eleven sections";
    EXPECT_EQ(slices[0].rfind("first frame\t", 0), 0u) << slices[0];
    EXPECT_EQ(slices[1].rfind("start-up\t", 0), 0u) << slices[1];

    std::filesystem::remove(out / "holding");
    if (!spinUntil([&] { return exited; }, std::chrono::minutes(1)))
        g_subprocess_force_exit(app.get());
    ASSERT_TRUE(exited) << "the app did not quit";
    EXPECT_EQ(g_subprocess_get_exit_status(app.get()), 0);
    EXPECT_FALSE(std::filesystem::exists(out / "holding"));
}

} // namespace
} // namespace tolvane
