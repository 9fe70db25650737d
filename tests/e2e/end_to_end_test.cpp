// The real app on the sample site, as a member uses it: a sample build of the
// app and the site run as processes of their own in the test's D-Bus session
// and X display, the member's browser is a stand-in program reached through
// the desktop's URL handlers, and the app is watched through its probe.
#include "app_session.hpp"
#include "build_settings.hpp"
#include "platform/linux/libsecret_store.hpp"
#include "platform/notification_server.hpp"

#include <gdk/gdk.h>
#include <gmock/gmock.h>
#include <libsoup/soup.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

namespace tolvane::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace fs = std::filesystem;

constexpr const char* secretService = "org.tolvane.mac";
constexpr const char* tokenItem = "site-session";
constexpr const char* demoMember = "Signed in as Dana Demo";

std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

bool anyStartsWith(const Json& list, const std::string& prefix) {
    for (const auto& entry : list)
        if (entry.is_string() && entry.get<std::string>().rfind(prefix, 0) == 0)
            return true;
    return false;
}

std::string forum(const std::string& path) {
    return "https://" + std::string(build::forumHost) + path;
}

// Wakes the waits of the test when anything changes in a folder or in the
// folder inside it that the app may delete and make again.
class FolderWatch {
public:
    FolderWatch(const fs::path& outer, const fs::path& inner) : inner_(inner) {
        glib::Object<GFile> folder(g_file_new_for_path(outer.c_str()));
        outer_.reset(g_file_monitor_directory(folder.get(), G_FILE_MONITOR_NONE, nullptr, nullptr));
        g_signal_connect(outer_.get(), "changed", G_CALLBACK(&FolderWatch::outerChanged), this);
        watchInner();
    }
    ~FolderWatch() {
        if (outer_)
            g_signal_handlers_disconnect_by_data(outer_.get(), this);
    }

private:
    static void outerChanged(GFileMonitor*, GFile*, GFile*, GFileMonitorEvent, gpointer self) {
        static_cast<FolderWatch*>(self)->watchInner();
    }
    // A new monitor each time, since the folder may be a new one.
    void watchInner() {
        glib::Object<GFile> folder(g_file_new_for_path(inner_.c_str()));
        innerMonitor_.reset(
            g_file_monitor_directory(folder.get(), G_FILE_MONITOR_NONE, nullptr, nullptr));
    }
    fs::path inner_;
    glib::Object<GFileMonitor> outer_, innerMonitor_;
};

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        glib::ErrorSlot error;
        bus_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.receive()));
        ASSERT_TRUE(bus_) << error.message();
        // Each test starts signed out, whatever the one before left. The
        // keychain connects in the background first.
        ASSERT_TRUE(spinUntil([&] { return !keychain_.connecting(); }, 30s));
        ASSERT_TRUE(keychain_.remove(secretService, tokenItem)) << "the keyring is not open";
        ASSERT_TRUE(keychain_.settle(10s)) << "the token is still in the keyring";
        installDesktopHandlers();
        startSite();
        watch_ = std::make_unique<AppWatch>(bus_.get());
        startApp();
        ASSERT_TRUE(watch_->waitFor("the signed-out window", [](const Json& s) {
            return s.value("accountLine", "") == "Not signed in";
        }));
    }

    void TearDown() override {
        stopAdopted();
        stop(app_);
        watch_.reset();
        stop(site_);
    }

    fs::path dataHome() const { return home_.path / "data"; }
    fs::path configHome() const { return home_.path / "config"; }
    fs::path offlineFolder() const { return dataHome() / "Tolvane" / "offline"; }

    // The browser and the tolvane: handler, as the desktop finds them.
    void installDesktopHandlers() {
        const auto apps = dataHome() / "applications";
        writeFile(apps / "e2e-browser.desktop",
                  "[Desktop Entry]\nType=Application\nName=Stand-in browser\nExec=" STAND_IN_BROWSER
                  " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
        std::string entry = readFile(TOLVANE_DESKTOP_ENTRY);
        entry.replace(entry.find("@TOLVANE_EXEC@"), std::string("@TOLVANE_EXEC@").size(),
                      TOLVANE_APP);
        writeFile(apps / "org.tolvane.mac.desktop", entry);
        writeFile(home_.path / "config" / "mimeapps.list",
                  "[Default Applications]\nx-scheme-handler/http=e2e-browser.desktop\n"
                  "x-scheme-handler/https=e2e-browser.desktop\n"
                  "x-scheme-handler/tolvane=org.tolvane.mac.desktop\n");
    }

    // The site's first line says where it listens, once it does. Nothing
    // arrives for the member by itself: a test asks for each notification.
    void startSite() {
        glib::ErrorSlot error;
        site_.reset(g_subprocess_new(
            G_SUBPROCESS_FLAGS_STDOUT_PIPE, error.receive(), TOLVANE_SAMPLE_SITE_BIN, "--port", "0",
            "--state", (siteState_.path).c_str(), "--notify-after", "86400", nullptr));
        ASSERT_TRUE(site_) << error.message();
        glib::Object<GDataInputStream> out(
            g_data_input_stream_new(g_subprocess_get_stdout_pipe(site_.get())));
        glib::Owned<char> line(
            g_data_input_stream_read_line(out.get(), nullptr, nullptr, error.receive()));
        ASSERT_TRUE(line) << "the sample site did not start";
        ASSERT_THAT(line.get(), StartsWith("Sample site on 127.0.0.1:"));
        sitePort_ = std::atoi(line.get() + std::string("Sample site on 127.0.0.1:").size());
    }

    // The environment of the app, and of the browser the app starts.
    glib::Object<GSubprocessLauncher> appLauncher() {
        glib::Object<GSubprocessLauncher> launcher(
            g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE));
        const std::pair<const char*, std::string> environment[] = {
            {"TOLVANE_TEST_PROBE", "1"},
            {"TOLVANE_TEST_PROBE_ARTIFACTS", ARTIFACT_DIR},
            {"TOLVANE_SAMPLE_SITE_STATE", siteState_.path.string()},
            {"XDG_DATA_HOME", dataHome().string()},
            {"XDG_CONFIG_HOME", configHome().string()},
            {"XDG_CACHE_HOME", (home_.path / "cache").string()},
            {"XDG_STATE_HOME", (home_.path / "state").string()},
            {"GNOTIFICATION_BACKEND", "freedesktop"},
            {"NO_AT_BRIDGE", "1"},
            {"GTK_A11Y", "none"},
        };
        for (const auto& [name, value] : environment)
            g_subprocess_launcher_setenv(launcher.get(), name, value.c_str(), TRUE);
        return launcher;
    }

    void startApp() {
        fs::create_directories(ARTIFACT_DIR); // the only folder the probe writes to
        auto launcher = appLauncher();
        glib::ErrorSlot error;
        app_.reset(
            g_subprocess_launcher_spawn(launcher.get(), error.receive(), TOLVANE_APP, nullptr));
        ASSERT_TRUE(app_) << error.message();
    }

    // Quits the app; the next one is started by the desktop, not this test.
    void quitApp() {
        stop(app_);
        watch_ = std::make_unique<AppWatch>(bus_.get());
    }

    bool appOnTheBus() {
        GVariant* reply = g_dbus_connection_call_sync(
            bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "NameHasOwner", g_variant_new("(s)", AppWatch::name), G_VARIANT_TYPE("(b)"),
            G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, nullptr);
        gboolean owned = FALSE;
        if (reply) {
            g_variant_get(reply, "(b)", &owned);
            g_variant_unref(reply);
        }
        return owned;
    }

    // An app the desktop started (not this test): found by its name on the
    // bus, once it has taken it. Stopped at the end of the test, whatever the
    // test found, since it holds the test's output open.
    void adoptRunningApp() {
        desktopStarted_ = true;
        ASSERT_TRUE(spinUntil([&] { return appOnTheBus(); }, 90s)) << "no app on the bus";
        GVariant* reply = g_dbus_connection_call_sync(
            bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "GetConnectionUnixProcessID", g_variant_new("(s)", AppWatch::name),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, nullptr);
        ASSERT_TRUE(reply) << "no app on the bus";
        guint32 pid = 0;
        g_variant_get(reply, "(u)", &pid);
        g_variant_unref(reply);
        adopted_ = pid_t(pid);
    }

    void stopAdopted() {
        if (desktopStarted_ && adopted_ <= 0 && appOnTheBus())
            adoptRunningApp();
        if (adopted_ <= 0)
            return;
        ::kill(adopted_, SIGTERM);
        // Not this process's child: gone once its name has left the bus.
        spinUntil([&] { return !appOnTheBus(); }, 30s);
        adopted_ = 0;
    }

    // The member's browser keeps the app-connect page open instead of finishing.
    fs::path browserFolder() const { return dataHome() / "stand-in-browser"; }
    void holdTheBrowser() { writeFile(browserFolder() / "hold", ""); }

    // The member finishes in the browser what they started in the app.
    void finishInTheBrowser(const std::string& address) {
        desktopStarted_ = true; // the browser hands the reply to a new app
        fs::remove(browserFolder() / "hold");
        auto launcher = appLauncher();
        glib::ErrorSlot error;
        glib::Object<GSubprocess> browser(g_subprocess_launcher_spawn(
            launcher.get(), error.receive(), STAND_IN_BROWSER, address.c_str(), nullptr));
        ASSERT_TRUE(browser) << error.message();
        ASSERT_TRUE(g_subprocess_wait_check(browser.get(), nullptr, error.receive()))
            << "the browser could not finish the sign-in: " << error.message();
    }

    // Runs `script`, a function body, in the forum page, which sets the page's
    // title to `done` once it has run its course; the window's title shows when.
    void runInForumUntil(const std::string& script, const std::string& done) {
        // The probe evaluates an expression: the statements run in a function.
        ASSERT_EQ(runScript("forum", "(() => {" + script + "})()"), Json(true))
            << watch_->state().value("scriptResult", "");
        ASSERT_TRUE(watch_->waitFor("the page's script to finish",
                                    [&](const Json& s) { return s.value("title", "") == done; }));
    }

    // Quits the app, does `whileClosed`, and starts the app again.
    void restartApp(const std::function<void()>& whileClosed) {
        stop(app_);
        whileClosed();
        watch_ = std::make_unique<AppWatch>(bus_.get());
        startApp();
    }

    static void stop(glib::Object<GSubprocess>& process) {
        if (!process)
            return;
        g_subprocess_send_signal(process.get(), SIGTERM);
        g_subprocess_wait(process.get(), nullptr, nullptr);
        process.reset();
    }

    // The sidebar's sign button, then the browser's part: the account line
    // names the demo member and the forum pane went through a ticket to the
    // forum.
    void signIn() {
        watch_->activate("probe-sign");
        waitSignedIn();
    }

    void waitSignedIn() {
        ASSERT_TRUE(watch_->waitFor("the demo member signed in", [](const Json& s) {
            return s.value("accountLine", "") == demoMember;
        }));
        ASSERT_TRUE(watch_->waitFor("the forum pane signed in through a ticket", [](const Json& s) {
            const Json& pane = s["panes"]["forum"];
            return anyStartsWith(pane["visited"], "https://" + std::string(build::siteHost) +
                                                      "/login/app?ticket=") &&
                   pane.value("address", "").rfind(forum("/"), 0) == 0 &&
                   !pane.value("loading", true);
        }));
    }

    // The forum's own page knows the member: the ticket set its cookie.
    void expectForumPageSignedIn() {
        const Json account =
            runScript("forum", "document.querySelector('header .account').textContent");
        EXPECT_TRUE(account.is_string() && account.get<std::string>().rfind("Dana Demo", 0) == 0)
            << account.dump();
    }

    void click(const char* section) {
        watch_->activate("probe-click", g_variant_new_string(section));
    }

    // Runs a script in a pane's page; its result.
    Json runScript(const char* pane, const std::string& script) {
        const int before = watch_->state().value("scripts", 0);
        watch_->activate("probe-script", g_variant_new("(ss)", pane, script.c_str()));
        if (!watch_->waitFor("the result of " + script,
                             [&](const Json& s) { return s.value("scripts", 0) > before; }))
            return {};
        return json::parse(watch_->state().value("scriptResult", "")).value_or(Json());
    }

    // Runs `check` in a pane's page after each load until it gives true.
    bool waitForPage(const char* pane, const std::string& check, const std::string& what,
                     std::chrono::seconds limit = 90s) {
        int seen = -1;
        const bool ok = spinUntil(
            [&] {
                const Json& state = watch_->state()["panes"][pane];
                const int loads = state.value("loads", 0);
                if (loads == seen || state.value("loading", true))
                    return false;
                seen = loads;
                return runScript(pane, check) == Json(true);
            },
            limit);
        if (!ok)
            ADD_FAILURE() << "Waited for " << what << " in the " << pane
                          << " pane; the app's state: " << watch_->state().dump(2);
        return ok;
    }

    // The site's control address, through its plain loopback origin:
    // "misbehave=offline", "notify=now".
    void siteControl(const std::string& query) {
        glib::Object<SoupSession> session(soup_session_new());
        const std::string address =
            "http://127.0.0.1:" + std::to_string(sitePort_) + "/_control?" + query;
        glib::Object<SoupMessage> message(soup_message_new("POST", address.c_str()));
        glib::ErrorSlot error;
        glib::Bytes body(
            soup_session_send_and_read(session.get(), message.get(), nullptr, error.receive()));
        ASSERT_TRUE(body) << error.message();
        ASSERT_EQ(soup_message_get_status(message.get()), 200u);
    }

    std::vector<std::string> storedFiles(const std::string& prefix) {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(offlineFolder(), ec))
            if (entry.path().filename().string().rfind(prefix, 0) == 0)
                names.push_back(entry.path().filename());
        return names;
    }

    std::string topicTitle(const std::string& id) {
        auto forumContent = json::parseObject(readFile(TOLVANE_SAMPLE_CONTENT "/forum.json"));
        for (const auto& t : forumContent.value_or(Json::object()).value("topics", Json::array()))
            if (std::to_string(t.at("id").get<long long>()) == id)
                return t.at("title");
        return "";
    }

    // What the app keeps in its settings file under `key`.
    Json setting(const std::string& key) {
        auto values = json::parseObject(readFile(configHome() / "tolvane" / "defaults.json"));
        return values ? values->value(key, Json()) : Json();
    }

    // The screenshot shows a page, not an empty pane: the right half of the
    // window, below the toolbar, holds text and more than a few colours.
    static bool pageShown(const std::string& png) {
        glib::Object<GdkTexture> texture(gdk_texture_new_from_filename(png.c_str(), nullptr));
        if (!texture)
            return false;
        const int width = gdk_texture_get_width(texture.get());
        const int height = gdk_texture_get_height(texture.get());
        const std::size_t stride = std::size_t(width) * 4;
        std::vector<guchar> pixels(stride * std::size_t(height));
        gdk_texture_download(texture.get(), pixels.data(), stride);
        std::set<std::uint32_t> colours;
        for (int row = height / 8; row < height * 5 / 8; ++row)
            for (int column = width / 2; column < width; ++column) {
                std::uint32_t pixel;
                std::memcpy(&pixel, &pixels[std::size_t(row) * stride + std::size_t(column) * 4],
                            4);
                colours.insert(pixel);
            }
        return colours.size() > 8;
    }

    // Whether the token is in the keyring once the app's write of it has
    // landed: the app writes to the keyring in the background.
    bool tokenStored(bool expected) {
        spinUntil([&] { return tokenFound() == expected; }, 10s);
        return tokenFound();
    }
    bool tokenFound() {
        return keychain_.lookup(secretService, tokenItem).status == SecretStatus::found;
    }

    std::unique_ptr<AppWatch> watch_;

