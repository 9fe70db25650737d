#pragma once
#include "controller/pane_router.hpp"
#include "controller/sign_in.hpp"
#include "forum/forum.hpp"
#include "platform/window_ui.hpp"
#include "support/event_loop.hpp"
#include "support/task.hpp"

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace tolvane {

// Each pane's forum session: the one-time login tickets that sign a web view
// in, at most one per pane in `ticketSpacingSeconds`, and the page a pane shows
// once its ticket has signed it in.
class PaneSessions {
public:
    static constexpr double ticketSpacingSeconds = 20;

    PaneSessions(EventLoop& loop, WindowUi& ui, Forum& forum, PaneRouter& router,
                 const SignIn& signIn);

    // The forum says the member's sign-in has ended.
    std::function<void()> ended;

    // Signs `pane` in with a ticket, then shows `wanted` (an address of the
    // learning site) or the pane's own page.
    void signIn(Pane pane, std::optional<std::string> wanted);
    // A page of the site hosts finished loading in `pane`: the page that
    // waited for the ticket is shown now.
    void pageLoaded(Pane pane, WebView& view);
    // A new sign-in may ask for tickets at once.
    void forgetSpacing() { lastTicket_.clear(); }
    void reset();
    const std::map<Pane, std::string>& afterTicket() const { return afterTicket_; }

private:
    Task<void> ticketTask(Pane pane, std::string token, std::string next,
                          std::optional<std::string> after);

    EventLoop& loop_;
    WindowUi& ui_;
    Forum& forum_;
    PaneRouter& router_;
    const SignIn& signIn_;
    std::map<Pane, double> lastTicket_;
    std::map<Pane, std::string> afterTicket_;
};

// Loop seconds (monotonic), for the spacings of the controller's work.
double loopSeconds(const EventLoop& loop);

} // namespace tolvane
