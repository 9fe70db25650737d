#include "fakes/temp_folder.hpp"
#include "gui_support.hpp"
#include "platform/linux/glib_event_loop.hpp"
#include "platform/linux/web_pane.hpp"
#include "support/task.hpp"

#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tolvane {
namespace {

using namespace std::chrono_literals;
using testing::spinUntil;

// Two host names for one local server: 127.0.0.1 is "the app's", localhost is
// "outside".
class PageServer {
public:
    PageServer() : server_(soup_server_new(nullptr, nullptr)) {
        soup_server_add_handler(server_.get(), nullptr, &PageServer::handle, this, nullptr);
        EXPECT_TRUE(
            soup_server_listen_local(server_.get(), 0, SOUP_SERVER_LISTEN_IPV4_ONLY, nullptr));
        GSList* uris = soup_server_get_uris(server_.get());
        port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
        g_slist_free_full(uris, GDestroyNotify(g_uri_unref));
    }
    ~PageServer() {
        for (auto* m : paused_)
            g_object_unref(m);
        soup_server_disconnect(server_.get());
    }
    std::string url(const std::string& path, const std::string& host = "127.0.0.1") const {
        return "http://" + host + ":" + std::to_string(port_) + path;
    }
    std::map<std::string, std::string> pages; // path -> HTML
    std::vector<std::string> requested;

private:
    static void handle(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*,
                       gpointer data) {
        auto* self = static_cast<PageServer*>(data);
        self->requested.push_back(path);
        if (std::string(path) == "/silent") {
            soup_server_message_pause(message);
            self->paused_.push_back(SOUP_SERVER_MESSAGE(g_object_ref(message)));
            return;
        }
        if (std::string(path) == "/redirect") {
            soup_server_message_set_redirect(message, 302, "/landing");
            return;
        }
        if (std::string(path) == "/file.bin") {
            static const char body[] = "\x01\x02payload";
            soup_message_headers_append(soup_server_message_get_response_headers(message),
                                        "Content-Disposition",
                                        "attachment; filename=\"../report.bin\"");
            soup_server_message_set_response(message, "application/octet-stream",
                                             SOUP_MEMORY_STATIC, body, sizeof body - 1);
            soup_server_message_set_status(message, 200, nullptr);
            return;
        }
        auto page = self->pages.find(path);
        const std::string html =
            page == self->pages.end() ? "<p>" + std::string(path) : page->second;
        soup_server_message_set_response(message, "text/html", SOUP_MEMORY_COPY, html.data(),
                                         html.size());
        soup_server_message_set_status(message, 200, nullptr);
    }
    glib::Object<SoupServer> server_;
    std::vector<SoupServerMessage*> paused_;
    int port_ = 0;
};

// Records every event; refuses main-frame responses from "localhost" and
// counts them as handed to the browser, as the controller's frame rule does.
struct Recorder : WebViewDelegate {
    std::vector<NavigationAction> actions;
    std::vector<NewWindowRequest> newWindows;
    std::vector<LoadFailure> failures;
    std::vector<std::string> toBrowser, alerts;
    std::vector<std::string> addresses; // as each address change told it
    int finished = 0;

    NavigationDecision decideNavigation(WebView&, const NavigationAction& a) override {
        actions.push_back(a);
        const bool outside = a.address && a.address->find("//localhost:") != std::string::npos;
        if (outside && a.stage == NavigationStage::response && a.frame == NavigationFrame::main) {
            toBrowser.push_back(*a.address);
            return NavigationDecision::cancel;
        }
        return NavigationDecision::allow;
    }
    void newWindowRequested(WebView&, const NewWindowRequest& r) override {
        newWindows.push_back(r);
    }
    void loadFinished(WebView&) override { ++finished; }
    void loadFailed(WebView&, const LoadFailure& f) override { failures.push_back(f); }
    void titleChanged(WebView&) override {}
    void addressChanged(WebView& view) override {
        addresses.push_back(view.address().value_or(""));
    }
    void scriptAlert(WebView&, std::string m, std::function<void()> done) override {
        alerts.push_back(m);
        done();
    }
    void scriptConfirm(WebView&, std::string m, std::function<void(bool)> reply) override {
        alerts.push_back(m);
        reply(true);
    }
    void fileChooser(WebView&, const FileChooserRequest&,
                     std::function<void(std::optional<std::vector<std::string>>)> reply) override {
        reply(std::nullopt);
    }
    std::vector<NavigationAction> at(const std::string& path, NavigationStage stage) const {
        std::vector<NavigationAction> out;
        for (const auto& a : actions)
            if (a.stage == stage && a.address && a.address->ends_with(path))
                out.push_back(a);
        return out;
    }
};

class WebPaneTest : public ::testing::Test {
protected:
    WebPaneTest() {
        testing::startGtk();
        pane.setDelegate(recorder);
        window = gtk_window_new();
        gtk_window_set_child(GTK_WINDOW(window), pane.widget());
        gtk_window_present(GTK_WINDOW(window));
    }
    ~WebPaneTest() override { gtk_window_destroy(GTK_WINDOW(window)); }

