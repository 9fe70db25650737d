// The real app on the sample site, as a member uses it: a sample build of the
// app and the site run as processes of their own in the test's D-Bus session
// and X display, the member's browser is a stand-in program reached through
// the desktop's URL handlers, and the app is watched through its probe.
#pragma once
#include "app_session.hpp"
#include "platform/linux/libsecret_store.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::testing {

inline constexpr const char* demoMember = "Signed in as Dana Demo";

std::string readFile(const std::filesystem::path& file);
void writeFile(const std::filesystem::path& file, const std::string& text);
bool anyStartsWith(const Json& list, const std::string& prefix);
std::string forum(const std::string& path);

// Wakes the waits of the test when anything changes in a folder or in the
// folder inside it that the app may delete and make again.
class FolderWatch {
public:
    FolderWatch(const std::filesystem::path& outer, const std::filesystem::path& inner)
        : inner_(inner) {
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
    std::filesystem::path inner_;
    glib::Object<GFileMonitor> outer_, innerMonitor_;
};

// The app, the site and the member's browser, each in a process of its own,
// started signed out; the app is watched and driven through its probe.
class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::filesystem::path dataHome() const { return home_.path / "data"; }
    std::filesystem::path configHome() const { return home_.path / "config"; }
    std::filesystem::path offlineFolder() const { return dataHome() / "Tolvane" / "offline"; }
    std::filesystem::path cacheHome() const { return home_.path / "cache"; }
    std::filesystem::path stateHome() const { return home_.path / "state"; }
    // What the app wrote to standard error, its debug log included, over every start.
    std::filesystem::path appLog() const { return stateHome() / "app-stderr.log"; }
    // The test's own folders: the member's home and the site's state.
    std::filesystem::path homeFolder() const { return home_.path; }
    std::filesystem::path siteFolder() const { return siteState_.path; }
    // The app's TMPDIR.
    std::filesystem::path tempFolder() const { return home_.path / "tmp"; }

    // The browser and the tolvane: handler, as the desktop finds them.
    void installDesktopHandlers();

    // The site's first line says where it listens, once it does. Nothing
    // arrives for the member by itself: a test asks for each notification.
    void startSite();

    // The environment of the app, and of the browser the app starts.
    glib::Object<GSubprocessLauncher> appLauncher();

    void startApp();

    // Quits the app; the next one is started by the desktop, not this test.
    void quitApp();

    bool appOnTheBus();

    // An app the desktop started (not this test): found by its name on the
    // bus, once it has taken it. Stopped at the end of the test, whatever the
    // test found, since it holds the test's output open.
    void adoptRunningApp();
    void stopAdopted();

    // The member's browser keeps the app-connect page open instead of finishing.
    std::filesystem::path browserFolder() const { return dataHome() / "stand-in-browser"; }
    void holdTheBrowser() { writeFile(browserFolder() / "hold", ""); }

    // The member finishes in the browser what they started in the app.
    void finishInTheBrowser(const std::string& address);

    // Runs `script`, a function body, in the forum page, which sets the page's
    // title to `done` once it has run its course; the window's title shows when.
    void runInForumUntil(const std::string& script, const std::string& done);

    // Quits the app, does `whileClosed`, and starts the app again.
    void restartApp(const std::function<void()>& whileClosed);

    static void stop(glib::Object<GSubprocess>& process);

    // The sidebar's sign button, then the browser's part: the account line
    // names the demo member and the forum pane went through a ticket to the
    // forum.
    void signIn();
    void waitSignedIn();

    // The forum's own page knows the member: the ticket set its cookie.
    void expectForumPageSignedIn();

    void click(const char* section);

    // Runs a script in a pane's page; its result.
    Json runScript(const char* pane, const std::string& script);

    // Runs `check` in a pane's page after each load until it gives true.
    bool waitForPage(const char* pane, const std::string& check, const std::string& what,
                     std::chrono::seconds limit = std::chrono::seconds(90));

    // The site's control address, through its plain loopback origin:
    // "misbehave=offline", "notify=now".
    void siteControl(const std::string& query);
    // The hosts anything asked the site's proxy for since it started or was
    // last told to forget ("host:port" for a tunnel, "scheme://host" for a request).
    std::vector<std::string> askedHosts();

    // Saves the course `id` from the saved-courses page, after the courses
    // pane has shown the learning site, and waits until it is saved.
    void saveCourse(const std::string& id);
    // Waits until the topic `id` is in the offline store.
    bool topicSaved(const std::string& id);
    // The network goes: the site stops answering and the app is told.
    void goOffline();
    // A keyring item of the app, as stored.
    std::optional<std::string> keyringItem(const char* name);

    std::vector<std::string> storedFiles(const std::string& prefix);
    std::string topicTitle(const std::string& id);

    // What the app keeps in its settings file under `key`.
    Json setting(const std::string& key);

    // The screenshot shows a page, not an empty pane: the right half of the
    // window, below the toolbar, holds text and more than a few colours.
    static bool pageShown(const std::string& png);

    // Whether the token is in the keyring once the app's write of it has
    // landed: the app writes to the keyring in the background.
    bool tokenStored(bool expected);
    bool tokenFound();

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

} // namespace tolvane::testing
