/*
 * Drives a real WebKitGTK view against the sample site and checks what the page shows, what it
 * reports to the site and what it hands to the app. Signal handlers write into finished_, failure_
 * or a test's local variable, and they run while the main context is iterated, which waitFor does.
 * A test therefore starts something, waits for a condition on that state, then asserts. The view
 * is built after the site fixture and its session, and let go before both.
 */
#include "fakes/memory_defaults.hpp"
#include "fakes/memory_secret_store.hpp"
#include "platform/linux/sample_site/sample_site_webkit.hpp"
#include "signin/sign_in_exchange.hpp"
#include "site_fixture.hpp"
#include "storage/secrets.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <chrono>
#include <cstdint>
#include <functional>

namespace tolvane {
namespace {

// A web view of a sample build, on the sample site through its proxy, in a
// network session of its own.
class SampleSiteWebView : public testing::SiteFixture {
protected:
    void SetUp() override {
        SiteFixture::SetUp();
        // A fatal failure in SetUp skips the test body but not TearDown, which then finds view_
        // still null.
        ASSERT_TRUE(gtk_init_check()) << "needs a display (tools/in-session)";
        session_.reset(webkit_network_session_new_ephemeral());
        // Access is applied before a view uses the session, so that the very first load goes
        // through it.
        applySampleSiteAccess(access, session_.get());
        // The session is given at construction because the property cannot be changed later. A new
        // widget has a floating reference; sinking it gives the fixture one of its own, which
        // TearDown releases.
        view_ = WEBKIT_WEB_VIEW(g_object_ref_sink(
            g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session_.get(), nullptr)));
        g_signal_connect(view_, "load-changed",
                         G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer self) {
                             // WebKit also reports a load as finished after an error, so a higher
                             // count alone does not mean that the page arrived. failure_ tells the
                             // two apart.
                             if (e == WEBKIT_LOAD_FINISHED)
                                 ++static_cast<SampleSiteWebView*>(self)->finished_;
                         }),
                         this);
        g_signal_connect(
            view_, "load-failed",
            G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, char*, GError* error, gpointer self) {
                // The GError belongs to WebKit and is gone after the signal, so its text is
                // copied.
                static_cast<SampleSiteWebView*>(self)->failure_ = error->message;
                return FALSE;
            }),
            this);
    }
    void TearDown() override {
        if (view_)
            g_object_unref(view_);
        session_.reset();
        SiteFixture::TearDown();
    }

    // Runs the default main context until `done` or 30 s have passed.
    bool waitFor(const std::function<bool()>& done) {
        // The steady clock keeps the limit at 30 s even if the system time is changed meanwhile.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // The iteration blocks until some source is ready, and `done` is asked again only after
        // it. A condition that no event of this context announces needs a source to wake the loop,
        // such as the timer in Asking below.
        while (!done() && std::chrono::steady_clock::now() < deadline)
            g_main_context_iteration(nullptr, TRUE);
        // Asked once more, so that a condition met by the last iteration counts even when the
        // deadline has passed.
        return done();
    }

    void load(const std::string& url) {
        // The count is taken before the load begins, so its finish cannot be missed. A timeout
        // ends load itself, not the test that called it.
        const int before = finished_;
        webkit_web_view_load_uri(view_, url.c_str());
        ASSERT_TRUE(waitFor([&] { return finished_ > before; })) << url;
    }

    std::string title() const {
        // WebKit gives null while there is no title, and a std::string must not be made from null.
        const char* t = webkit_web_view_get_title(view_);
        return t ? t : "";
    }
    std::string uri() const {
        const char* u = webkit_web_view_get_uri(view_);
        return u ? u : "";
    }

    WebKitWebView* view_ = nullptr;
    // Grows through the whole test and is not reset between loads, so it is compared with an
    // earlier value.
    int finished_ = 0;
    std::string failure_;

private:
    glib::Object<WebKitNetworkSession> session_;
};

TEST_F(SampleSiteWebView, ShowsTheForumUnderItsRealNameAndRoutesInsideThePage) {
    load(forum("/latest"));
    EXPECT_EQ(failure_, "");
    EXPECT_EQ(uri(), forum("/latest"));
    ASSERT_TRUE(waitFor([&] { return title() == "Latest"; })) << title();

    // What the app does to move the forum page: a click on a link put into
    // #main-outlet. The page must stay loaded and follow it.
    const int loads = finished_;
    // The script's callback writes here through a pointer, so the wait below includes it as well
    // as the title: the title alone could leave the callback pending after this variable is gone.
    bool answered = false;
    webkit_web_view_evaluate_javascript(
        view_,
        "(() => { const outlet = document.querySelector('#main-outlet');"
        " const a = document.createElement('a'); a.href = '/categories';"
        " outlet.appendChild(a); a.click(); a.remove(); return true; })()",
        -1, nullptr, nullptr, nullptr,
        +[](GObject*, GAsyncResult*, gpointer done) { *static_cast<bool*>(done) = true; },
        &answered);
    ASSERT_TRUE(waitFor([&] { return answered && title() == "Categories"; })) << title();
    EXPECT_EQ(uri(), forum("/categories"));
    EXPECT_EQ(finished_, loads) << "the page was reloaded instead of routed";
}

