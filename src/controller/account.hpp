#pragma once
#include "alerts/alerts.hpp"
#include "controller/course_commands.hpp"
#include "controller/pane_router.hpp"
#include "controller/pane_sessions.hpp"
#include "controller/sign_in.hpp"
#include "forum/forum.hpp"
#include "offline/offline_pages.hpp"
#include "platform/browser.hpp"
#include "platform/website_data.hpp"
#include "platform/window_ui.hpp"
#include "signin/sign_in_exchange.hpp"
#include "storage/store.hpp"
#include "support/event_loop.hpp"
#include "support/lifetime.hpp"
#include "support/task.hpp"

#include <functional>
#include <optional>
#include <string>

namespace tolvane {

// The member's sign-in as the window lives it: through the browser and back,
// a keyring that opens late, the forum naming the member or forgetting them,
// and sign-out with everything saved for them wiped.
class Account {
public:
    struct Parts {
        EventLoop& loop;
        WindowUi& ui;
        Browser& browser;
        WebsiteData& websiteData;
        Forum& forum;
        Store& store;
        Alerts& alerts;
        SignInExchange& exchange;
        OfflinePages& pages;
        SignIn& signIn;
        PaneRouter& router;
        PaneSessions& sessions;
        CourseCommands& courses;
    };

    static constexpr std::string_view tokenNotRemovedMessage =
        "You are signed out, but your sign-in could not be removed from the keyring. "
        "Unlock the keyring when asked, so that Tolvane can remove it.";
    static constexpr std::string_view endedMessage =
        "Your sign-in has ended. Please sign in again.";

    explicit Account(Parts parts);

    // The member is signed in (again) and their work should start now: a
    // refresh, the latest topics' pass, the course checks.
    std::function<void()> memberArrived;
    // The member is signed in from a stored token: the periodic work at once.
    std::function<void()> tokenRestored;

    void startSignIn();
    // A `tolvane://` address from the browser: the sign-in's reply.
    void handleURL(const std::string& address);
    void keyringOpened();
    void refreshUser();
    void signButtonClicked();
    void confirmSignOut();
    void signOut(bool tellServer);
    // The account line, the sign button and menu item, the activity badge.
    void updateAccountUI();

private:
    void finishSignIn(std::string token);
    void show(const std::string& message) { ui_.alert(message); }
    Task<void> refreshTask(std::optional<std::string> token);
    Task<void> signInAgainIfForgotten();
    Task<void> signOutTask(std::optional<std::string> oldToken, bool tellServer, bool tokenRemoved);

    EventLoop& loop_;
    WindowUi& ui_;
    Browser& browser_;
    WebsiteData& websiteData_;
    Forum& forum_;
    Store& store_;
    Alerts& alerts_;
    SignInExchange& exchange_;
    OfflinePages& pages_;
    SignIn& signIn_;
    PaneRouter& router_;
    PaneSessions& sessions_;
    CourseCommands& courses_;
    // The token whose member refresh is on its way.
    std::optional<std::string> refreshingFor_;
    Lifetime lifetime_;
};

} // namespace tolvane
