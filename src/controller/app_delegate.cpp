#include "controller/app_delegate.hpp"
#include "controller/navigation_rule.hpp"
#include "controller/settings.hpp"
#include "core/config.hpp"
#include "support/text.hpp"

#include <chrono>
#include <utility>

namespace tolvane {

AppDelegate::AppDelegate(Deps d)
    : loop_(d.loop), ui_(d.ui), websiteData_(d.websiteData), browser_(d.browser),
      monitor_(d.monitor), secrets_(d.secrets), defaults_(d.defaults), store_(d.store),
      saver_(d.saver), alerts_(d.alerts), courseSaver_(d.courseSaver),
      firstSection_(std::move(d.firstSection)), signIn_(d.secrets, d.defaults),
      router_(d.loop, d.ui, d.browser, signIn_),
      offlinePages_(d.store, CourseStore(d.store), d.loop, std::move(d.dates), *this),
      exchange_(d.secrets, d.defaults, d.loop), sessions_(d.loop, d.ui, d.forum, router_, signIn_),
      courses_(d.loop, d.ui, d.store, d.courseSaver, offlinePages_, router_, signIn_),
      account_(Account::Parts{d.loop, d.ui, d.browser, d.websiteData, d.forum, d.store, d.alerts,
                              exchange_, offlinePages_, signIn_, router_, sessions_, courses_}),
      ticker_(d.loop, d.ui, d.defaults, d.saver, signIn_, router_, account_, courses_) {
    router_.savedCoursesShown = [this] { courses_.prepare(); };
    sessions_.ended = [this] {
        account_.signOut(false);
        ui_.alert(std::string(Account::endedMessage));
    };
    account_.memberArrived = [this] {
        ticker_.latestTopicsDue();
        ticker_.tick(false);
    };
    account_.tokenRestored = [this] { ticker_.tick(true); };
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
                            signIn_.signedIn() ? "Sign Out…" : "Sign In…", Config::siteHost()});
    ui_.buildWindow(WebViewSettings{Config::userAgent(), std::string(pageScript)});
    for (auto pane : panes::allCases)
        view(pane).setDelegate(weak());
    ui_.showPane(std::nullopt);
    for (auto section : sections::allCases)
        router_.setSelected(section, false);
    ui_.setTitle("Tolvane");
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
    Section first = Section::home;
    if (firstSection_)
        first = sections::fromName(*firstSection_).value_or(Section::home);
    router_.select(first);
    ticker_.start();
    ticker_.tick(true);
}

void AppDelegate::tick(bool force) {
    ticker_.tick(force);
}

void AppDelegate::setOnline(bool value) {
    if (value == router_.online())
        return;
    router_.setOnline(value);
    courses_.showStatus();
    if (value)
        tick(true);
}

std::optional<OfflinePages::Saving> AppDelegate::courseBeingSaved() const {
    const auto& progress = courseSaver_.progress();
    if (!progress)
        return std::nullopt;
    return OfflinePages::Saving{progress->title, progress->done, progress->total};
}

NavigationDecision AppDelegate::decideNavigation(WebView& webView, const NavigationAction& action) {
    using Kind = NavigationVerdict::Kind;
    const Pane pane = paneOf(webView);
    const auto verdict = judgeNavigation(action, pane, showsSavedCourses(webView));
    switch (verdict.kind) {
    case Kind::allow:
        return NavigationDecision::allow;
    case Kind::cancel:
        break;
    case Kind::courseCommand:
        courses_.run(verdict.command, verdict.id);
        break;
    case Kind::signOut:
        account_.signOut(true);
        break;
    case Kind::signIn:
        if (signIn_.signedIn())
            sessions_.signIn(pane, verdict.next);
        else
            account_.startSignIn();
        break;
    case Kind::moveTo:
        router_.select(verdict.section, verdict.url);
        break;
    case Kind::openOutside:
        browser_.open(verdict.url->string());
        break;
    }
    return NavigationDecision::cancel;
}

void AppDelegate::newWindowRequested(WebView& webView, const NewWindowRequest& request) {
    const auto verdict = judgeNewWindow(request, paneOf(webView));
    switch (verdict.kind) {
    case NavigationVerdict::Kind::moveTo:
        return router_.select(verdict.section, verdict.url);
    case NavigationVerdict::Kind::allow:
        return webView.load(verdict.url->string());
    case NavigationVerdict::Kind::openOutside:
        browser_.open(verdict.url->string());
        return;
    default:
        return;
    }
}

void AppDelegate::loadFinished(WebView& webView) {
    const Pane pane = paneOf(webView);
    router_.updateTitle();
    const auto url = shownAddress(webView);
    if (!url)
        return;
    const auto host = url->host();
    if (host == Config::forumHost() || host == Config::learnHost())
        sessions_.pageLoaded(pane, webView);
    if (host == Config::forumHost() && signIn_.signedIn() && !signIn_.user())
        account_.refreshUser();
    if (pane == Pane::courses && host == Config::learnHost())
        courses_.check(false);
}

void AppDelegate::loadFailed(WebView& webView, const LoadFailure& failure) {
    if (failure.kind != LoadFailureKind::connection || !failure.provisional)
        return;
    const Pane pane = paneOf(webView);
    if (pane == Pane::courses) {
        if (router_.current() == Section::courses)
            router_.showSavedCoursesInstead();
        return;
    }
    if (pane == Pane::chat || pane == Pane::saved || pane == Pane::account) {
        ui_.setStatus(std::string(partNeedsInternet));
        return;
    }
    webView.load(sections::url(Section::saved).string());
}

void AppDelegate::titleChanged(WebView&) {
    router_.updateTitle();
}

void AppDelegate::addressChanged(WebView& webView) {
    if (router_.paneOf(webView) != Pane::forum)
        return;
    const auto url = shownAddress(webView);
    if (!url || url->host() != Config::forumHost())
        return;
    if (auto id = topicIdInPath(url->path())) {
        spawn(loop_, [](Saver& saver, std::int64_t topic) -> Task<void> {
            (void)co_await saver.saveTopic(topic, false);
        }(saver_, *id));
    }
}

void AppDelegate::scriptAlert(WebView&, std::string message, std::function<void()> done) {
    ui_.alert(message, std::move(done));
}

void AppDelegate::scriptConfirm(WebView&, std::string message, std::function<void(bool)> reply) {
    ui_.confirm(Confirmation{std::move(message), "", "OK", "Cancel"}, std::move(reply));
}

void AppDelegate::fileChooser(WebView&, const FileChooserRequest& request,
                              std::function<void(std::optional<std::vector<std::string>>)> reply) {
    ui_.chooseFiles(request.multiple, std::move(reply));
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
    case UiCommand::showWindow:
        return ui_.present();
    default:
        return router_.command(command);
    }
}

void AppDelegate::applicationBecameActive() {
    tick(false);
}

void AppDelegate::reopened() {
    ui_.present();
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