private:
    TempFolder home_, siteState_;
    LibsecretStore keychain_;
    glib::Object<GDBusConnection> bus_;
    glib::Object<GSubprocess> site_, app_;
    pid_t adopted_ = 0;
    bool desktopStarted_ = false;
    int sitePort_ = 0;
};

TEST_F(EndToEnd, SignInSaveATopicAndSignOut) {
    signIn();
    EXPECT_TRUE(tokenStored(true));
    expectForumPageSignedIn();

    // The probe writes only into the artifacts folder, whatever a client of
    // the bus names.
    const auto screenshot = [&](const std::string& path) {
        watch_->activate("probe-screenshot", g_variant_new_string(path.c_str()));
        watch_->waitFor("the screenshot at " + path, [&](const Json& s) {
            return std::string_view(s.value("screenshot", "")).ends_with(path);
        });
        return watch_->state().value("screenshot", "");
    };
    for (const std::string& elsewhere :
         {(dataHome() / "elsewhere.png").string(), std::string(ARTIFACT_DIR) + "/../escaped.png"}) {
        EXPECT_EQ(screenshot(elsewhere), "refused: " + elsewhere);
        EXPECT_FALSE(fs::exists(elsewhere)) << elsewhere;
    }

    // The window as the member sees it, kept beside the test results.
    const std::string shot = std::string(ARTIFACT_DIR) + "/signed-in-window.png";
    ASSERT_EQ(screenshot(shot), shot);
    EXPECT_GT(fs::file_size(shot), 10000u);
    EXPECT_TRUE(pageShown(shot)) << "the page area of " << shot << " is blank";
    std::cout << "Window screenshot: " << shot << std::endl;
    RecordProperty("screenshot", shot);

    // A topic opened from Latest is saved, encrypted.
    click("latest");
    ASSERT_TRUE(watch_->waitFor("Latest in the forum pane", [](const Json& s) {
        const Json& pane = s["panes"]["forum"];
        return s.value("section", "") == "latest" &&
               pane.value("address", "") == forum("/latest") && !pane.value("loading", true);
    }));
    fs::create_directories(dataHome() / "Tolvane");
    FolderWatch files(dataHome() / "Tolvane", offlineFolder());
    runScript("forum", "document.querySelector('#main-outlet a[href*=\"/t/\"]').click(), true");
    const std::regex topicPath("/t/[^/]*[a-z][^/]*/([0-9]+)");
    std::string id;
    ASSERT_TRUE(watch_->waitFor("a topic in the forum pane", [&](const Json& s) {
        const std::string address = s["panes"]["forum"].value("address", "");
        std::smatch topic;
        if (std::regex_search(address, topic, topicPath))
            id = topic[1];
        return !id.empty();
    }));
    const fs::path saved = offlineFolder() / ("t-" + id);
    ASSERT_TRUE(spinUntil([&] { return fs::exists(saved); }, 90s))
        << "topic " << id << " not saved";
    const std::string title = topicTitle(id);
    ASSERT_FALSE(title.empty()) << id;
    const std::string stored = readFile(saved);
    EXPECT_GT(stored.size(), title.size());
    EXPECT_EQ(stored.find(title), std::string::npos) << "the saved topic is readable as it is";
    EXPECT_EQ(stored.find("\"post_stream\""), std::string::npos);

    // Signing out asks first, then leaves no token and blank pages.
    watch_->activate("probe-sign");
    ASSERT_TRUE(watch_->waitFor("the sign-out question", [](const Json& s) {
        return s.value("question", "") == "Sign out of Tolvane on this Mac?";
    }));
    std::map<std::string, std::size_t> before;
    for (const auto& [name, pane] : watch_->state()["panes"].items())
        before[name] = pane["visited"].size();
    watch_->activate("probe-answer", g_variant_new_boolean(TRUE));
    // Every pane is blanked; then Home shows the forum to a visitor.
    ASSERT_TRUE(watch_->waitFor("blank pages after signing out", [&](const Json& s) {
        if (s.value("accountLine", "") != "Not signed in" || s.value("section", "") != "home")
            return false;
        for (const auto& [name, pane] : s["panes"].items()) {
            const Json& visited = pane["visited"];
            bool blanked = false;
            for (std::size_t k = before[name]; k < visited.size(); ++k)
                blanked = blanked || visited[k] == "about:blank";
            const bool settled = name == "forum"
                                     ? pane.value("address", "").rfind(forum("/"), 0) == 0
                                     : pane.value("address", "") == "about:blank";
            if (!blanked || !settled || pane.value("loading", true))
                return false;
        }
        return true;
    }));
    const Json account =
        runScript("forum", "document.querySelector('header .account').textContent");
    EXPECT_EQ(account, Json("Not signed in"));
    EXPECT_FALSE(tokenStored(false));
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(offlineFolder()))
        if (entry.path().filename() != "format")
            left.push_back(entry.path().filename());
    EXPECT_THAT(left, ::testing::IsEmpty()) << "saved data outlived signing out";
}

