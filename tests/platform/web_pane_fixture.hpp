// A web pane in a window against a local page server, with a delegate that
// records every event.
#pragma once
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

namespace tolvane::testing {

using namespace std::chrono_literals;

// Two host names for one local server: 127.0.0.1 is "the app's", localhost is
// "outside".
class PageServer {
public:
    // Port 0 lets the system pick a free port, which is then read back from the server's own
    // address. The null path makes the handler answer for every path, and it holds a plain pointer
    // to this object.
    PageServer() : server_(soup_server_new(nullptr, nullptr)) {
        soup_server_add_handler(server_.get(), nullptr, &PageServer::handle, this, nullptr);
        EXPECT_TRUE(
            soup_server_listen_local(server_.get(), 0, SOUP_SERVER_LISTEN_IPV4_ONLY, nullptr));
        GSList* uris = soup_server_get_uris(server_.get());
        port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
        // The caller owns both the list and the addresses in it, so both are freed here.
        g_slist_free_full(uris, GDestroyNotify(g_uri_unref));
    }
    // Drops the references that handle() took on the messages it left unanswered.
    ~PageServer() {
        for (auto* m : paused_)
            g_object_unref(m);
        soup_server_disconnect(server_.get());
    }
    std::string url(const std::string& path, const std::string& host = "127.0.0.1") const {
        return "http://" + host + ":" + std::to_string(port_) + path;
    }
    std::map<std::string, std::string> pages; // path -> HTML
    // Paths without their query, in the order they arrived: "/file.bin?main" is noted as
    // "/file.bin".
    std::vector<std::string> requested;

private:
    // The built-in paths are tested before the pages map, so a page stored under one of them would
    // not be served.
    static void handle(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*,
                       gpointer data) {
        auto* self = static_cast<PageServer*>(data);
        self->requested.push_back(path);
        // Leaves the request without an answer. The extra reference keeps the paused message alive
        // until the destructor.
        if (std::string(path) == "/silent") {
            soup_server_message_pause(message);
            self->paused_.push_back(SOUP_SERVER_MESSAGE(g_object_ref(message)));
            return;
        }
        if (std::string(path) == "/redirect") {
            soup_server_message_set_redirect(message, 302, "/landing");
            return;
        }
        // The query is not part of the path, so tests can add one to tell their downloads apart
        // and still get this file.
        if (std::string(path) == "/file.bin") {
            static const char body[] = "\x01\x02payload";
            soup_message_headers_append(soup_server_message_get_response_headers(message),
                                        "Content-Disposition",
                                        "attachment; filename=\"../report.bin\"");
            // One less than sizeof leaves out the closing zero, so nine bytes are sent. The body
            // is static and needs no copy, unlike the local string sent for a page below.
            soup_server_message_set_response(message, "application/octet-stream",
                                             SOUP_MEMORY_STATIC, body, sizeof body - 1);
            soup_server_message_set_status(message, 200, nullptr);
            return;
        }
        // An unknown path is no error: it gets status 200 and a page that shows the path itself.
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
        // Recorded before the decision, so a cancelled navigation is in the list too.
        actions.push_back(a);
        // The colon is enough to mark the end of the host, because url() puts a port in every
        // address.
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
        // Answered at once, so that the page's script does not stay blocked on the alert.
        done();
    }
    void scriptConfirm(WebView&, std::string m, std::function<void(bool)> reply) override {
        alerts.push_back(m);
        reply(true);
    }
    void fileChooser(WebView&, const FileChooserRequest&,
                     std::function<void(std::optional<std::vector<std::string>>)> reply) override {
        // No list at all stands for a chooser closed without a choice.
        reply(std::nullopt);
    }
    // Matches the end of the address, so a query has to be part of the path asked for: "/file.bin"
    // does not find "/file.bin?main".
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
    // Runs before the members are destroyed, so the pane is still there while the window that
    // holds its widget goes.
    ~WebPaneTest() override { gtk_window_destroy(GTK_WINDOW(window)); }

    // Both counts are taken before the load starts, so earlier loads in the same test do not
    // affect the result. It is true only if a load finished and no failure was added.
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
        // The lambda captures nothing and takes all it needs as parameters, because a coroutine
        // keeps its parameters but not the captures of a temporary lambda.
        spawn(loop, [](WebPane& p, std::string b, std::optional<Json>& o) -> Task<void> {
            o = co_await p.runScript(std::move(b));
        }(pane, body, out));
        spinUntil([&] { return out.has_value(); });
        // If the wait ends without a result, the caller gets a text that fails its comparison
        // visibly.
        return out.value_or(Json("<no answer>"));
    }

    // The pane is built from the session and so comes after it; in the reverse order of
    // destruction it goes before the recorder, the session, the server and the loop.
    GlibEventLoop loop;
    PageServer server;
    WebSession session{std::nullopt, {}};
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    WebPane pane{
        session, {"TolvaneTest/1", "document.documentElement.dataset.injected = 'yes'"}, 2s};
    GtkWidget* window = nullptr;
};

} // namespace tolvane::testing
