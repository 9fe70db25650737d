// The app with its window closed: what the member is told, starting at
// login, and a start that leaves the window closed.
#include "controller/background.hpp"
#include "controller_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace tolvane::testing {
namespace {

// Counts by identifier, so other notifications in the recorder don't disturb the numbers.
std::size_t stillRunningNotices(const RecordingNotifier& notifier) {
    return std::size_t(
        std::count_if(notifier.posted.begin(), notifier.posted.end(), [](const Notification& n) {
            return n.identifier == Background::stillRunningId;
        }));
}

TEST(RunningInBackground, TheFirstCloseSaysTheAppRunsOnAndHowToQuitOnceAcrossRuns) {
    World first;
    first.start();
    first.c().windowClosed();
    first.loop.runUntilIdle();
    ASSERT_EQ(stillRunningNotices(first.notifier), 1u);
    // This reference points into posted, so it is read before the next close can add to the list.
    const Notification& told = first.notifier.posted.back();
    EXPECT_EQ(told.title, "Tolvane is still running");
    EXPECT_NE(told.body.find("Quit Tolvane"), std::string::npos);
    EXPECT_NE(told.body.find("Ctrl+Q"), std::string::npos);
    EXPECT_TRUE(told.userInfo.empty()) << "a click opens nothing";

    first.c().windowClosed();
    first.loop.runUntilIdle();
    EXPECT_EQ(stillRunningNotices(first.notifier), 1u) << "told once";

    World next;
    // The mark that the member was told travels in the defaults; without this copy the next run
    // would post the notice again.
    next.defaults.values = first.defaults.values;
    next.start();
    next.c().windowClosed();
    next.loop.runUntilIdle();
    EXPECT_EQ(stillRunningNotices(next.notifier), 0u) << "not again after a restart";
}

TEST(RunningInBackground, ANoticeTheDesktopRefusedIsGivenAtTheNextClose) {
    // A post can fail by being refused or by throwing, and neither may count as having told the
    // member.
    for (const bool throws : {false, true}) {
        SCOPED_TRACE(throws ? "the service went away" : "the service refused it");
        World w;
        (throws ? w.notifier.throwOnPost : w.notifier.refused)
            .insert(std::string(Background::stillRunningId));
        w.start();
        w.c().windowClosed();
        w.c().windowClosed(); // while the first is on its way: one attempt
        w.loop.runUntilIdle();
        w.notifier.refused.clear();
        w.notifier.throwOnPost.clear();
        w.c().windowClosed();
        w.loop.runUntilIdle();
        w.c().windowClosed();
        w.loop.runUntilIdle();
        // A refused post stays in the recorder's list and one that threw does not, so with the
        // retry the count is 2 or 1. The two closes before the loop ran add one attempt between
        // them, and the last close adds none because the notice has been given by then.
        EXPECT_EQ(stillRunningNotices(w.notifier), throws ? 1u : 2u);
        EXPECT_EQ(w.defaults.boolean(Background::toldKey), true);
    }
}

TEST(RunningInBackground, StartAtLoginFollowsWhatTheDesktopTook) {
    struct Case {
        const char* name;
        bool onAtLaunch;
        bool refuses;
        bool checkedAfter;
        bool alerted;
    };
    const Case cases[] = {
        {"turned on", false, false, true, false},
        {"turned off", true, false, false, false},
        {"refused: stays off", false, true, false, true},
        {"refused: stays on", true, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        w.autostart.on = c.onAtLaunch;
        w.start();
        EXPECT_EQ(w.ui.checks[MenuToggle::startAtLogin], c.onAtLaunch) << "at launch";
        // Refusal is switched on after launch, so the menu's first state still comes from the
        // desktop's setting.
        w.autostart.refuses = c.refuses;
        w.c().command(UiCommand::toggleStartAtLogin);
        w.loop.runUntilIdle();
        // Exactly one request, for the opposite of the launch state, even when it is refused. The
        // check mark then follows the outcome: a refused switch from off stays off and raises the
        // alert.
        EXPECT_EQ(w.autostart.requests, std::vector<bool>{!c.onAtLaunch});
        EXPECT_EQ(w.ui.checks[MenuToggle::startAtLogin], c.checkedAfter);
        EXPECT_EQ(w.ui.alertMessages(),
                  c.alerted ? std::vector<std::string>{std::string(Background::notSetMessage)}
                            : std::vector<std::string>{});
    }
}

TEST(RunningInBackground, AStartAtLoginLeavesTheWindowClosedUntilTheMemberOpensIt) {
    World w;
    w.startHidden = true;
    w.start();
    EXPECT_EQ(w.ui.presents, 0);
    // The app does its work: the first section and the notifications' tick.
    EXPECT_EQ(w.c().current(), Section::home);
    w.c().reopened();
    EXPECT_EQ(w.ui.presents, 1);

    // The same launch without startHidden presents the window at once, so the 0 above comes from
    // that flag.
    World shown;
    shown.start();
    EXPECT_EQ(shown.ui.presents, 1);
}

} // namespace
} // namespace tolvane::testing
