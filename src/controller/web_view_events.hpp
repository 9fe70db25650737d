#pragma once
#include "controller/account.hpp"
#include "controller/course_commands.hpp"
#include "controller/pane_router.hpp"
#include "controller/pane_sessions.hpp"
#include "controller/sign_in.hpp"
#include "forum/saver.hpp"
#include "platform/browser.hpp"
#include "platform/web_view.hpp"
#include "platform/window_ui.hpp"
#include "support/event_loop.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tolvane {

// The five web views' events: each navigation judged and its verdict carried
// out, new-window requests, finished and failed loads, the forum pane's topic
// addresses (saved as the member reads them), and the pages' dialogs.
class WebViewEvents final : public WebViewDelegate {
public:
    struct Parts {
        EventLoop& loop;
        WindowUi& ui;
        Browser& browser;
        Saver& saver;
        const SignIn& signIn;
        PaneRouter& router;
        PaneSessions& sessions;
        CourseCommands& courses;
        Account& account;
    };

    static constexpr std::string_view partNeedsInternet =
        "No connection. This part needs the internet.";

    explicit WebViewEvents(Parts parts);

    // A page has finished or failed, in any pane.
    std::function<void()> pageSettled;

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

private:
    Pane paneOf(const WebView& view) { return router_.paneOf(view).value_or(Pane::forum); }

    EventLoop& loop_;
    WindowUi& ui_;
    Browser& browser_;
    Saver& saver_;
    const SignIn& signIn_;
    PaneRouter& router_;
    PaneSessions& sessions_;
    CourseCommands& courses_;
    Account& account_;
};

} // namespace tolvane