    bool load(const std::string& url) {
        const int before = recorder->finished;
        const auto failed = recorder->failures.size();
        pane.load(url);
        // WebKit also reports a failed load as finished, after the failure.
        return spinUntil([&] { return recorder->finished > before; }) &&
               recorder->failures.size() == failed;
    }
    Json script(const std::string& body) {
        std::optional<Json> out;
        spawn(loop, [](WebPane& p, std::string b, std::optional<Json>& o) -> Task<void> {
            o = co_await p.runScript(std::move(b));
        }(pane, body, out));
        spinUntil([&] { return out.has_value(); });
        return out.value_or(Json("<no answer>"));
    }

    GlibEventLoop loop;
    PageServer server;
    WebSession session{std::nullopt, {}};
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    WebPane pane{
        session, {"TolvaneTest/1", "document.documentElement.dataset.injected = 'yes'"}, 2s};
    GtkWidget* window = nullptr;
};

TEST_F(WebPaneTest, AClickedLinkArrivesAsALinkActivationWithAGesture) {
    server.pages["/start"] = "<a id=go href=\"/next\">next</a>";
    ASSERT_TRUE(load(server.url("/start")));
    EXPECT_EQ(script("return document.documentElement.dataset.injected"), "yes");
    script("document.getElementById('go').click()");
    ASSERT_TRUE(
        spinUntil([&] { return pane.address() == server.url("/next") && !pane.isLoading(); }));
    auto clicks = recorder->at("/next", NavigationStage::navigation);
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_TRUE(clicks[0].linkActivated);
    EXPECT_TRUE(clicks[0].userGesture);
    EXPECT_FALSE(clicks[0].redirect);
}

// WebKit tells the gesture only at the navigation stage, and never whether
// the app asked for a load; the controller's frame rule needs both at the
// response stage too, and for each hop of a redirect.
TEST_F(WebPaneTest, EachStageKnowsWhetherTheMemberOrTheAppStartedTheNavigation) {
    // The app's own load, redirected.
    ASSERT_TRUE(load(server.url("/redirect")));
    ASSERT_EQ(pane.address(), server.url("/landing"));
    for (const auto& [path, stage] : {std::pair{"/redirect", NavigationStage::navigation},
                                      std::pair{"/landing", NavigationStage::navigation},
                                      std::pair{"/landing", NavigationStage::response}}) {
        auto seen = recorder->at(path, stage);
        ASSERT_EQ(seen.size(), 1u) << path;
        EXPECT_TRUE(seen[0].appLoad) << path;
        EXPECT_FALSE(seen[0].userGesture) << path;
    }

    // A page's timer: neither the member nor the app.
    server.pages["/timer"] = "<a id=go href=\"/clicked\">go</a><script>setTimeout(() => { "
                             "location = '/later' }, 1200)</script>";
    ASSERT_TRUE(load(server.url("/timer")));
    ASSERT_TRUE(
        spinUntil([&] { return pane.address() == server.url("/later") && !pane.isLoading(); }));
    for (auto stage : {NavigationStage::navigation, NavigationStage::response}) {
        auto seen = recorder->at("/later", stage);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_FALSE(seen[0].appLoad);
        EXPECT_FALSE(seen[0].userGesture);
    }

    // A click with a gesture (a script run by the app counts as one), at both stages.
    server.pages["/later"] = "<a id=go href=\"/clicked\">go</a>";
    ASSERT_TRUE(load(server.url("/later")));
    script("document.getElementById('go').click()");
    ASSERT_TRUE(
        spinUntil([&] { return pane.address() == server.url("/clicked") && !pane.isLoading(); }));
    for (auto stage : {NavigationStage::navigation, NavigationStage::response}) {
        auto seen = recorder->at("/clicked", stage);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_TRUE(seen[0].userGesture);
        EXPECT_FALSE(seen[0].appLoad);
    }
}

// Sign-out blanks a pane and at once loads another page in it. WebKit then
// puts the old page's address back for a moment when it drops the blank
// load; that must not reach the controller as the old page opened again.
TEST_F(WebPaneTest, ALoadReplacedAtOnceNeverReportsTheOldPageAgain) {
    ASSERT_TRUE(load(server.url("/t/old/101")));
    recorder->addresses.clear();
    pane.load("about:blank");
    pane.load(server.url("/home"));
    ASSERT_TRUE(spinUntil([&] {
        return pane.address() == server.url("/home") && !pane.isLoading() &&
               !recorder->addresses.empty() && recorder->addresses.back() == server.url("/home");
    }));
    for (const auto& address : recorder->addresses)
        EXPECT_NE(address, server.url("/t/old/101"));

    // A page of its own that goes back to the old address is still told.
    recorder->addresses.clear();
    ASSERT_TRUE(load(server.url("/t/old/101")));
    EXPECT_EQ(recorder->addresses.back(), server.url("/t/old/101"));
}

TEST_F(WebPaneTest, AnOutsideIframeLoadsAsASubframe) {
    server.pages["/outer"] = "<iframe src=\"" + server.url("/embed", "localhost") + "\"></iframe>";
    ASSERT_TRUE(load(server.url("/outer")));
    auto responses = recorder->at("/embed", NavigationStage::response);
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].frame, NavigationFrame::sub);
    EXPECT_TRUE(recorder->toBrowser.empty());
}