// The forum's session cookie ends while the app is closed (the sample site's
// is a session cookie, and the cookie store is gone too): the next start
// still has the token, and the forum pane is signed in again with a ticket.
TEST_F(EndToEnd, AForumThatForgotTheMemberWhileTheAppWasClosedIsSignedInAgain) {
    signIn();
    restartApp([&] {
        std::error_code ignored;
        fs::remove(dataHome() / "Tolvane" / "cookies.sqlite", ignored);
    });
    waitSignedIn();
    expectForumPageSignedIn();
}

// A reply the site adds once the app has looked at the member's notifications
// becomes a desktop notification, and clicking it opens the reply in the
// forum pane. The app looks at once when the network comes back, so the test
// need not wait for its periodic look.
TEST_F(EndToEnd, ANewReplyBecomesADesktopNotificationThatOpensIt) {
    NotificationServer server;
    fs::create_directories(configHome() / "tolvane");
    FolderWatch settings(configHome(), configHome() / "tolvane");
    signIn();
    // The first look takes what is there as seen, without showing it.
    ASSERT_TRUE(spinUntil([&] { return setting("alerts.last") == Json(3); }, 90s))
        << "the first look at the notifications: " << setting("alerts.last");
    EXPECT_TRUE(server.shown.empty());

    siteControl("notify=now");
    watch_->activate("probe-network", g_variant_new_boolean(FALSE));
    ASSERT_TRUE(
        watch_->waitFor("offline", [](const Json& s) { return s.value("online", true) == false; }));
    watch_->activate("probe-network", g_variant_new_boolean(TRUE));
    ASSERT_TRUE(spinUntil([&] { return !server.shown.empty(); }, 90s)) << "no desktop notification";
    ASSERT_EQ(server.shown.size(), 1u);
    EXPECT_EQ(server.shown[0].summary, "ines replied to you");
    EXPECT_EQ(server.shown[0].body, "Week 3 practice set: tide tables");
    EXPECT_EQ(setting("alerts.last"), Json(1001));

    server.click(server.shown[0].id);
    ASSERT_TRUE(watch_->waitFor("the reply in the forum pane", [](const Json& s) {
        const Json& pane = s["panes"]["forum"];
        return s.value("section", "") == "activity" && s.value("shown", "") == "forum" &&
               pane.value("address", "") == forum("/t/102/46") && !pane.value("loading", true);
    }));
}

