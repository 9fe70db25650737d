#include "web_pane_fixture.hpp"

namespace tolvane {
namespace {

using namespace std::chrono_literals;
using testing::PageServer;
using testing::Recorder;
using testing::spinUntil;
using testing::WebPaneTest;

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

} // namespace
} // namespace tolvane

namespace tolvane {
namespace {

// Panes made related share one web process, its settings and its user
// script, and each keeps its own history. When that process goes, every
// pane on it loads its page again instead of staying blank.
TEST_F(WebPaneTest, RelatedPanesShareOneProcessAndComeBackWhenItGoes) {
    server.pages["/one"] = "<p>one";
    server.pages["/two"] = "<p>two";
    ASSERT_TRUE(load(server.url("/one")));
    auto other = std::make_shared<testing::Recorder>();
    WebPane second(session, {"Ignored/1", ""}, 2s, &pane);
    second.setDelegate(other);
    GtkWidget* box = gtk_window_get_child(GTK_WINDOW(window));
    gtk_window_set_child(GTK_WINDOW(window), nullptr);
    GtkWidget* both = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_append(GTK_BOX(both), box);
    gtk_box_append(GTK_BOX(both), second.widget());
    gtk_window_set_child(GTK_WINDOW(window), both);
    second.load(server.url("/two"));
    ASSERT_TRUE(spinUntil([&] { return other->finished > 0; }));
    EXPECT_EQ(webkit_web_view_get_settings(second.native()),
              webkit_web_view_get_settings(pane.native()));
    std::optional<Json> injected;
    spawn(loop, [](WebPane& p, std::optional<Json>& o) -> Task<void> {
        o = co_await p.runScript("return document.documentElement.dataset.injected");
    }(second, injected));
    ASSERT_TRUE(spinUntil([&] { return injected.has_value(); }));
    EXPECT_EQ(*injected, "yes") << "the first pane's script runs in the second";
    EXPECT_FALSE(second.canGoBack());

    const int firstBefore = recorder->finished, secondBefore = other->finished;
    webkit_web_view_terminate_web_process(second.native());
    EXPECT_TRUE(spinUntil([&] {
        return recorder->finished > firstBefore && other->finished > secondBefore &&
               !pane.isLoading() && !second.isLoading();
    })) << "not both panes were on the process, or they did not come back";
    EXPECT_EQ(pane.address(), server.url("/one"));
    EXPECT_EQ(second.address(), server.url("/two"));
    EXPECT_EQ(script("return document.body.innerText"), "one");
}

} // namespace
} // namespace tolvane
