#pragma once
#include "alerts/alerts.hpp"
#include "controller/account.hpp"
#include "controller/background.hpp"
#include "controller/course_commands.hpp"
#include "controller/pane_router.hpp"
#include "controller/pane_sessions.hpp"
#include "controller/sign_in.hpp"
#include "controller/ticker.hpp"
#include "controller/web_view_events.hpp"
#include "courses/course_saver.hpp"
#include "forum/forum.hpp"
#include "forum/saver.hpp"
#include "offline/offline_pages.hpp"
#include "platform/network_monitor.hpp"
#include "platform/website_data.hpp"
#include "platform/window_ui.hpp"
#include "search/search_index.hpp"
#include "signin/sign_in_exchange.hpp"
#include "storage/secrets.hpp"
#include "storage/store.hpp"

#include <memory>
#include <optional>
#include <string>

namespace tolvane {

// Joins the window to everything below it. Owns the controller's parts (the
// sign-in state, the pane router, each pane's forum session, the course
// commands, the account flows, the tick, the web views' events), runs launch
// and the online/offline switch, and hands each window event to its part.
//
// Lives in a std::shared_ptr for the life of the app; everything that calls
// back later (timer, monitor, web views, window, dialogs) holds it weakly.
// Everything runs on the app's one loop.
class AppDelegate final : public WindowUiDelegate,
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
        Notifier& notifier;
        Autostart& autostart;
        DateTexts dates;
        // The value of TQ_SECTION at start, if set.
        std::optional<std::string> firstSection;
        // Launch leaves the window closed (a start at login).
        bool startHidden = false;
    };

    static constexpr std::string_view pageScript =
        "(function(){if(window.__tqmac)return;window.__tqmac=1;try{"
        "var s=document.createElement('style');"
        "s.textContent='#tqsb,.tqsb-sticky{display:none!important}';"
        "(document.head||document.documentElement).appendChild(s);}catch(e){}})();";

    // The first tick waits this long at most for the first page.
    static constexpr double firstPageSeconds = 3;
    // Quitting waits this long at most for the web cache to be removed.
    static constexpr double quitWaitSeconds = 2;

    explicit AppDelegate(Deps deps);
    // Hands the window its delegate. Called once, right after construction.
    void attach();
    // The launch sequence. Runs once; later calls do nothing.
    void launch();
    void setOnline(bool value);

    // WindowUiDelegate.
    void sidebarClicked(Section section) override;
    void menuSection(int tag) override;
    void command(UiCommand command) override;
    void applicationBecameActive() override;
    void reopened() override;
    void addressOpened(std::string address) override;
    void windowClosed() override;
    void quitRequested() override;

    // OfflinePages::Context.
    bool memberSignedIn() const override { return signIn_.signedIn(); }
    bool networkUp() const override { return router_.online(); }
    std::optional<OfflinePages::Saving> courseBeingSaved() const override {
        return courses_.beingSaved();
    }

    // The parts and their state, for the app's wiring and for tests.
    OfflinePages& offlinePages() { return offlinePages_; }
    SearchIndex& searchIndex() { return search_; }
    PaneSessions& paneSessions() { return sessions_; }
    CourseCommands& courses() { return courses_; }
    Account& account() { return account_; }
    Section current() const { return router_.current(); }
    const std::optional<std::string>& token() const { return signIn_.token(); }
    const std::optional<Forum::User>& user() const { return signIn_.user(); }
    bool online() const { return router_.online(); }

private:
    std::weak_ptr<AppDelegate> weak() { return weak_from_this(); }

    EventLoop& loop_;
    WindowUi& ui_;
    WebsiteData& websiteData_;
    NetworkMonitor& monitor_;
    Secrets& secrets_;
    Defaults& defaults_;
    Alerts& alerts_;
    CourseSaver& courseSaver_;
    std::optional<std::string> firstSection_;
    bool startHidden_;

    SignIn signIn_;
    PaneRouter router_;
    SearchIndex search_;
    OfflinePages offlinePages_;
    SignInExchange exchange_;
    PaneSessions sessions_;
    CourseCommands courses_;
    Account account_;
    Ticker ticker_;
    WebViewEvents webViewEvents_;
    Background background_;

    bool launched_ = false;
};

} // namespace tolvane
