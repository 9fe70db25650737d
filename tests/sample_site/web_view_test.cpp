#include "platform/linux/sample_site/sample_site_webkit.hpp"
#include "site_fixture.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <chrono>
#include <functional>

namespace tolvane {
namespace {

// A web view of a sample build, on the sample site through its proxy, in a
// network session of its own.
class SampleSiteWebView : public testing::SiteFixture {
protected:
    void SetUp() override {
        SiteFixture::SetUp();
        ASSERT_TRUE(gtk_init_check()) << "needs a display (tools/in-session)";
        session_.reset(webkit_network_session_new_ephemeral());
        applySampleSiteAccess(access, session_.get());
        view_ = WEBKIT_WEB_VIEW(g_object_ref_sink(
            g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session_.get(), nullptr)));
        g_signal_connect(view_, "load-changed",
                         G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer self) {
                             if (e == WEBKIT_LOAD_FINISHED)
                                 ++static_cast<SampleSiteWebView*>(self)->finished_;
                         }),
                         this);
        g_signal_connect(
            view_, "load-failed",
            G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, char*, GError* error, gpointer self) {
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
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done() && std::chrono::steady_clock::now() < deadline)
            g_main_context_iteration(nullptr, TRUE);
        return done();
    }

    void load(const std::string& url) {
        const int before = finished_;
        webkit_web_view_load_uri(view_, url.c_str());
        ASSERT_TRUE(waitFor([&] { return finished_ > before; })) << url;
    }

    std::string title() const {
        const char* t = webkit_web_view_get_title(view_);
        return t ? t : "";
    }
    std::string uri() const {
        const char* u = webkit_web_view_get_uri(view_);
        return u ? u : "";
    }

    WebKitWebView* view_ = nullptr;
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

} // namespace
} // namespace tolvane
