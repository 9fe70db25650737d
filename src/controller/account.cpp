#include "controller/account.hpp"

#include <algorithm>

namespace tolvane {

Account::Account(Parts p)
    : loop_(p.loop), ui_(p.ui), browser_(p.browser), websiteData_(p.websiteData), forum_(p.forum),
      store_(p.store), alerts_(p.alerts), exchange_(p.exchange), pages_(p.pages), signIn_(p.signIn),
      router_(p.router), sessions_(p.sessions), courses_(p.courses) {}

void Account::startSignIn() {
    // The new sign-in key must go into the keyring. One that has not answered
    // yet (it connects in the background at start) or is locked is asked to
    // open, and the sign-in goes on when it does instead of failing.
    if (!signIn_.keyringAnswers()) {
        signIn_.waitForKeyring();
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

void Account::handleURL(const std::string& address) {
    auto outcome = exchange_.reply(address, signIn_.signedIn());
    switch (outcome.kind) {
    case SignInExchange::Outcome::Kind::waiting:
        // The browser's reply can arrive before the keyring has answered: it
        // started the app, or the keyring is locked. It is judged once the
        // keyring opens; the sign-in's time limit still holds then.
        signIn_.holdReply(address);
        return;
    case SignInExchange::Outcome::Kind::accepted:
        finishSignIn(std::move(outcome.token));
        return;
    default:
        if (outcome.alert)
            show(*outcome.alert);
        return;
    }
}

void Account::keyringOpened() {
    const auto next = signIn_.keyringOpened();
    if (next.tokenRestored) {
        updateAccountUI();
        if (sections::membersOnly(router_.current()))
            router_.select(router_.current());
        if (tokenRestored)
            tokenRestored();
    }
    if (next.reply)
        handleURL(*next.reply);
    else if (next.resumeSignIn)
        startSignIn();
}

void Account::finishSignIn(std::string token) {
    store_.wipe();
    alerts_.reset();
    signIn_.accepted(std::move(token));
    updateAccountUI();
    ui_.present();
    ui_.setStatus(std::string(SignInExchange::acceptedStatus));
    sessions_.forgetSpacing();
    sessions_.signIn(Pane::forum, std::nullopt);
    if (sections::membersOnly(router_.current()))
        router_.select(router_.current());
}

// A token read from the keychain at launch, while the forum names no member:
// no ticket is under way then, so a forum that is up has forgotten the member
// (its session cookie ended or was removed while the app was closed). Without
// a ticket the app would say "Signed in" beside a visitor's forum for good.
Task<void> Account::signInAgainIfForgotten() {
    signIn_.checkingStoredToken();
    const auto token = signIn_.token();
    bool up = false;
    try {
        up = (co_await forum_.get("/srv/status")).status == 200;
    } catch (...) {
    }
    if (signIn_.token() != token || signIn_.user())
        co_return; // signed out, signed in again, or the member showed up meanwhile
    if (!up) {
        signIn_.storedTokenStillUnchecked();
        co_return;
    }
    sessions_.signIn(Pane::forum, std::nullopt);
}

void Account::refreshUser() {
    // One question at a time for a token: a second would bring the same
    // answer and start the member's work twice.
    const auto& token = signIn_.token();
    if (token && refreshingFor_ == token)
        return;
    refreshingFor_ = token;
    spawn(loop_, refreshTask(token));
}

Task<void> Account::refreshTask(std::optional<std::string> token) {
    std::optional<Forum::User> fetched;
    try {
        fetched = co_await forum_.currentUser();
    } catch (...) {
        fetched.reset();
    }
    if (refreshingFor_ == token)
        refreshingFor_.reset();
    // Signed out (or in again) while the answer was on its way: it tells of a
    // session that is gone, and must not start the member's work (the latest
    // topics' pass, notifications) after sign-out has emptied the store.
    if (signIn_.token() != token)
        co_return;
    if (fetched) {
        const bool first = signIn_.named(std::move(*fetched));
        updateAccountUI();
        if (first) {
            courses_.showStatus();
            if (alerts_.wanted())
                (void)co_await alerts_.enable();
            courses_.prepare();
            if (memberArrived)
                memberArrived();
        }
        co_await alerts_.check();
        co_return;
    }
    const bool online = router_.online();
    if (!signIn_.user() && signIn_.storedTokenUnconfirmed() && online) {
        co_await signInAgainIfForgotten();
        co_return;
    }
    if (!signIn_.user() || !online)
        co_return;
    HttpResponse status;
    try {
        status = co_await forum_.get("/srv/status");
    } catch (...) {
        co_return;
    }
    if (status.status == 200 && signIn_.user()) {
        signIn_.forgotten();
        updateAccountUI();
        sessions_.signIn(Pane::forum, std::nullopt);
    }
}

void Account::signButtonClicked() {
    if (signIn_.signedIn())
        confirmSignOut();
    else
        startSignIn();
}

void Account::confirmSignOut() {
    ui_.confirm(Confirmation{"Sign out of Tolvane on this computer?",
                             "Saved courses and saved topics are removed from this computer.",
                             "Sign out", "Cancel"},
                lifetime_.guard([this](bool first) {
                    if (first)
                        signOut(true);
                }));
}

void Account::signOut(bool tellServer) {
    auto out = signIn_.signOut();
    store_.wipe();
    alerts_.reset();
    pages_.setMessage(std::nullopt);
    sessions_.reset();
    router_.forgetLoaded();
    updateAccountUI();
    spawn(loop_, signOutTask(std::move(out.token), tellServer, out.tokenRemoved));
}

Task<void> Account::signOutTask(std::optional<std::string> oldToken, bool tellServer,
                                bool tokenRemoved) {
    if (tellServer && oldToken)
        co_await forum_.endSession(*oldToken);
    co_await websiteData_.removeAll();
    for (auto pane : panes::allCases)
        router_.view(pane).load("about:blank");
    router_.select(Section::home);
    if (!tokenRemoved)
        show(std::string(tokenNotRemovedMessage));
}

void Account::updateAccountUI() {
    const auto& token = signIn_.token();
    const auto& user = signIn_.user();
    if (token && user) {
        const auto& name = user->name && !user->name->empty() ? *user->name : user->username;
        ui_.setAccountLine("Signed in as " + name);
    } else {
        ui_.setAccountLine(token ? "Signed in" : "Not signed in");
    }
    ui_.setSignButtonTitle(token ? "Sign out" : "Sign in");
    ui_.setSignMenuTitle(token ? "Sign Out…" : "Sign In…");
    const std::int64_t count = user ? user->unread : 0;
    router_.setBadge(Section::activity, int(std::clamp<std::int64_t>(count, -1, 1000)));
    router_.setSelected(Section::activity, router_.current() == Section::activity);
    ui_.setLauncherBadge(std::max<std::int64_t>(count, 0));
}

} // namespace tolvane