// A course saved while online, and the topics saved from Latest, are what the
// member has once the site is gone and the monitor says so.
TEST_F(EndToEnd, SavedCourseAndTopicsWithoutTheNetwork) {
    signIn();
    click("courses");
    ASSERT_TRUE(watch_->waitFor("the learning site in the courses pane", [](const Json& s) {
        const Json& pane = s["panes"]["courses"];
        return s.value("section", "") == "courses" &&
               pane.value("address", "").rfind("https://" + std::string(build::learnHost), 0) ==
                   0 &&
               !pane.value("loading", true);
    }));
    click("savedCourses");
    ASSERT_TRUE(waitForPage("saved",
                            "!!document.querySelector('a[href=\"tqoffline://do/save/alm-pt\"]')",
                            "a course to save"));
    runScript("saved",
              "document.querySelector('a[href=\"tqoffline://do/save/alm-pt\"]').click(), true");
    ASSERT_TRUE(waitForPage("saved", "document.body.innerText.includes('is saved on this Mac.')",
                            "the course saved"));
    EXPECT_GE(storedFiles("c-").size(), 4u) << "the course's index and items";

    // Topics of Latest are saved once the member is signed in.
    fs::create_directories(dataHome() / "Tolvane");
    FolderWatch files(dataHome() / "Tolvane", offlineFolder());
    ASSERT_TRUE(spinUntil([&] { return !storedFiles("t-").empty(); }, 90s)) << "no topic saved";
    const std::string title = topicTitle(storedFiles("t-").front().substr(2));
    ASSERT_FALSE(title.empty());

    click("latest");
    ASSERT_TRUE(watch_->waitFor("Latest in the forum pane", [](const Json& s) {
        const Json& pane = s["panes"]["forum"];
        return pane.value("address", "") == forum("/latest") && !pane.value("loading", true);
    }));
    siteControl("misbehave=offline");
    watch_->activate("probe-network", g_variant_new_boolean(FALSE));
    ASSERT_TRUE(watch_->waitFor("the saved topics in the forum pane", [](const Json& s) {
        return s.value("online", true) == false &&
               s["panes"]["forum"].value("address", "").rfind("tqoffline://home", 0) == 0;
    }));
    Json quoted = title;
    EXPECT_TRUE(waitForPage("forum", "document.body.innerText.includes(" + quoted.dump() + ")",
                            "the saved topic " + title));

    click("courses");
    ASSERT_TRUE(watch_->waitFor("Saved courses instead of Courses", [](const Json& s) {
        return s.value("section", "") == "savedCourses" && s.value("shown", "") == "saved";
    }));
    ASSERT_TRUE(waitForPage("saved",
                            "!!document.querySelector('a[href=\"tqoffline://course/alm-pt\"]')",
                            "the saved course"));
    runScript("saved",
              "document.querySelector('a[href=\"tqoffline://course/alm-pt\"]').click(), true");
    ASSERT_TRUE(waitForPage("saved", "!!document.querySelector('a[href$=\"/item/l-101\"]')",
                            "the lesson in the saved course"));
    runScript("saved", "document.querySelector('a[href$=\"/item/l-101\"]').click(), true");
    EXPECT_TRUE(waitForPage("saved",
                            "document.images.length > 0 && Array.from(document.images).every(i => "
                            "i.src.startsWith('data:image/') && i.complete && i.naturalWidth > 0)",
                            "the lesson's pictures from inside the page"));
}

