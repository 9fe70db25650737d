// The end-to-end fixture: starting, driving and stopping the app, the site and the browser.
#include "end_to_end_fixture.hpp"
#include "build_settings.hpp"

#include <gdk/gdk.h>
#include <gmock/gmock.h>
#include <libsoup/soup.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <set>
#include <sstream>

namespace tolvane::testing {

namespace {

using namespace std::chrono_literals;
using ::testing::StartsWith;
namespace fs = std::filesystem;

// The keyring entry that makes the app signed in: SetUp() removes it, and tokenFound() looks for
// it.
constexpr const char* secretService = "org.tolvane.mac";
constexpr const char* tokenItem = "site-session";

} // namespace

// A file that cannot be opened reads as empty text, so callers cannot tell a missing file from an
// empty one.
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

// rfind() from position 0 compares the start of the text only. Entries that are not strings are
// passed over.
bool anyStartsWith(const Json& list, const std::string& prefix) {
    for (const auto& entry : list)
        if (entry.is_string() && entry.get<std::string>().rfind(prefix, 0) == 0)
            return true;
    return false;
}

std::string forum(const std::string& path) {
    return "https://" + std::string(build::forumHost) + path;
}

// The order matters: the old token goes before the app can read it, the site runs before the app
// asks it anything, and the watch exists before the app takes its name on the bus.
void EndToEnd::SetUp() {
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

// The site goes last, so that it still answers while the apps close. stop() accepts a process that
// was never started, as after a SetUp() that ended early.
void EndToEnd::TearDown() {
    stopAdopted();
    stop(app_);
    watch_.reset();
    stop(site_);
}

void EndToEnd::installDesktopHandlers() {
    // Written at build time for the programs' paths, quoted as a launcher
    // entry needs (the build folder may hold spaces or quotes).
    const auto apps = dataHome() / "applications";
    for (const char* entry : {"e2e-browser.desktop", "org.tolvane.mac.desktop"})
        writeFile(apps / entry, readFile(fs::path(DESKTOP_ENTRIES) / entry));
    // The desktop looks up a scheme's program here: web links go to one entry and tolvane:
    // addresses to the app's own, which is how a finished sign-in starts an app.
    writeFile(home_.path / "config" / "mimeapps.list",
              "[Default Applications]\nx-scheme-handler/http=e2e-browser.desktop\n"
              "x-scheme-handler/https=e2e-browser.desktop\n"
              "x-scheme-handler/tolvane=org.tolvane.mac.desktop\n");
}

void EndToEnd::startSite() {
    glib::ErrorSlot error;
    // With port 0 the site picks its port itself, so the number has to be read from the first line
    // it prints.
    site_.reset(g_subprocess_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE, error.receive(),
                                 TOLVANE_SAMPLE_SITE_BIN, "--port", "0", "--state",
                                 (siteState_.path).c_str(), "--notify-after", "86400", nullptr));
    ASSERT_TRUE(site_) << error.message();
    glib::Object<GDataInputStream> out(
        g_data_input_stream_new(g_subprocess_get_stdout_pipe(site_.get())));
    // Blocks until the line is there. If the site ends without printing one, the result is null,
    // and `error` may be empty then.
    glib::Owned<char> line(
        g_data_input_stream_read_line(out.get(), nullptr, nullptr, error.receive()));
    ASSERT_TRUE(line) << "the sample site did not start";
    ASSERT_THAT(line.get(), StartsWith("Sample site on 127.0.0.1:"));
    sitePort_ = std::atoi(line.get() + std::string("Sample site on 127.0.0.1:").size());
}

// Used for the app and for the browser alike. What the browser starts inherits this environment,
// so an app launched through it uses the same folders, site state and probe as one from
// startApp().
glib::Object<GSubprocessLauncher> EndToEnd::appLauncher() {
    glib::Object<GSubprocessLauncher> launcher(g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE));
    const std::pair<const char*, std::string> environment[] = {
        {"TOLVANE_TEST_PROBE", "1"},
        {"TOLVANE_TEST_PROBE_ARTIFACTS", ARTIFACT_DIR},
        {"TOLVANE_SAMPLE_SITE_STATE", siteState_.path.string()},
        {"XDG_DATA_HOME", dataHome().string()},
        {"XDG_CONFIG_HOME", configHome().string()},
        {"XDG_CACHE_HOME", cacheHome().string()},
        {"XDG_STATE_HOME", stateHome().string()},
        {"TMPDIR", tempFolder().string()},
        {"GNOTIFICATION_BACKEND", "freedesktop"},
        {"NO_AT_BRIDGE", "1"},
        {"GTK_A11Y", "none"},
        // The app's own failure log, as a member would send it with a bug
        // report: kept in the app's state folder, where the secret scan looks.
        {"G_MESSAGES_DEBUG", "Tolvane"},
    };
    for (const auto& [name, value] : environment)
        g_subprocess_launcher_setenv(launcher.get(), name, value.c_str(), TRUE);
    fs::create_directories(stateHome());
    // Appended to, since a test may start several processes that share this log. The launcher
    // takes over the descriptor and closes it; if the file cannot be opened, the process keeps
    // this one's stderr.
    const int log = ::open(appLog().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (log >= 0)
        g_subprocess_launcher_take_stderr_fd(launcher.get(), log);
    return launcher;
}

// Returns as soon as the process is spawned. Callers wait on `watch_` for the state they need.
void EndToEnd::startApp() {
    fs::create_directories(ARTIFACT_DIR); // the only folder the probe writes to
    fs::create_directories(tempFolder());
    auto launcher = appLauncher();
    glib::ErrorSlot error;
    app_.reset(g_subprocess_launcher_spawn(launcher.get(), error.receive(), TOLVANE_APP, nullptr));
    ASSERT_TRUE(app_) << error.message();
}

void EndToEnd::quitApp() {
    stop(app_);
    // The old watch would keep the closed app's last state, and a later waitFor() could be met by
    // it. The new one starts empty.
    watch_ = std::make_unique<AppWatch>(bus_.get());
}

// Asks the bus itself, not the app, so it works with an app that is busy. A call that fails counts
// as no app.
bool EndToEnd::appOnTheBus() {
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

void EndToEnd::adoptRunningApp() {
    // Set before the wait, so that stopAdopted() looks for the app again if this fails.
    desktopStarted_ = true;
    ASSERT_TRUE(spinUntil([&] { return appOnTheBus(); }, 90s)) << "no app on the bus";
    // The desktop started this app, so there is no GSubprocess for it; the bus knows the process
    // behind the name.
    GVariant* reply = g_dbus_connection_call_sync(
        bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetConnectionUnixProcessID", g_variant_new("(s)", AppWatch::name), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, nullptr);
    ASSERT_TRUE(reply) << "no app on the bus";
    guint32 pid = 0;
    g_variant_get(reply, "(u)", &pid);
    g_variant_unref(reply);
    adopted_ = pid_t(pid);
}

void EndToEnd::stopAdopted() {
    // A test may have ended after the browser started an app but before adopting it. Left running,
    // that app would hold the name into the next test.
    if (desktopStarted_ && adopted_ <= 0 && appOnTheBus())
        adoptRunningApp();
    // This check also guards the kill: a pid of 0 would signal this process's own group, and -1
    // every process it may signal.
    if (adopted_ <= 0)
        return;
    ::kill(adopted_, SIGTERM);
    // Not this process's child: gone once its name has left the bus.
    spinUntil([&] { return !appOnTheBus(); }, 30s);
    adopted_ = 0;
}

void EndToEnd::finishInTheBrowser(const std::string& address) {
    desktopStarted_ = true; // the browser hands the reply to a new app
    // While this file exists the browser only writes the address down. It must be gone before the
    // browser starts.
    fs::remove(browserFolder() / "hold");
    auto launcher = appLauncher();
    glib::ErrorSlot error;
    glib::Object<GSubprocess> browser(g_subprocess_launcher_spawn(
        launcher.get(), error.receive(), STAND_IN_BROWSER, address.c_str(), nullptr));
    ASSERT_TRUE(browser) << error.message();
    // Success means that the browser has passed the reply on, not that the new app is up:
    // adoptRunningApp() waits for that.
    ASSERT_TRUE(g_subprocess_wait_check(browser.get(), nullptr, error.receive()))
        << "the browser could not finish the sign-in: " << error.message();
}

void EndToEnd::runInForumUntil(const std::string& script, const std::string& done) {
    // The probe evaluates an expression: the statements run in a function.
    ASSERT_EQ(runScript("forum", "(() => {" + script + "})()"), Json(true))
        << watch_->state().value("scriptResult", "");
    ASSERT_TRUE(watch_->waitFor("the page's script to finish",
                                [&](const Json& s) { return s.value("title", "") == done; }));
}

// `whileClosed` runs when the old process has ended and the new one has not begun, so it can
// change the app's files without the app writing over them.
void EndToEnd::restartApp(const std::function<void()>& whileClosed) {
    stop(app_);
    whileClosed();
    watch_ = std::make_unique<AppWatch>(bus_.get());
    startApp();
}

void EndToEnd::stop(glib::Object<GSubprocess>& process) {
    if (!process)
        return;
    g_subprocess_send_signal(process.get(), SIGTERM);
    // Waits without a limit and without spinning the loop. The reset afterwards makes a second
    // stop() do nothing.
    g_subprocess_wait(process.get(), nullptr, nullptr);
    process.reset();
}

void EndToEnd::signIn() {
    watch_->activate("probe-sign");
    waitSignedIn();
}

void EndToEnd::waitSignedIn() {
    ASSERT_TRUE(watch_->waitFor("the demo member signed in", [](const Json& s) {
        return s.value("accountLine", "") == demoMember;
    }));
    // The account line can change before the forum pane has its own session. The pane must have
    // passed the ticket address, be back on the forum and have finished loading; a missing
    // "loading" counts as still loading.
    ASSERT_TRUE(watch_->waitFor("the forum pane signed in through a ticket", [](const Json& s) {
        const Json& pane = s["panes"]["forum"];
        return anyStartsWith(pane["visited"],
                             "https://" + std::string(build::siteHost) + "/login/app?ticket=") &&
               pane.value("address", "").rfind(forum("/"), 0) == 0 && !pane.value("loading", true);
    }));
}

void EndToEnd::expectForumPageSignedIn() {
    // Asks the page, not the app's state, so it shows that the forum itself knows the member. The
    // name may be followed by other text.
    const Json account =
        runScript("forum", "document.querySelector('header .account').textContent");
    EXPECT_TRUE(account.is_string() && account.get<std::string>().rfind("Dana Demo", 0) == 0)
        << account.dump();
}

void EndToEnd::click(const char* section) {
    watch_->activate("probe-click", g_variant_new_string(section));
}

Json EndToEnd::runScript(const char* pane, const std::string& script) {
    // Activating does not wait, and the state may still hold an earlier script's result. The count
    // tells them apart: if it was 4, the result is there once it is 5 or more. Scripts must
    // therefore run one at a time.
    const int before = watch_->state().value("scripts", 0);
    watch_->activate("probe-script", g_variant_new("(ss)", pane, script.c_str()));
    if (!watch_->waitFor("the result of " + script,
                         [&](const Json& s) { return s.value("scripts", 0) > before; }))
        return {};
    // Null when the result is not JSON, as it is when the wait above fails; only the latter
    // records a failure.
    return json::parse(watch_->state().value("scriptResult", "")).value_or(Json());
}

bool EndToEnd::waitForPage(const char* pane, const std::string& check, const std::string& what,
                           std::chrono::seconds limit) {
    // The check runs once for each finished load: if it was false at load 3, it is not run again
    // until the count changes. Starting at -1 lets a page that is already there be checked, even
    // at a count of 0.
    int seen = -1;
    const bool ok = spinUntil(
        [&] {
            const Json& state = watch_->state()["panes"][pane];
            const int loads = state.value("loads", 0);
            if (loads == seen || state.value("loading", true))
                return false;
            // Noted before the script runs, because runScript() spins the loop and the state that
            // `state` refers to may be replaced meanwhile. A load that finishes during the script
            // changes the count and is checked in turn.
            seen = loads;
            return runScript(pane, check) == Json(true);
        },
        limit);
    if (!ok)
        ADD_FAILURE() << "Waited for " << what << " in the " << pane
                      << " pane; the app's state: " << watch_->state().dump(2);
    return ok;
}

// `query` goes into the address as it is, so it must come already encoded, as "misbehave=offline"
// does.
void EndToEnd::siteControl(const std::string& query) {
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

// Reads with GET the address that siteControl() posts to. A failed request records a failure and
// gives an empty list; an answer without a usable "asked" list gives an empty one silently.
std::vector<std::string> EndToEnd::askedHosts() {
    glib::Object<SoupSession> session(soup_session_new());
    const std::string address = "http://127.0.0.1:" + std::to_string(sitePort_) + "/_control";
    glib::Object<SoupMessage> message(soup_message_new("GET", address.c_str()));
    glib::ErrorSlot error;
    glib::Bytes body(
        soup_session_send_and_read(session.get(), message.get(), nullptr, error.receive()));
    EXPECT_TRUE(body) << error.message();
    std::vector<std::string> hosts;
    if (!body)
        return hosts;
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(body.get(), &size));
    const auto answer = json::parseObject(std::string_view(data, size));
    // `asked` points into `answer`, which must stay alive through the loop.
    if (const Json* asked = answer ? json::arrayOfStrings(*answer, "asked") : nullptr)
        for (const auto& host : *asked)
            hosts.push_back(host.get<std::string>());
    return hosts;
}

void EndToEnd::saveCourse(const std::string& id) {
    click("courses");
    // Lets the courses pane finish loading the learning site before the window turns to the saved
    // courses.
    ASSERT_TRUE(watch_->waitFor("the learning site in the courses pane", [](const Json& s) {
        const Json& pane = s["panes"]["courses"];
        return s.value("section", "") == "courses" &&
               pane.value("address", "").rfind("https://" + std::string(build::learnHost), 0) ==
                   0 &&
               !pane.value("loading", true);
    }));
    click("savedCourses");
    // Double quotes inside, because the selector is placed in a single-quoted string of the
    // script.
    const std::string link = "a[href=\"tqoffline://do/save/" + id + "\"]";
    ASSERT_TRUE(waitForPage("saved", "!!document.querySelector('" + link + "')",
                            "the course " + id + " to save"));
    // The ", true" makes the script's value true and not the undefined that click() returns. The
    // page that follows is judged by the wait below.
    runScript("saved", "document.querySelector('" + link + "').click(), true");
    ASSERT_TRUE(waitForPage("saved",
                            "document.body.innerText.includes('is saved on this computer.')",
                            "the course " + id + " saved"));
}

bool EndToEnd::topicSaved(const std::string& id) {
    // Made in advance, so that the folder exists when the watch on it is set up.
    fs::create_directories(dataHome() / "Tolvane");
    FolderWatch files(dataHome() / "Tolvane", offlineFolder());
    return spinUntil(
        [&] {
            // The whole rest of the name is compared: "t-42" is topic 42 and does not answer for
            // topic 4.
            for (const auto& name : storedFiles("t-"))
                if (name.substr(2) == id)
                    return true;
            return false;
        },
        90s);
}

// Both ends are cut: the site is told to act offline, and the app is told that it has no network.
// A state without "online" does not count as offline.
void EndToEnd::goOffline() {
    siteControl("misbehave=offline");
    watch_->activate("probe-network", g_variant_new_boolean(FALSE));
    ASSERT_TRUE(watch_->waitFor("the app offline",
                                [](const Json& s) { return s.value("online", true) == false; }));
}

std::optional<std::string> EndToEnd::keyringItem(const char* name) {
    auto found = keychain_.lookup(secretService, name);
    // A keyring that cannot answer gives the same empty result as an item that is not there.
    if (found.status != SecretStatus::found || !found.value)
        return std::nullopt;
    return std::string(found.value->begin(), found.value->end());
}

std::vector<std::string> EndToEnd::storedFiles(const std::string& prefix) {
    std::vector<std::string> names;
    std::error_code ec;
    // With `ec`, a folder that does not exist yet gives no names and does not throw. The names
    // come in no particular order.
    for (const auto& entry : fs::directory_iterator(offlineFolder(), ec))
        if (entry.path().filename().string().rfind(prefix, 0) == 0)
            names.push_back(entry.path().filename());
    return names;
}

// The title comes from the content the sample site is built on, where ids are numbers, so they are
// compared as text. An unknown id gives an empty title.
std::string EndToEnd::topicTitle(const std::string& id) {
    auto forumContent = json::parseObject(readFile(TOLVANE_SAMPLE_CONTENT "/forum.json"));
    for (const auto& t : forumContent.value_or(Json::object()).value("topics", Json::array()))
        if (std::to_string(t.at("id").get<long long>()) == id)
            return t.at("title");
    return "";
}

// Read from disk on each call. Null stands for a missing file, text that is no object and an
// absent key alike.
Json EndToEnd::setting(const std::string& key) {
    auto values = json::parseObject(readFile(configHome() / "tolvane" / "defaults.json"));
    return values ? values->value(key, Json()) : Json();
}

bool EndToEnd::pageShown(const std::string& png) {
    glib::Object<GdkTexture> texture(gdk_texture_new_from_filename(png.c_str(), nullptr));
    if (!texture)
        return false;
    const int width = gdk_texture_get_width(texture.get());
    const int height = gdk_texture_get_height(texture.get());
    // gdk_texture_download() writes four bytes for each pixel, with no padding between rows at
    // this stride.
    const std::size_t stride = std::size_t(width) * 4;
    std::vector<guchar> pixels(stride * std::size_t(height));
    gdk_texture_download(texture.get(), pixels.data(), stride);
    std::set<std::uint32_t> colours;
    // Looks only at the right half, from an eighth to five eighths of the height: in a picture of
    // 1200 by 800, columns 600 to 1199 and rows 100 to 499.
    for (int row = height / 8; row < height * 5 / 8; ++row)
        for (int column = width / 2; column < width; ++column) {
            std::uint32_t pixel;
            std::memcpy(&pixel, &pixels[std::size_t(row) * stride + std::size_t(column) * 4], 4);
            colours.insert(pixel);
        }
    // An empty pane has very few colours, while drawn text brings many through its smoothed edges.
    // Nine different ones are enough.
    return colours.size() > 8;
}

// Returns what is stored, not whether it was as expected: after tokenStored(false), false means
// that the token is gone. The wait allows for an app that is still writing to the keyring.
bool EndToEnd::tokenStored(bool expected) {
    spinUntil([&] { return tokenFound() == expected; }, 10s);
    return tokenFound();
}

// A lookup that fails counts as no token.
bool EndToEnd::tokenFound() {
    return keychain_.lookup(secretService, tokenItem).status == SecretStatus::found;
}

} // namespace tolvane::testing