TEST_F(WebPaneTest, ATimerNavigationRefusedAtTheResponseStageGoesToTheBrowserOnceAndThePageStays) {
    server.pages["/timer"] = "<script>setTimeout(() => { location = '" +
                             server.url("/away", "localhost") + "' }, 1200)</script>";
    ASSERT_TRUE(load(server.url("/timer")));
    ASSERT_TRUE(spinUntil([&] { return !recorder->failures.empty(); }));
    auto navigation = recorder->at("/away", NavigationStage::navigation);
    ASSERT_EQ(navigation.size(), 1u);
    EXPECT_FALSE(navigation[0].linkActivated);
    EXPECT_FALSE(navigation[0].userGesture);
    EXPECT_EQ(recorder->toBrowser, std::vector<std::string>{server.url("/away", "localhost")});
    EXPECT_EQ(recorder->failures[0].kind, LoadFailureKind::other); // a policy stop
    EXPECT_EQ(pane.address(), server.url("/timer"));
}

TEST_F(WebPaneTest, ADownloadStillDownloadsIntoTheDownloadFolder) {
    std::optional<std::string> file;
    session.onDownloadFinished = [&](const std::string& f) { file = f; };
    server.pages["/dl"] = "<a id=go href=\"/file.bin\">file</a>";
    ASSERT_TRUE(load(server.url("/dl")));
    script("document.getElementById('go').click()");
    ASSERT_TRUE(spinUntil([&] { return file.has_value(); }));
    EXPECT_EQ(std::filesystem::path(*file).parent_path(), WebSession::downloadFolder());
    EXPECT_EQ(std::filesystem::path(*file).filename(), "report.bin");
    std::ifstream in(*file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "\x01\x02payload");
    std::filesystem::remove(*file);
}

// Every download of a session by address, and how it ended: "finished" or
// "failed".
struct DownloadLog {
    explicit DownloadLog(WebKitNetworkSession* session) {
        signals.add<void(WebKitNetworkSession*, WebKitDownload*)>(
            session, "download-started", [this](WebKitNetworkSession*, WebKitDownload* download) {
                const std::string uri =
                    webkit_uri_request_get_uri(webkit_download_get_request(download));
                signals.add<void(WebKitDownload*, GError*)>(
                    download, "failed",
                    [this, uri](WebKitDownload*, GError*) { ended[uri] = "failed"; });
                signals.add<void(WebKitDownload*)>(
                    download, "finished",
                    [this, uri](WebKitDownload*) { ended.try_emplace(uri, "finished"); });
            });
    }
    std::map<std::string, std::string> ended;
    glib::Connections signals;
};

