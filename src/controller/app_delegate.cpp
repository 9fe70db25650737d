#include "controller/app_delegate.hpp"
#include "controller/settings.hpp"
#include "core/config.hpp"

#include <utility>

namespace tolvane {

AppDelegate::AppDelegate(Deps d)
    : loop_(d.loop), ui_(d.ui), websiteData_(d.websiteData), monitor_(d.monitor),
      secrets_(d.secrets), defaults_(d.defaults), alerts_(d.alerts), courseSaver_(d.courseSaver),
      firstSection_(std::move(d.firstSection)), startHidden_(d.startHidden),
      signIn_(d.secrets, d.defaults), router_(d.loop, d.ui, d.browser, signIn_, d.defaults),
      search_(d.store, d.secrets, d.loop),
      offlinePages_(d.store, CourseStore(d.store), search_, d.loop, std::move(d.dates), *this),
      exchange_(d.secrets, d.defaults, d.loop), sessions_(d.loop, d.ui, d.forum, router_, signIn_),
      courses_(d.loop, d.ui, d.store, d.courseSaver, offlinePages_, router_, signIn_),
      account_(Account::Parts{d.loop, d.ui, d.browser, d.websiteData, d.forum, d.store, d.alerts,
                              exchange_, offlinePages_, signIn_, router_, sessions_, courses_}),
      ticker_(d.loop, d.ui, d.defaults, d.saver, signIn_, router_, account_, courses_),
      webViewEvents_(WebViewEvents::Parts{d.loop, d.ui, d.browser, d.saver, signIn_, router_,
                                          sessions_, courses_, account_}),
      background_(d.loop, d.ui, d.notifier, d.autostart, d.defaults) {
    router_.savedCoursesShown = [this] { courses_.prepare(); };
    router_.savedSearchAddress = [this] {
        return OfflinePages::searchLink(offlinePages_.lastQuery());
    };
    sessions_.ended = [this] {
        account_.signOut(false);
        ui_.alert(std::string(Account::endedMessage));
    };
    account_.memberArrived = [this] {
        ticker_.latestTopicsDue();
        ticker_.tick(false);
    };
    account_.tokenRestored = [this] { ticker_.tick(true); };
    webViewEvents_.pageSettled = [this] { ticker_.release(); };
}

void AppDelegate::attach() {
    ui_.setDelegate(weak());
}

void AppDelegate::launch() {
    if (launched_)
        return;
    launched_ = true;

    // The session token first. A keyring that cannot answer yet is asked once to
    // open; the window starts signed out and signs in when it does.
    secrets_.setAvailabilityHandler([self = weak()] {
        if (auto me = self.lock())
            me->account_.keyringOpened();
    });
    signIn_.restore();

    // Menus and the window, signed out or in as the token says.
    ui_.buildMenu(MenuState{alerts_.wanted(), Settings::saveTopics(defaults_),
                            signIn_.signedIn() ? "Sign Out…" : "Sign In…", Config::siteHost(),
                            background_.startsAtLogin()});
    ui_.buildWindow(WebViewSettings{Config::userAgent(), std::string(pageScript)});
    // The web views' events go to webViewEvents_, which lives as long as this.
    const std::shared_ptr<WebViewDelegate> events(shared_from_this(), &webViewEvents_);
    for (auto pane : panes::allCases)
        ui_.webView(pane).setDelegate(events);
    router_.restoreZoom();
    ui_.showPane(std::nullopt);
    for (auto section : sections::allCases)
        router_.setSelected(section, false);
    ui_.setTitle("Tolvane");
    // Started at login, the app runs for its notifications until the member
    // opens the window.
    if (!startHidden_)
        ui_.present();

    // Old pages out of the web cache; notifications, opened in their pane.
    spawn(loop_, websiteData_.removeCaches());
    alerts_.start();
    alerts_.open = [self = weak()](std::string path, Section section) {
        if (auto me = self.lock())
            me->router_.open(path, section);
    };

    // The course saver may call from its own work; the window follows on a
    // later turn of the loop.
    courseSaver_.observe([self = weak(), &loop = loop_] {
        loop.post([self] {
            if (auto me = self.lock())
                me->courses_.changed();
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
    // one every tickSeconds.
    account_.updateAccountUI();
    // TQ_SECTION first, then the section shown when the app last ran.
    Section first = Settings::lastSection(defaults_).value_or(Section::home);
    if (firstSection_)
        first = sections::fromName(*firstSection_).value_or(Section::home);
    // The first tick waits for the first page, or for firstPageSeconds.
    ticker_.hold();
    router_.select(first);
    ticker_.start();
    ticker_.tick(true);
    loop_.postAfter(seconds(firstPageSeconds), [self = weak()] {
        if (auto me = self.lock())
            me->ticker_.release();
    });
    // Saved topics and courses are indexed for search in the background, a
    // slice at a time whenever the loop is idle.
    search_.start();
}

void AppDelegate::setOnline(bool value) {
    if (value == router_.online())
        return;
    router_.setOnline(value);
    courses_.showStatus();
    if (value)
        ticker_.tick(true);
}

void AppDelegate::sidebarClicked(Section section) {
    router_.select(section);
}

void AppDelegate::menuSection(int tag) {
    if (auto section = sections::fromRawValue(tag))
        router_.select(*section);
}

void AppDelegate::command(UiCommand command) {
    switch (command) {
    case UiCommand::toggleNotifications: {
        const bool wanted = alerts_.toggleWanted([self = weak()](std::string message) {
            if (auto me = self.lock())
                me->ui_.alert(message);
        });
        return ui_.setMenuCheck(MenuToggle::notifications, wanted);
    }
    case UiCommand::toggleSaveTopics:
        Settings::toggleSaveTopics(defaults_);
        return ui_.setMenuCheck(MenuToggle::saveTopics, Settings::saveTopics(defaults_));
    case UiCommand::signButton:
        return account_.signButtonClicked();
    case UiCommand::startSignIn:
        return account_.startSignIn();
    case UiCommand::toggleStartAtLogin:
        return background_.toggleStartAtLogin();
    case UiCommand::showWindow:
        return ui_.present();
    default:
        return router_.command(command);
    }
}

void AppDelegate::applicationBecameActive() {
    ticker_.tick(false);
}

void AppDelegate::reopened() {
    ui_.present();
}

void AppDelegate::windowClosed() {
    background_.windowClosed();
}

void AppDelegate::addressOpened(std::string address) {
    account_.handleURL(address);
}

void AppDelegate::quitRequested() {
    // Whichever comes first, the cache removal or the time limit, lets the
    // quit go on; the other finds it done.
    auto finish = std::make_shared<std::function<void()>>([self = weak()] {
        if (auto me = self.lock())
            me->ui_.finishQuit();
    });
    auto once = [finish] {
        if (auto f = std::exchange(*finish, nullptr))
            f();
    };
    spawn(loop_, [](WebsiteData& data, std::function<void()> done) -> Task<void> {
        co_await data.removeCaches();
        done();
    }(websiteData_, once));
    loop_.postAfter(seconds(quitWaitSeconds), once);
}

} // namespace tolvane
