/*
 * Checks what the controller does over its lifetime: launch, the repeating tick, the switch
 * between online and offline, and quitting. A tick asks for the member and for the latest topics
 * when each is due, and the first tick waits for the first page. The tests set defaults, token and
 * keyring state before start, then move the loop's clock and count requests, loads and reloads.
 * Where releaseTicks is false, the test has to settle the first page itself, which fixes the
 * moment from which the intervals are measured.
 */
#include "controller_fixture.hpp"

#include <gmock/gmock.h>

namespace tolvane::testing {
namespace {

using ::testing::ElementsAre;

TEST(Launch, BuildsTheWindowThenClearsCachesStartsAlertsMonitorAndFirstSection) {
    World w;
    // Both defaults are set before start because the launch reads them: they decide the check
    // marks in the menu that are tested below.
    w.defaults.set("topics.save", false);
    w.defaults.set("alerts.on", true);
    w.start();
    // ElementsAre checks the order as well as the calls, so the window may not be presented before
    // it is built.
    EXPECT_THAT(w.ui.calls, ElementsAre("buildMenu", "buildWindow", "present"));
    EXPECT_EQ(w.ui.menu.signItemTitle, "Sign In…");
    EXPECT_TRUE(w.ui.checks[MenuToggle::notifications]);
    EXPECT_FALSE(w.ui.checks[MenuToggle::saveTopics]);
    EXPECT_EQ(w.ui.settings.userAgent, Config::userAgent());
    EXPECT_THAT(w.ui.settings.userScript, ::testing::HasSubstr("#tqsb,.tqsb-sticky"));
    for (auto pane : panes::allCases)
        EXPECT_TRUE(w.view(pane).hasDelegate());
    EXPECT_EQ(w.websiteData.cacheRemovals, 1);
    EXPECT_TRUE(w.notifier.clickHandler);
    EXPECT_TRUE(w.monitor.started());
    EXPECT_EQ(w.ui.accountLine, "Not signed in");
    EXPECT_EQ(w.c().current(), Section::home);
    EXPECT_EQ(w.view(Pane::forum).loads, std::vector<std::string>{World::forum("/")});
    EXPECT_EQ(w.ui.sidebar[Section::home], (SidebarButtonLook{true, "  Home", "Home"}));

    // A clicked notification opens its page through the controller.
    w.notifier.click({{"path", "/t/4"}, {"chat", false}});
    // The click is handled through the loop. Its path /t/4 with chat false leads to the Activity
    // section.
    w.loop.runUntilIdle();
    EXPECT_EQ(w.c().current(), Section::activity);
}

// The value must match the case name exactly. "Saved courses", with its space and capital, is
// treated like any unknown name and falls back to Home.
TEST(Launch, TheFirstSectionComesFromItsCaseName) {
    const std::pair<const char*, Section> cases[] = {
        {"savedCourses", Section::savedCourses},
        {"Saved courses", Section::home},
        {"nowhere", Section::home},
    };
    for (const auto& [value, section] : cases) {
        World w;
        w.start(value);
        EXPECT_EQ(w.c().current(), section) << value;
    }
}

// The launch's tick (the member's refresh, the latest topics' pass, and through
// the member the courses pane's load) waits until the first page has settled,
// or firstPageSeconds at most, and then asks for the member once.
TEST(Launch, TheFirstTickWaitsForTheFirstPage) {
    using Reply = RecordingTransport::Reply;
    struct Case {
        const char* name;
        std::function<void(World&)> settle;
    };
    const Case cases[] = {
        {"page finished", [](World& w) { w.view(Pane::forum).finishLoad(); }},
        {"page failed",
         [](World& w) { w.view(Pane::forum).failLoad(LoadFailureKind::connection); }},
        {"no page in time", [](World& w) { w.loop.advance(AppDelegate::firstPageSeconds); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        w.storeToken("tok");
        w.defaults.set("topics.save", true);
        // The answer comes a second late, so the user is known only after the two seconds advanced
        // below.
        w.transport.on(World::forum("/session/current.json"),
                       Reply::json({{"current_user", {{"username", "ana"}}}}).after(1));
        w.releaseTicks = false;
        w.start();
        // Stops half a second short of the limit with the first page still unsettled; no request
        // and no load of the courses pane may have happened yet.
        w.loop.advance(AppDelegate::firstPageSeconds - 0.5);
        EXPECT_EQ(w.sent(World::forum("/session/current.json")), 0u);
        EXPECT_EQ(w.sent(World::forum("/latest.json")), 0u);
        EXPECT_TRUE(w.view(Pane::courses).loads.empty());

        c.settle(w);
        // In the first two cases this also runs past the limit, from half a second before it to a
        // second and a half after. A count of exactly one shows that the limit does not start a
        // second launch tick once the page has settled.
        w.loop.advance(2);
        EXPECT_EQ(w.sent(World::forum("/session/current.json")), 1u);
        EXPECT_TRUE(w.c().user());
        EXPECT_GE(w.sent(World::forum("/latest.json")), 1u);
        EXPECT_EQ(w.view(Pane::courses).loads, std::vector<std::string>{World::learn("/lms")});
    }
}

// A locked keyring must not hold up the window: the app starts as signed out, with the overlay
// over Chat, and sends no request for the member.
TEST(Launch, WithTheKeyringLockedAsksOnceAndSignsInWhenItOpens) {
    World w;
    w.storeToken("tok");
    w.keychain.locked = true;
    w.start("chat");
    EXPECT_EQ(w.keychain.unlockRequests, 1);
    EXPECT_TRUE(w.ui.built);
    EXPECT_EQ(w.ui.accountLine, "Not signed in");
    EXPECT_TRUE(w.ui.overlay);
    EXPECT_EQ(w.sent(World::forum("/session/current.json")), 0u);

    // Opening the keyring completes the sign-in without another step by the member: the token is
    // read, the overlay goes, the chat pane loads, and the member is asked for once.
    w.keychain.unlock();
    w.loop.runUntilIdle();
    EXPECT_EQ(w.c().token(), "tok");
    EXPECT_EQ(w.ui.accountLine, "Signed in");
    EXPECT_EQ(w.ui.signButtonTitle, "Sign out");
    EXPECT_FALSE(w.ui.overlay);
    EXPECT_EQ(w.view(Pane::chat).loads.back(), World::forum("/chat"));
    EXPECT_EQ(w.sent(World::forum("/session/current.json")), 1u);
    EXPECT_EQ(w.keychain.unlockRequests, 1);
}

// The tick comes each 60 seconds, so an interval of 90 is only noticed at the next tick after it
// has passed, here at 120.
TEST(Tick, RefreshesTheMemberEvery90SecondsWhileActiveAnd300WhileNot) {
    for (bool active : {true, false}) {
        SCOPED_TRACE(active ? "active" : "inactive");
        World w;
        w.storeToken("tok");
        w.ui.active = active;
        w.releaseTicks = false;
        w.start();
        // The first page settles at once (a failure that has no other
        // effect), so the launch's tick runs at 0 s.
        w.view(Pane::forum).failLoad(LoadFailureKind::other, false);
        w.loop.runUntilIdle();
        const auto refreshes = [&] { return w.sent(World::forum("/session/current.json")); };
        EXPECT_EQ(refreshes(), 1u); // the forced tick of the launch
        w.loop.advance(120);        // ticks at 60 and 120
        EXPECT_EQ(refreshes(), active ? 2u : 1u);
        // Active, the refresh at 120 is followed by one at 240, since only 60 seconds have passed
        // at 180; that makes three. Inactive, the second comes at 300.
        w.loop.advance(180); // 300 s after launch
        EXPECT_EQ(refreshes(), active ? 3u : 2u);
        // Becoming active ticks too, but does not force a refresh: the last one was 60 seconds ago
        // in the active case and just now in the other.
        w.c().applicationBecameActive();
        w.loop.runUntilIdle();
        EXPECT_EQ(refreshes(), active ? 3u : 2u); // not due yet either way
    }
}

// Being due is not enough for a pass: the menu's setting must be on and the network up. With the
// setting off, 1800 seconds go by without one.
TEST(Tick, SavesTheLatestTopicsEvery1800SecondsOnlyWhenWantedAndOnline) {
    World w;
    w.defaults.set("topics.save", false);
    w.start();
    const auto passes = [&] { return w.sent(World::forum("/latest.json")); };
    w.loop.advance(1800);
    EXPECT_EQ(passes(), 0u);
    w.c().command(UiCommand::toggleSaveTopics);
    EXPECT_TRUE(w.ui.checks[MenuToggle::saveTopics]);
    // Turning the setting on makes the overdue pass run by the next tick, within 60 seconds. The
    // next is due 1800 after that pass, so 1740 more seconds add nothing and the last 60 add one.
    w.loop.advance(60);
    EXPECT_EQ(passes(), 1u);
    w.loop.advance(1740);
    EXPECT_EQ(passes(), 1u);
    w.loop.advance(60);
    EXPECT_EQ(passes(), 2u);

    // Two intervals go by offline without a pass. On return there is one pass and not two, so
    // missed passes are not made up for.
    w.monitor.report(false);
    w.loop.advance(3600);
    EXPECT_EQ(passes(), 2u);
    w.monitor.report(true); // coming back online ticks at once
    w.loop.runUntilIdle();
    EXPECT_EQ(passes(), 3u);
}

TEST(Tick, ReloadsTheSavedTopicsListAfterSavingTheLatest) {
    World w;
    w.releaseTicks = false;
    w.start("saved");
    EXPECT_EQ(w.view(Pane::saved).current, "tqoffline://home");
    // Settles the first page so that the launch's tick runs. The saved pane is used because it
    // holds the first page when the app starts in Saved.
    w.view(Pane::saved).failLoad(LoadFailureKind::other, false);
    w.loop.runUntilIdle();
    w.loop.advance(1800);
    EXPECT_EQ(w.view(Pane::saved).reloads, 2); // after the launch pass and this one
}

// An empty optional means that the forum pane must not load anything in that step, not that its
// load is left unchecked.
struct OnlineCase {
    Section section;
    // What going offline and coming back do to the panes.
    std::optional<std::string> forumLoadOffline;
    // Expected both while offline and after the return, so Courses stays on the saved courses when
    // the connection is back.
    Section sectionOffline;
    // Reloads of the saved pane while going offline and back (a course check
    // on return reloads the saved-courses page once more).
    int savedReloads;
    std::optional<std::string> forumLoadOnline;
};

TEST(OnlineSwitch, EachSectionGoesOfflineAndBack) {
    const OnlineCase cases[] = {
        {Section::latest, "tqoffline://home", Section::latest, 0, World::forum("/latest")},
        {Section::search, "tqoffline://search", Section::search, 0, World::forum("/search")},
        {Section::courses, std::nullopt, Section::savedCourses, 3, std::nullopt},
        {Section::saved, std::nullopt, Section::saved, 2, std::nullopt},
        {Section::account, std::nullopt, Section::account, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(sections::name(c.section)));
        World w;
        w.storeToken("tok");
        w.start(std::string(sections::name(c.section)));
        auto& forum = w.view(Pane::forum);
        // The launch has already loaded and perhaps reloaded panes, so only the difference from
        // these counts belongs to the switch.
        const auto forumLoads = forum.loads.size();
        const int reloads = w.view(Pane::saved).reloads;
        w.monitor.report(false);
        w.loop.runUntilIdle();
        EXPECT_EQ(w.ui.status, "No connection: showing what is saved on this computer");
        EXPECT_FALSE(w.c().networkUp());
        EXPECT_EQ(w.c().current(), c.sectionOffline);
        if (c.forumLoadOffline)
            EXPECT_EQ(forum.loads.back(), *c.forumLoadOffline);
        else
            EXPECT_EQ(forum.loads.size(), forumLoads);

        // Taken again while offline, so that for sections without an online load the return alone
        // is measured.
        const auto loadsOffline = forum.loads.size();
        w.monitor.report(true);
        w.monitor.report(true); // the same state again changes nothing
        w.loop.runUntilIdle();
        EXPECT_EQ(w.ui.status, "");
        EXPECT_EQ(w.c().current(), c.sectionOffline);
        // For Saved the two switches give two reloads; Courses has a third from the course check
        // on return. Reporting true twice must not raise either number.
        EXPECT_EQ(w.view(Pane::saved).reloads - reloads, c.savedReloads);
        if (c.forumLoadOnline)
            EXPECT_EQ(forum.loads.back(), *c.forumLoadOnline);
        else
            EXPECT_EQ(forum.loads.size(), loadsOffline);
    }
}

// Offline, Search shows the search of what is saved, with the member's last
// query; a forum pane that cannot reach the forum in Search does the same.
TEST(OnlineSwitch, SearchOfflineShowsTheSavedSearchWithTheLastQuery) {
    World w;
    w.start("search");
    auto& forum = w.view(Pane::forum);
    // The first way to the saved search: the monitor still says online, but the page fails to
    // connect. No search was made yet, so the address has no query.
    forum.failLoad(LoadFailureKind::connection);
    EXPECT_EQ(forum.loads.back(), "tqoffline://search");

    w.monitor.report(false);
    w.loop.runUntilIdle();
    // The member searches; the web view asks the offline pages for the answer.
    w.c().offlinePages().respond("tqoffline://search?q=tide+tables");
    // Leaving and returning makes the section load its page again, now with the remembered query.
    // It was given as tide+tables and comes back as tide%20tables, so it is decoded and encoded
    // anew, not copied.
    w.c().sidebarClicked(Section::home);
    EXPECT_EQ(forum.loads.back(), "tqoffline://home");
    w.c().sidebarClicked(Section::search);
    EXPECT_EQ(forum.loads.back(), "tqoffline://search?q=tide%20tables");

    // Back online the forum's own search page is loaded, without the query used offline.
    w.monitor.report(true);
    w.loop.runUntilIdle();
    EXPECT_EQ(forum.loads.back(), World::forum("/search"));
    EXPECT_EQ(w.c().current(), Section::search);
}

TEST(Termination, EndsAfterTwoSecondsWhenTheCacheRemovalNeverEnds) {
    World w;
    w.start();
    // Held only after start, so the cache removal of the launch is not blocked, just the one made
    // on quitting.
    w.websiteData.holdCaches = true;
    w.c().quitRequested();
    w.loop.advance(1.9);
    EXPECT_EQ(w.ui.quits, 0);
    // Brings the wait to 2.1 seconds, past the two-second limit, and the app quits although the
    // removal is still pending.
    w.loop.advance(0.2);
    EXPECT_EQ(w.ui.quits, 1);
    // The removal now ends late, after the quit; it must not cause a second one.
    w.websiteData.cachesGate.open();
    w.loop.runUntilIdle();
    EXPECT_EQ(w.ui.quits, 1);
}

TEST(Termination, EndsAsSoonAsTheCachesAreGoneAndOnlyOnce) {
    World w;
    w.start();
    w.c().quitRequested();
    w.loop.runUntilIdle();
    EXPECT_EQ(w.ui.quits, 1);
    // Runs past the two-second limit. The quit has already happened, so the limit must not bring
    // another.
    w.loop.advance(3);
    EXPECT_EQ(w.ui.quits, 1);
}

// The window is hidden by hand first, so that being visible afterwards can only come from
// reopening.
TEST(ApplicationEvents, ReopeningShowsTheWindow) {
    World w;
    w.start();
    w.ui.visible = false;
    w.c().reopened();
    EXPECT_TRUE(w.ui.visible);
}

} // namespace
} // namespace tolvane::testing