TEST_F(WebPaneTest, AFramesDownloadNeedsTheMembersGestureThePagesOwnDoesNot) {
    testing::TempFolder downloads;
    session.downloads = downloads.path.string();
    DownloadLog log(session.network());
    // Timers of more than a second: what runs in them has no gesture.
    server.pages["/by-timer"] =
        "<script>setTimeout(() => { location = '/file.bin?by-timer' }, 1200)</script>";
    server.pages["/by-attribute"] = "<a id=a download href=\"/file.bin?by-attribute\">f</a>"
                                    "<script>setTimeout(() => a.click(), 1200)</script>";
    server.pages["/by-member"] = "<a id=a href=\"/file.bin?by-member\">f</a>";
    server.pages["/outer"] = "<iframe src=/by-timer></iframe><iframe src=/by-attribute></iframe>"
                             "<iframe id=member src=/by-member></iframe>";
    ASSERT_TRUE(load(server.url("/outer")));
    ASSERT_TRUE(spinUntil([&] {
        return !recorder->at("/file.bin?by-timer", NavigationStage::response).empty() &&
               log.ended.contains(server.url("/file.bin?by-attribute"));
    }));

    script("document.getElementById('member').contentDocument.getElementById('a').click()");
    ASSERT_TRUE(spinUntil([&] { return log.ended.contains(server.url("/file.bin?by-member")); }));
    script("setTimeout(() => { location = '/file.bin?main' }, 1200)");
    ASSERT_TRUE(spinUntil([&] { return log.ended.contains(server.url("/file.bin?main")); }));

    EXPECT_EQ(log.ended, (std::map<std::string, std::string>{
                             {server.url("/file.bin?by-attribute"), "failed"},
                             {server.url("/file.bin?by-member"), "finished"},
                             {server.url("/file.bin?main"), "finished"},
                         }));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(downloads.path), {}), 2);
}

TEST_F(WebPaneTest, ADownloadWhoseFolderCannotBeMadeFailsAndSaysWhy) {
    testing::TempFolder root;
    std::ofstream(root.path / "taken") << "a file where the folder would be";
    const auto folder = root.path / "taken" / "Downloads";
    session.downloads = folder.string();
    DownloadLog log(session.network());
    std::optional<std::pair<std::string, std::string>> failed;
    std::optional<std::string> finished;
    session.onDownloadFailed = [&](const std::string& file, const std::string& reason) {
        failed.emplace(file, reason);
    };
    session.onDownloadFinished = [&](const std::string& file) { finished = file; };
    server.pages["/dl"] = "<a id=go href=\"/file.bin\">file</a>";
    ASSERT_TRUE(load(server.url("/dl")));
    script("document.getElementById('go').click()");
    ASSERT_TRUE(spinUntil([&] { return log.ended.contains(server.url("/file.bin")); }));
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(failed->first, (folder / "report.bin").string());
    EXPECT_THAT(failed->second, ::testing::HasSubstr(folder.string() + " cannot be made"));
    EXPECT_FALSE(finished.has_value());
}

TEST_F(WebPaneTest, ConnectionFailuresAreToldAsSuch) {
    // A port that was just free refuses; a server that never answers runs
    // into the pane's own limit (2 s here).
    glib::Object<GSocket> probe(
        g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr));
    glib::Object<GInetAddress> loopback(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
    glib::Object<GSocketAddress> any(g_inet_socket_address_new(loopback.get(), 0));
    ASSERT_TRUE(g_socket_bind(probe.get(), any.get(), TRUE, nullptr));
    glib::Object<GSocketAddress> bound(g_socket_get_local_address(probe.get(), nullptr));
    const int port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound.get()));
    g_socket_close(probe.get(), nullptr);

    for (const auto& url :
         {"http://127.0.0.1:" + std::to_string(port) + "/", server.url("/silent")}) {
        SCOPED_TRACE(url);
        recorder->failures.clear();
        EXPECT_FALSE(load(url));
        ASSERT_EQ(recorder->failures.size(), 1u);
        EXPECT_EQ(recorder->failures[0].kind, LoadFailureKind::connection);
        EXPECT_TRUE(recorder->failures[0].provisional);
    }
}

TEST_F(WebPaneTest, PageDialogsGoThroughTheDelegateAndNewWindowsAreNeverOpened) {
    server.pages["/page"] =
        "<a id=out target=_blank href=\"" + server.url("/x", "localhost") + "\">x</a>";
    ASSERT_TRUE(load(server.url("/page")));
    EXPECT_EQ(script("return confirm('Sure?')"), true);
    script("document.getElementById('out').click()");
    ASSERT_TRUE(spinUntil([&] { return !recorder->newWindows.empty(); }));
    EXPECT_EQ(recorder->newWindows[0].address, server.url("/x", "localhost"));
    EXPECT_EQ(recorder->alerts, std::vector<std::string>{"Sure?"});
    EXPECT_THROW(
        {
            std::optional<std::string> error;
            spawn(loop, [](WebPane& p, std::optional<std::string>& e) -> Task<void> {
                try {
                    co_await p.runScript("throw new Error('boom')");
                } catch (const ScriptError& x) {
                    e = x.what();
                }
            }(pane, error));
            spinUntil([&] { return error.has_value(); });
            if (error)
                throw ScriptError(*error);
        },
        ScriptError);
}

