// Launch, the periodic tick, the online/offline switch and the application's
// own events.
#include "controller/app_delegate.hpp"
#include "core/config.hpp"

#include <chrono>
#include <utility>

namespace tolvane {

AppDelegate::AppDelegate(Deps deps)
    : loop_(deps.loop), ui_(deps.ui), websiteData_(deps.websiteData), browser_(deps.browser),
      monitor_(deps.monitor), secrets_(deps.secrets), defaults_(deps.defaults), store_(deps.store),
      forum_(deps.forum), saver_(deps.saver), alerts_(deps.alerts), courseSaver_(deps.courseSaver),
      offlinePages_(deps.store, CourseStore(deps.store), deps.loop, std::move(deps.dates)),
      exchange_(deps.secrets, deps.defaults, deps.loop),
      firstSection_(std::move(deps.firstSection)) {}

void AppDelegate::attach() {
    ui_.setDelegate(weak());
}

double AppDelegate::now() const {
    return std::chrono::duration<double>(loop_.monotonic()).count();
}

void AppDelegate::launch() {
    if (launched_)
        return;
    launched_ = true;

    // The session token first. A keyring that cannot answer yet is asked once to
    // open; the window starts signed out and signs in when it does.
    secrets_.setAvailabilityHandler([self = weak()] {
        if (auto me = self.lock())
            me->keyringOpened();
    });
    // A sign-out of an earlier run that could not delete the token is
    // finished first; that token never signs the member in again.
    tokenRemovalPending_ = defaults_.boolean(tokenRemovalKey).value_or(false);
    const auto lookup = secrets_.lookup(SignInExchange::tokenItem);
    if (tokenRemovalPending_) {
        if (lookup.status != SecretStatus::unavailable &&
            secrets_.set(SignInExchange::tokenItem, std::nullopt))
            setTokenRemovalPending(false);
        else
            secrets_.requestUnlock();
    } else if (lookup.status == SecretStatus::found && lookup.value) {
        token_ = std::string(lookup.value->begin(), lookup.value->end());
        storedTokenUnconfirmed_ = true;
    } else if (lookup.status == SecretStatus::unavailable) {
        awaitingKeyring_ = true;
        secrets_.requestUnlock();
    }
    offlinePages_.signedIn = token_.has_value();

    // Menus and the window, signed out or in as the token says.
    ui_.buildMenu(MenuState{alerts_.wanted(), saveTopicsWanted(), token_ ? "Sign Out…" : "Sign In…",
                            Config::siteHost()});
    ui_.buildWindow(WebViewSettings{Config::userAgent(), std::string(pageScript)});
    for (auto pane : panes::allCases)
        view(pane).setDelegate(weak());
    ui_.showPane(std::nullopt);
    for (auto section : sections::allCases)
        setSelected(section, false);
    ui_.setTitle("Tolvane");
    ui_.present();

    // Old pages out of the web cache; notifications, opened in their pane.
    clearPageCache([] {});
    alerts_.start();
    alerts_.open = [self = weak()](std::string path, Section section) {
        if (auto me = self.lock())
            me->open(path, section);
    };

    // The course saver may call from its own work; the window is updated on
    // a later turn of the loop.
    courseSaver_.observe([self = weak(), &loop = loop_] {
        loop.post([self] {
            if (auto me = self.lock())
                me->coursesChanged();
        });
    });

    // Network changes, each on a later turn of the loop.
    monitor_.start([self = weak(), &loop = loop_](bool reachable) {
        loop.post([self, reachable] {
            if (auto me = self.lock())
                me->setOnline(reachable);
        });
    });

    // The account line, the first section, then the tick: one at once, then
    // one a minute.
    updateAccountUI();
    Section first = Section::home;
    if (firstSection_)
        first = sections::fromName(*firstSection_).value_or(Section::home);
    select(first);
    scheduleTick();
    tick(true);
}

void AppDelegate::keyringOpened() {
    tokenReadable();
    if (auto reply = std::exchange(pendingReply_, std::nullopt)) {
        signInWaiting_ = false; // the reply ends the sign-in that waited
        handleURL(*reply);
        return;
    }
    if (std::exchange(signInWaiting_, false) && !token_)
        startSignIn();
}

void AppDelegate::tokenReadable() {
    if (tokenRemovalPending_) {
        // A sign-out that could not delete the token: finish it, never sign in with it.
        if (secrets_.set(SignInExchange::tokenItem, std::nullopt))
            setTokenRemovalPending(false);
        return;
    }
    if (!awaitingKeyring_)
        return;
    awaitingKeyring_ = false;
    if (token_)
        return; // signed in through the browser meanwhile
    auto stored = secrets_.string(SignInExchange::tokenItem);
    if (!stored)
        return;
    token_ = std::move(stored);
    storedTokenUnconfirmed_ = true;
    user_.reset();
    offlinePages_.signedIn = true;
    updateAccountUI();
    if (sections::membersOnly(current_))
        select(current_);
    tick(true);
}

void AppDelegate::setTokenRemovalPending(bool pending) {
    tokenRemovalPending_ = pending;
    // Kept across runs: quitting before the keyring opens must not sign the
    // member in again with the token they signed out of.
    if (pending)
        defaults_.set(tokenRemovalKey, true);
    else
        defaults_.remove(tokenRemovalKey);
}

void AppDelegate::scheduleTick() {
    loop_.postAfter(std::chrono::seconds(int(tickSeconds)), [self = weak()] {
        if (auto me = self.lock()) {
            me->scheduleTick();
            me->tick(false);
        }
    });
}

void AppDelegate::tick(bool force) {
    if (!online_)
        return;
    const double t = now();
    bool due = force;
    if (!due) {
        const double elapsed = t - lastTick_;
        due = ui_.applicationActive() ? elapsed >= activeRefreshSeconds
                                      : elapsed >= Config::checkSeconds;
    }
    if (due) {
        lastTick_ = t;
        if (token_)
            refreshUser();
    }
    // While a pass is still under way (a visitor's, when the member has just
    // signed in) a new one would return at once; the next tick starts it.
    if (t - lastLatestSave_ >= latestTopicsSeconds && saveTopicsWanted() && !saver_.running()) {
        lastLatestSave_ = t;
        spawn(loop_, saveLatestTask());
    }
    if (token_ && t - lastCourseCheck_ >= courseListSeconds && loaded_.contains(Pane::courses))
        checkCourses(false);
}

Task<void> AppDelegate::saveLatestTask() {
    (void)co_await saver_.saveLatest();
    reloadSavedPaneShowing("home");
}

void AppDelegate::setOnline(bool value) {
    if (value == online_)
        return;
    online_ = value;
    offlinePages_.online = value;
    baseStatus();
    auto& forumView = view(Pane::forum);
    if (!value) {
        if (sections::pane(current_) == Pane::forum)
            forumView.load(sections::url(Section::saved).string());
        if (current_ == Section::courses)
            select(Section::savedCourses);
        if (sections::pane(current_) == Pane::saved)
            view(Pane::saved).reload();
        return;
    }
    if (sections::pane(current_) == Pane::forum) {
        const auto url = shownAddress(forumView);
        if (url && url->scheme() == Config::offlineScheme)
            select(current_);
    }
    if (sections::pane(current_) == Pane::saved)
        view(Pane::saved).reload();
    tick(true);
}

void AppDelegate::applicationBecameActive() {
    tick(false);
}

void AppDelegate::reopened() {
    ui_.present();
}

void AppDelegate::addressOpened(std::string address) {
    handleURL(address);
}

void AppDelegate::quitRequested() {
    // Whichever comes first, the cache removal or the 2 s limit, lets the quit
    // go on; the other finds the flag set.
    auto finished = std::make_shared<bool>(false);
    auto finish = std::make_shared<std::function<void()>>([finished, self = weak()] {
        if (*finished)
            return;
        *finished = true;
        if (auto me = self.lock())
            me->ui_.finishQuit();
    });
    spawn(loop_, quitTask(finish));
    loop_.postAfter(std::chrono::seconds(2), [finish] { (*finish)(); });
}

Task<void> AppDelegate::quitTask(std::shared_ptr<std::function<void()>> finish) {
    co_await websiteData_.removeCaches();
    (*finish)();
}

void AppDelegate::clearPageCache(std::function<void()> completion) {
    spawn(loop_, [](WebsiteData& data, std::function<void()> done) -> Task<void> {
        co_await data.removeCaches();
        done();
    }(websiteData_, std::move(completion)));
}

} // namespace tolvane
