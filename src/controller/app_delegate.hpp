#pragma once
#include "alerts/alerts.hpp"
#include "controller/account.hpp"
#include "controller/address_rules.hpp"
#include "controller/course_commands.hpp"
#include "controller/pane_router.hpp"
#include "controller/pane_sessions.hpp"
#include "controller/sign_in.hpp"
#include "controller/ticker.hpp"
#include "core/section.hpp"
#include "courses/course_saver.hpp"
#include "forum/forum.hpp"
#include "forum/saver.hpp"
#include "offline/offline_pages.hpp"
#include "platform/browser.hpp"
#include "platform/defaults.hpp"
#include "platform/network_monitor.hpp"
#include "platform/web_view.hpp"
#include "platform/website_data.hpp"
#include "platform/window_ui.hpp"
#include "signin/sign_in_exchange.hpp"
#include "storage/secrets.hpp"
#include "storage/store.hpp"
#include "support/event_loop.hpp"
#include "support/task.hpp"

#include <limits>
#include <memory>
#include <optional>
#include <string>

namespace tolvane {

// Joins the window to everything below it. Owns the controller's parts (the
// sign-in state, the pane router, each pane's forum session, the course
// commands, the account flows), receives the events of the window and the web
// views, and hands each to the part it concerns. Also runs launch, the
// periodic tick and the online/offline switch.
//
// Lives in a std::shared_ptr for the life of the app; everything that calls
// back later (timer, monitor, web views, window, dialogs) holds it weakly.
// Everything runs on the app's one loop.
class AppDelegate final : public WebViewDelegate,
                          public WindowUiDelegate,
                          public OfflinePages::Context,
                          public std::enable_shared_from_this<AppDelegate> {
public:
    struct Deps {
        EventLoop& loop;
        WindowUi& ui;
        WebsiteData& websiteData;
        Browser& browser;
        NetworkMonitor& monitor;
        Secrets& secrets;
        Defaults& defaults;
        Store& store;
        Forum& forum;
        Saver& saver;
        Alerts& alerts;
        CourseSaver& courseSaver;
        DateTexts dates;
        // The value of TQ_SECTION at start, if set.
        std::optional<std::string> firstSection;
    };

    static constexpr std::string_view pageScript =
        "(function(){if(window.__tqmac)return;window.__tqmac=1;try{"
        "var s=document.createElement('style');"
        "s.textContent='#tqsb,.tqsb-sticky{display:none!important}';"
        "(document.head||document.documentElement).appendChild(s);}catch(e){}})();";
    static constexpr std::string_view partNeedsInternet =
        "No connection. This part needs the internet.";

    // Quitting waits this long at most for the web cache to be removed.
    static constexpr double quitWaitSeconds = 2;

    explicit AppDelegate(Deps deps);

    // Hands the window its delegate. Called once, right after construction.
    void attach();

    // The launch sequence. Runs once; later calls do nothing.
    void launch();
    void tick(bool force);
    void setOnline(bool value);

    // WebViewDelegate.
    NavigationDecision decideNavigation(WebView& view, const NavigationAction& action) override;
    void newWindowRequested(WebView& view, const NewWindowRequest& request) override;
    void loadFinished(WebView& view) override;
    void loadFailed(WebView& view, const LoadFailure& failure) override;
    void titleChanged(WebView& view) override;
    void addressChanged(WebView& view) override;
    void scriptAlert(WebView& view, std::string message, std::function<void()> done) override;
    void scriptConfirm(WebView& view, std::string message,
                       std::function<void(bool)> reply) override;
    void fileChooser(WebView& view, const FileChooserRequest& request,
                     std::function<void(std::optional<std::vector<std::string>>)> reply) override;

    // WindowUiDelegate.
    void sidebarClicked(Section section) override;
    void menuSection(int tag) override;
    void command(UiCommand command) override;
    void applicationBecameActive() override;
    void reopened() override;
    void addressOpened(std::string address) override;
    void quitRequested() override;

    // OfflinePages::Context.
    bool memberSignedIn() const override { return signIn_.signedIn(); }
    bool networkUp() const override { return router_.online(); }
    std::optional<OfflinePages::Saving> courseBeingSaved() const override;

    // The parts, for the app's wiring and for tests.
    OfflinePages& offlinePages() { return offlinePages_; }
    const SignIn& signIn() const { return signIn_; }
    PaneRouter& panes() { return router_; }
    PaneSessions& paneSessions() { return sessions_; }
    CourseCommands& courses() { return courses_; }
    Account& account() { return account_; }

    // State, readable for tests.
    Section current() const { return router_.current(); }
    const std::optional<std::string>& token() const { return signIn_.token(); }
    const std::optional<Forum::User>& user() const { return signIn_.user(); }
    bool online() const { return router_.online(); }

private:
    WebView& view(Pane pane) { return ui_.webView(pane); }
    Pane paneOf(const WebView& view) { return router_.paneOf(view).value_or(Pane::forum); }
    std::weak_ptr<AppDelegate> weak() { return weak_from_this(); }

    EventLoop& loop_;
    WindowUi& ui_;
    WebsiteData& websiteData_;
    Browser& browser_;
    NetworkMonitor& monitor_;
    Secrets& secrets_;
    Defaults& defaults_;
    Store& store_;
    Saver& saver_;
    Alerts& alerts_;
    CourseSaver& courseSaver_;
    std::optional<std::string> firstSection_;

    SignIn signIn_;
    PaneRouter router_;
    OfflinePages offlinePages_;
    SignInExchange exchange_;
    PaneSessions sessions_;
    CourseCommands courses_;
    Account account_;
    Ticker ticker_;

    bool launched_ = false;
};

} // namespace tolvane