TEST(DownloadNames, StayInTheFolderAndNeverReplaceAFile) {
    testing::TempFolder folder;
    std::ofstream(folder.path / "a.txt") << "x";
    const std::string base = folder.path.string();
    const struct {
        const char* suggested;
        const char* expected;
    } cases[] = {{"a.txt", "a (2).txt"}, {"../../etc/passwd", "passwd"},
                 {"..", "download"},     {".bashrc", "bashrc"},
                 {"", "download"},       {"dir\\b.pdf", "b.pdf"}};
    for (const auto& c : cases)
        EXPECT_EQ(std::filesystem::path(WebSession::downloadPath(base, c.suggested)).filename(),
                  c.expected)
            << c.suggested;
}

std::string times(std::string_view text, int count) {
    std::string out;
    for (int i = 0; i < count; ++i)
        out += text;
    return out;
}

TEST(DownloadNames, DropControlAndDirectionCharactersAndFitInto255BytesKeepingTheType) {
    testing::TempFolder folder;
    const std::string e = "\xC3\xA9"; // é, two bytes
    std::ofstream(folder.path / (times(e, 125) + ".txt")) << "x";
    const struct {
        std::string suggested, expected;
    } cases[] = {
        {"line\nbreak\t.txt", "linebreak.txt"},
        {"a\x7F\xC2\x85z.txt", "az.txt"},           // DEL, NEL
        {"invoice\u202Efdp.exe", "invoicefdp.exe"}, // right-to-left override
        {"\u2066name\u2069\u200F.pdf", "name.pdf"}, // isolate, right-to-left mark
        {"\x01../.profile", "profile"},
        {"caf\xE9.txt", "caf\xEF\xBF\xBD.txt"}, // not UTF-8: a replacement character
        {std::string(300, 'a') + ".pdf", std::string(251, 'a') + ".pdf"},
        // 125 é and ".txt" are taken; the number's room comes off the name.
        {times(e, 200) + ".txt", times(e, 123) + " (2).txt"},
        {"x." + std::string(300, 'y'), "x." + std::string(253, 'y')}, // no type that long
    };
    for (const auto& c : cases) {
        const auto name =
            std::filesystem::path(WebSession::downloadPath(folder.path.string(), c.suggested))
                .filename()
                .string();
        EXPECT_EQ(name, c.expected) << c.suggested;
        EXPECT_LE(name.size(), 255u);
        EXPECT_TRUE(g_utf8_validate(name.data(), gssize(name.size()), nullptr));
    }
}

TEST(DownloadGateTest, AFramesDownloadNeedsAGestureThePagesOwnDoesNot) {
    using F = NavigationFrame;
    const struct {
        const char* what;
        bool gesture;
        F frame;
        std::optional<bool> responseInMainFrame; // absent: a download attribute
        bool allowed;
    } cases[] = {
        {"frame's response without a gesture", false, F::unknown, false, false},
        {"frame's response after a click", true, F::unknown, false, true},
        {"main frame's response without a gesture", false, F::unknown, true, true},
        {"download attribute without a gesture", false, F::unknown, std::nullopt, false},
        {"download attribute in a frame", false, F::sub, std::nullopt, false},
        {"download attribute after a click", true, F::unknown, std::nullopt, true},
        {"download attribute known in the main frame", false, F::main, std::nullopt, true},
    };
    const std::string file = "https://forum.example/f.bin";
    for (const auto& c : cases) {
        DownloadGate gate;
        gate.navigation(file + "#part", c.gesture, c.frame);
        bool allowed = true;
        if (c.responseInMainFrame)
            allowed = gate.allowsResponse(file, *c.responseInMainFrame);
        if (allowed)
            allowed = gate.allowsStart(file);
        EXPECT_EQ(allowed, c.allowed) << c.what;
    }

    // The context menu's downloads come from no navigation; a page shown is
    // no download.
    DownloadGate gate;
    EXPECT_TRUE(gate.allowsStart(file));
    gate.navigation(file, false, F::unknown);
    gate.shown(file);
    EXPECT_TRUE(gate.allowsStart(file));
}

} // namespace
} // namespace tolvane
