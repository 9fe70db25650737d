/*
 * Signs a pane in by fetching a ticket address for the member's token and loading it there. signIn
 * picks the page the ticket leads to, ticketTask fetches and loads it, and pageLoaded then moves
 * on to a second address if one was left in afterTicket_. lastTicket_ spaces out the attempts of
 * each pane.
 */
#include "controller/pane_sessions.hpp"
#include "core/config.hpp"

#include <chrono>

namespace tolvane {

double loopSeconds(const EventLoop& loop) {
    return std::chrono::duration<double>(loop.monotonic()).count();
}

PaneSessions::PaneSessions(EventLoop& loop, WindowUi& ui, Forum& forum, PaneRouter& router,
                           const SignIn& signIn)
    : loop_(loop), ui_(ui), forum_(forum), router_(router), signIn_(signIn) {}

void PaneSessions::signIn(Pane pane, std::optional<std::string> wanted) {
    const auto& token = signIn_.token();
    if (!token)
        return;
    const double t = loopSeconds(loop_);
    if (auto last = lastTicket_.find(pane);
        last != lastTicket_.end() && t - last->second < ticketSpacingSeconds) {
        ui_.setStatus("Could not sign this part in. Try Reload in a minute.");
        return;
    }
    // Noted before the request, so a failed attempt counts towards the spacing too.
    lastTicket_[pane] = t;

    const Section current = router_.current();
    std::string next;
    std::optional<std::string> after;
    // The added slash keeps out a longer host name that merely begins the same. Any other wanted
    // address is ignored in favour of the pane's default.
    if (wanted && wanted->starts_with(Config::learn() + "/")) {
        next = *wanted;
    } else {
        switch (pane) {
        case Pane::forum:
            next = Config::forumSso("/");
            // Home needs no second step, since the ticket already leads to "/".
            if (sections::pane(current) == Pane::forum && current != Section::home)
                after = sections::url(current).string();
            break;
        case Pane::courses:
            next = sections::url(Section::courses).string();
            break;
        case Pane::chat:
            next = Config::forumSso("/chat");
            break;
        case Pane::saved:
            return; // the offline pages need no session
        case Pane::account:
            next = Config::forumSso("/");
            after = sections::url(Section::account).string();
            break;
        }
    }
    spawn(loop_, ticketTask(pane, *token, std::move(next), std::move(after)));
}

Task<void> PaneSessions::ticketTask(Pane pane, std::string token, std::string next,
                                    std::optional<std::string> after) {
    std::string address;
    try {
        address = co_await forum_.ticketURL(std::move(token), std::move(next));
    } catch (const Forum::TicketError& error) {
        if (error.kind() == Forum::TicketError::Kind::ended) {
            if (ended)
                ended();
        } else {
            ui_.setStatus(error.message());
        }
        co_return;
    } catch (...) {
        ui_.setStatus(router_.online()
                          ? Config::siteHost() + " did not answer. Try Reload in a minute."
                          : std::string("No connection"));
        co_return;
    }
    // Stored before the load so that pageLoaded finds it. Erasing drops an address left by an
    // earlier sign-in.
    if (after)
        afterTicket_[pane] = *after;
    else
        afterTicket_.erase(pane);
    router_.view(pane).load(address);
    router_.markLoaded(pane);
}

void PaneSessions::pageLoaded(Pane pane, WebView& view) {
    auto after = afterTicket_.find(pane);
    if (after == afterTicket_.end())
        return;
    // Copied before the erase destroys it, and erased before the load, so the next finished page
    // does not load it again.
    const std::string next = after->second;
    afterTicket_.erase(after);
    if (next != view.address())
        view.load(next);
}

// Clearing lastTicket_ also lets the next sign-in start without waiting.
void PaneSessions::reset() {
    afterTicket_.clear();
    lastTicket_.clear();
}

} // namespace tolvane
