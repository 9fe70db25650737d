// Sign-in through the browser, the web views' forum sessions, the member's
// status, and sign-out.
#include "controller/app_delegate.hpp"
#include "core/config.hpp"

namespace tolvane {

void AppDelegate::startSignIn() {
    // The new sign-in key must go into the keyring. One that has not answered
    // yet (it connects in the background at start) or is locked is asked to
    // open, and the sign-in goes on when it does instead of failing.
    if (!secrets_.available()) {
        signInWaiting_ = true;
        secrets_.requestUnlock();
        return;
    }
    std::string address;
    try {
        address = exchange_.start();
    } catch (const AppError& error) {
        show(error.message);
        return;
    }
    if (!browser_.open(address)) {
        ui_.setStatus(std::string(SignInExchange::noBrowserStatus));
        return;
    }
    ui_.setStatus(std::string(SignInExchange::browserStatus));
}

void AppDelegate::handleURL(const std::string& address) {
    auto outcome = exchange_.reply(address, token_.has_value());
    switch (outcome.kind) {
    case SignInExchange::Outcome::Kind::waiting:
        // The browser's reply can arrive before the keyring has answered: it
        // started the app, or the keyring is locked. It is judged once the
        // keyring opens; the sign-in's time limit still holds then.
        pendingReply_ = address;
        secrets_.requestUnlock();
        return;
    case SignInExchange::Outcome::Kind::accepted:
        pendingReply_.reset();
        finishSignIn(std::move(outcome.token));
        return;
    default:
        if (outcome.alert)
            show(*outcome.alert);
        return;
    }
}

void AppDelegate::finishSignIn(std::string token) {
    storedTokenUnconfirmed_ = false; // the ticket that follows signs the forum in
    store_.wipe();
    alerts_.reset();
    user_.reset();
    token_ = std::move(token);
    awaitingKeyring_ = false;
    setTokenRemovalPending(false); // the new token replaced the old item
    offlinePages_.signedIn = true;
    updateAccountUI();
    ui_.present();
    ui_.setStatus(std::string(SignInExchange::acceptedStatus));
    lastTicket_.clear();
    signInView(Pane::forum, std::nullopt);
    if (sections::membersOnly(current_))
        select(current_);
}

void AppDelegate::signInView(Pane pane, std::optional<std::string> wanted) {
    if (!token_)
        return;
    const double t = now();
    if (auto last = lastTicket_.find(pane);
        last != lastTicket_.end() && t - last->second < ticketSpacingSeconds) {
        ui_.setStatus("Could not sign this part in. Try Reload in a minute.");
        return;
    }
    lastTicket_[pane] = t;

    std::string next;
    std::optional<std::string> after;
    if (wanted && wanted->starts_with(Config::learn() + "/")) {
        next = *wanted;
    } else {
        switch (pane) {
        case Pane::forum:
            next = Config::forumSso("/");
            if (sections::pane(current_) == Pane::forum && current_ != Section::home)
                after = sections::url(current_).string();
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
    spawn(loop_, ticketTask(pane, *token_, std::move(next), std::move(after)));
}

Task<void> AppDelegate::ticketTask(Pane pane, std::string token, std::string next,
                                   std::optional<std::string> after) {
    std::string address;
    try {
        address = co_await forum_.ticketURL(std::move(token), std::move(next));
    } catch (const Forum::TicketError& error) {
        if (error.kind() == Forum::TicketError::Kind::ended) {
            signOut(false);
            show("Your sign-in has ended. Please sign in again.");
        } else {
            ui_.setStatus(error.message());
        }
        co_return;
    } catch (...) {
        ui_.setStatus(online_ ? Config::siteHost() + " did not answer. Try Reload in a minute."
                              : std::string("No connection"));
        co_return;
    }
    if (after)
        afterTicket_[pane] = *after;
    else
        afterTicket_.erase(pane);
    view(pane).load(address);
    loaded_.insert(pane);
}

// A token read from the keychain at launch, while the forum names no member:
// no ticket is under way then, so a forum that is up has forgotten the member
// (its session cookie ended or was removed while the app was closed). Without
// a ticket the app would say "Signed in" beside a visitor's forum for good.
Task<void> AppDelegate::signInAgainIfForgotten() {
    storedTokenUnconfirmed_ = false; // one check at a time
    const auto token = token_;
    bool up = false;
    try {
        up = (co_await forum_.get("/srv/status")).status == 200;
    } catch (...) {
    }
    if (token_ != token || user_)
        co_return; // signed out, signed in again, or the member showed up meanwhile
    if (!up) {
        storedTokenUnconfirmed_ = true; // the next refresh asks again
        co_return;
    }
    signInView(Pane::forum, std::nullopt);
}

void AppDelegate::refreshUser() {
    spawn(loop_, refreshTask());
}

Task<void> AppDelegate::refreshTask() {
    const auto token = token_;
    std::optional<Forum::User> fetched;
    try {
        fetched = co_await forum_.currentUser();
    } catch (...) {
        fetched.reset();
    }
    // Signed out (or in again) while the answer was on its way: it tells of a
    // session that is gone, and must not start the member's work (the latest
    // topics' pass, notifications) after sign-out has emptied the store.
    if (token_ != token)
        co_return;
    if (fetched) {
        storedTokenUnconfirmed_ = false;
        const bool first = !user_;
        user_ = std::move(fetched);
        updateAccountUI();
        if (first) {
            baseStatus();
            if (alerts_.wanted())
                (void)co_await alerts_.enable();
            prepareCourses();
            lastLatestSave_ = distantPast;
            tick(false);
        }
        co_await alerts_.check();
        co_return;
    }
    if (!user_ && storedTokenUnconfirmed_ && online_) {
        co_await signInAgainIfForgotten();
        co_return;
    }
    if (!user_ || !online_)
        co_return;
    HttpResponse status;
    try {
        status = co_await forum_.get("/srv/status");
    } catch (...) {
        co_return;
    }
    if (status.status == 200 && user_) {
        user_.reset();
        updateAccountUI();
        signInView(Pane::forum, std::nullopt);
    }
}

void AppDelegate::signButtonClicked() {
    if (token_)
        confirmSignOut();
    else
        startSignIn();
}

void AppDelegate::confirmSignOut() {
    ui_.confirm(Confirmation{"Sign out of Tolvane on this Mac?",
                             "Saved courses and saved topics are removed from this Mac.",
                             "Sign out", "Cancel"},
                [self = weak()](bool first) {
                    if (auto me = self.lock(); me && first)
                        me->signOut(true);
                });
}

void AppDelegate::signOut(bool tellServer) {
    auto oldToken = std::exchange(token_, std::nullopt);
    storedTokenUnconfirmed_ = false;
    offlinePages_.signedIn = false;
    user_.reset();
    awaitingKeyring_ = false;
    const bool removed = secrets_.set(SignInExchange::tokenItem, std::nullopt);
    if (!removed) {
        // The keyring cannot delete now: the token would sign the member in
        // again at the next start. Delete it as soon as the keyring opens.
        setTokenRemovalPending(true);
        secrets_.requestUnlock();
    }
    store_.wipe();
    alerts_.reset();
    offlinePages_.message.reset();
    afterTicket_.clear();
    lastTicket_.clear();
    loaded_.clear();
    updateAccountUI();
    spawn(loop_, signOutTask(std::move(oldToken), tellServer, removed));
}

Task<void> AppDelegate::signOutTask(std::optional<std::string> oldToken, bool tellServer,
                                    bool tokenRemoved) {
    if (tellServer && oldToken)
        co_await forum_.endSession(*oldToken);
    co_await websiteData_.removeAll();
    for (auto pane : panes::allCases)
        view(pane).load("about:blank");
    select(Section::home);
    if (!tokenRemoved)
        show(std::string(tokenNotRemovedMessage));
}

} // namespace tolvane