// The member clicks Sign in, quits the app, and finishes in the browser: the
// desktop starts the app with the browser's reply, before the keyring has
// answered it.
TEST_F(EndToEnd, ASignInFinishedAfterTheAppQuitStartsItSignedIn) {
    holdTheBrowser();
    watch_->activate("probe-sign");
    const fs::path held = browserFolder() / "held";
    fs::create_directories(browserFolder());
    FolderWatch files(dataHome(), browserFolder());
    ASSERT_TRUE(spinUntil([&] { return fs::exists(held); }, 90s)) << "the browser was not opened";
    quitApp(); // the desktop starts it again with the reply
    finishInTheBrowser(readFile(held));
    adoptRunningApp();
    waitSignedIn();
    EXPECT_TRUE(tokenStored(true));
    EXPECT_EQ(watch_->state()["alerts"], Json::array());
    expectForumPageSignedIn();
}

// A forum page (or anything it embeds) clicks the site's logout link inside a
// same-origin frame by script, long after any click of the member's.
TEST_F(EndToEnd, AFramesScriptedClickOnLogoutSignsNobodyOut) {
    signIn();
    const std::string logout = "https://" + std::string(build::siteHost) + "/logout";
    runInForumUntil(
        "const f = document.createElement('iframe');"
        "document.body.appendChild(f);"
        "const a = f.contentDocument.createElement('a');"
        "a.href = '" +
            logout +
            "'; a.textContent = 'Log out';"
            "f.contentDocument.body.appendChild(a);"
            "setTimeout(() => { a.click();"
            "  setTimeout(() => { document.title = 'frame test done'; }, 1500); }, 2500);"
            "return true;",
        "frame test done");
    EXPECT_EQ(watch_->state().value("accountLine", ""), demoMember);
    EXPECT_EQ(watch_->state().value("question", ""), "");
    EXPECT_TRUE(tokenStored(true));
    expectForumPageSignedIn();
}

// A forum page inserts frames with the saved-courses pages' command addresses.
TEST_F(EndToEnd, AFrameOfTheCourseCommandsAsksNothingAndDoesNothing) {
    signIn();
    runInForumUntil("for (const command of ['remove/c1', 'update/alm-pt', 'refresh/all']) {"
                    "  const f = document.createElement('iframe');"
                    "  f.src = 'tqoffline://do/' + command;"
                    "  document.body.appendChild(f); }"
                    "setTimeout(() => { document.title = 'command frames done'; }, 1500);"
                    "return true;",
                    "command frames done");
    EXPECT_EQ(watch_->state().value("question", ""), "");
    EXPECT_EQ(watch_->state()["alerts"], Json::array());
    EXPECT_TRUE(storedFiles("c-").empty()) << "a course was saved";
}

} // namespace
} // namespace tolvane::testing