class RecordingSampleSiteWebView : public SampleSiteWebView {
protected:
    // Set in the constructor, because SetUp runs only after it.
    RecordingSampleSiteWebView() { recordLoads = true; }
};

TEST_F(RecordingSampleSiteWebView, ThePageReportsItsLoadEventOnceAndNotItsRoutes) {
    glib::Object<SoupSession> plainSession{soup_session_new()};
    // An answer that is not an object, or has no "loads", gives an empty or null value of size 0,
    // so a wait on the size goes on instead of throwing.
    auto loads = [&] {
        const auto answer = fetch(plain("/_control"), "GET", "", "", "", plainSession.get());
        return json::parseObject(answer.body).value_or(Json::object()).value("loads", Json());
    };
    // The report is the page's own request, which may come after WebKit
    // says the load finished: the wait wakes up to ask again.
    struct Asking {
        guint source = g_timeout_add(
            20, +[](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
        // Removes the timer on an early return from a failed assertion too.
        ~Asking() { g_source_remove(source); }
    } asking;
    // The two readings bracket the page's report, whose "at" must come from this same monotonic
    // clock, in microseconds.
    const std::int64_t before = g_get_monotonic_time();
    load(forum("/latest"));
    Json seen;
    const bool reported = waitFor([&] { return (seen = loads()).size() == 1; });
    const std::int64_t after = g_get_monotonic_time();
    ASSERT_TRUE(reported) << seen.dump();
    EXPECT_EQ(seen[0].at("page"), forum("/latest"));
    EXPECT_EQ(seen[0].at("member"), false);
    EXPECT_GE(seen[0].at("at").get<std::int64_t>(), before);
    EXPECT_LE(seen[0].at("at").get<std::int64_t>(), after);

    // Moving inside the page loads nothing, so reports nothing.
    webkit_web_view_evaluate_javascript(view_,
                                        "document.querySelector('a[href=\"/categories\"]').click()",
                                        -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(waitFor([&] { return title() == "Categories"; })) << title();
    load(forum("/upcoming-events"));
    // Had the route reported too, the second entry could be the categories page, which the check
    // of the last entry catches, or there could be three, which the check of the size catches.
    ASSERT_TRUE(waitFor([&] { return (seen = loads()).size() >= 2; })) << seen.dump();
    EXPECT_EQ(seen.size(), 2u) << seen.dump();
    EXPECT_EQ(seen.back().at("page"), forum("/upcoming-events"));
}

// The sign-in button pressed in a real browser engine: its form post names the
// loopback page's origin, which the site takes, and the browser is sent on to
// the app with a reply the app accepts.
TEST_F(SampleSiteWebView, TheSignInButtonPressedInWebKitHandsTheSignInToTheApp) {
    struct SystemClock final : Clock {
        Date now() const override {
            using namespace std::chrono;
            return Date::fromUnix(duration<double>(system_clock::now().time_since_epoch()).count());
        }
    } clock;
    // Declared in order of use: the exchange is built on secrets, defaults and clock, and secrets
    // on the store, so each outlives what refers to it.
    testing::MemorySecretStore store;
    Secrets secrets{store};
    testing::MemoryDefaults defaults;
    SignInExchange exchange(secrets, defaults, clock);

    std::string handedOn;
    g_signal_connect(view_, "decide-policy",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer out) -> gboolean {
                         if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
                             return FALSE;
                         auto* action = webkit_navigation_policy_decision_get_navigation_action(
                             WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                         const std::string uri = webkit_uri_request_get_uri(
                             webkit_navigation_action_get_request(action));
                         // FALSE leaves ordinary pages to WebKit's own handling, so the form post
                         // and its redirects go ahead.
                         if (!uri.starts_with("tolvane:"))
                             return FALSE;
                         *static_cast<std::string*>(out) = uri;
                         // The app's address is caught and not loaded, so no finished load
                         // follows; the test waits for handedOn instead.
                         webkit_policy_decision_ignore(decision);
                         return TRUE;
                     }),
                     &handedOn);

    // The exchange that made this address must also judge the reply, so one object serves both
    // ends.
    load(access.forBrowser(exchange.start()));
    ASSERT_EQ(uri().rfind(plain("/account/app-connect?"), 0), 0u) << uri();
    webkit_web_view_evaluate_javascript(view_, "document.getElementById('connect').click()", -1,
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(waitFor([&] { return !handedOn.empty(); })) << "the page shows " << title();
    auto outcome = exchange.reply(handedOn, false);
    EXPECT_EQ(outcome.kind, SignInExchange::Outcome::Kind::accepted) << outcome.alert.value_or("");
}

} // namespace
} // namespace tolvane
