#include "controller_fixture.hpp"
#include "courses/course_store.hpp"
#include "fakes/recording_log.hpp"

#include <gmock/gmock.h>

namespace tolvane::testing {
namespace {

using Reply = RecordingTransport::Reply;

// Signed in, in Saved courses, with a course site that serves course c1.
struct Courses : World {
    // The token and both replies are set before start, so the launch already finds a signed-in
    // member, and a later save finds the course and the one lesson its items list.
    Courses() {
        storeToken("tok");
        const Json items = Json::array({{{"id", "1"}, {"type", "lesson"}, {"title", "L1"}}});
        transport.on(
            api("/course/c1"),
            Reply::json(
                {{"data",
                  {{"title", "Spanish"}, {"slug", "es"}, {"content", {{"items", items}}}}}}));
        transport.on(api("/course/c1/lesson/1"), Reply::json({{"id", "1"}, {"text", "hola"}}));
        start("savedCourses");
    }
    static std::string api(std::string_view path) { return learn("/proxy") + std::string(path); }
    // Stands for the member's own click in the saved pane: a link with a gesture, no redirect, and
    // a frame that is not known yet. The command tests need the gesture; without it the same
    // address is cancelled and nothing runs.
    NavigationDecision link(const std::string& address) {
        return view(Pane::saved)
            .navigate({address, NavigationStage::navigation, NavigationFrame::unknown, true, true,
                       false});
    }
};

// The save link is cancelled as a navigation at once, while the command itself is held until the
// courses pane has finished loading the learning site.
TEST(CourseCommands, ASaveWaitsForTheCoursesPaneThenSavesAndSaysSo) {
    Courses w;
    auto& courses = w.view(Pane::courses);
    EXPECT_EQ(courses.loads, std::vector<std::string>{World::learn("/lms")});
    ASSERT_TRUE(courses.loading);
    EXPECT_EQ(w.link("tqoffline://do/save/c1"), NavigationDecision::cancel);
    w.loop.advance(5);
    // Five seconds is well under the twenty after which a save goes on regardless, so a count of
    // zero here can only come from waiting for the pane.
    EXPECT_EQ(w.sent(Courses::api("/course/c1")), 0u);
    courses.finishLoad();
    w.loop.advance(0.5);
    EXPECT_EQ(w.sent(Courses::api("/course/c1")), 1u);
    // Leaves time for the lesson to be fetched and the course to be stored. The message then names
    // the course by the title in the reply, "Spanish", and not by its id c1.
    w.loop.advance(10);
    EXPECT_EQ(w.c().offlinePages().message(), "Spanish is saved on this computer.");
    // A new CourseStore over the shared store is asked, so this checks what was stored and not
    // what the controller remembers.
    EXPECT_TRUE(CourseStore(Store::shared()).course("c1"));
    EXPECT_FALSE(w.c().courseBeingSaved());
    EXPECT_GE(w.view(Pane::saved).reloads, 1); // the saved-courses page follows
}

// The courses pane never finishes its load here. At 19.5 s nothing has been asked, and the next
// half second reaches 20 s, when the save stops waiting and sends its request.
TEST(CourseCommands, ASaveGoesOnAfterTwentySecondsWithoutTheLearningSite) {
    Courses w;
    w.link("tqoffline://do/update/c1");
    w.loop.advance(19.5);
    EXPECT_EQ(w.sent(Courses::api("/course/c1")), 0u);
    w.loop.advance(0.5);
    EXPECT_EQ(w.sent(Courses::api("/course/c1")), 1u);
}

TEST(CourseCommands, ASecondSaveWhileOneRunsEndsWithTheSaversMessage) {
    Courses w;
    w.view(Pane::courses).finishLoad();
    w.link("tqoffline://do/save/c1");
    // Long enough for the first save to start but not to finish. Had it finished, the second
    // command would start a save of its own and the message below would not appear.
    w.loop.advance(0.1);
    w.link("tqoffline://do/save/c2");
    w.loop.advance(0.1);
    EXPECT_EQ(w.c().offlinePages().message(),
              "Another course is being saved. Please wait for it to finish.");
    EXPECT_TRUE(w.c().courseBeingSaved());
    // The refused second save must leave the status line with the progress of the first, which is
    // still running.
    EXPECT_THAT(w.ui.status, ::testing::StartsWith("Saving "));
}

TEST(CourseCommands, RemovingAsksFirst) {
    Courses w;
    w.view(Pane::courses).finishLoad();
    w.link("tqoffline://do/save/c1");
    w.loop.advance(10);
    // Refusal comes first because the course must still be there for the second round. With false
    // the course stays and so does a message on the page; with true both are gone.
    for (bool confirmed : {false, true}) {
        w.link("tqoffline://do/remove/c1");
        ASSERT_FALSE(w.ui.confirms.empty());
        EXPECT_EQ(w.ui.confirms.back().question.message, "Remove this course from this computer?");
        EXPECT_EQ(w.ui.confirms.back().question.firstButton, "Remove");
        w.ui.confirms.back().reply(confirmed);
        // The answer is acted on through the loop, so it has to run dry before the store is read.
        w.loop.runUntilIdle();
        EXPECT_EQ(CourseStore(Store::shared()).course("c1").has_value(), !confirmed);
        EXPECT_EQ(w.c().offlinePages().message().has_value(), !confirmed);
    }
}

// The commands are links of the saved-courses pages. A forum page, an iframe
// or a page's script reaching the same addresses makes nothing happen.
TEST(CourseCommands, OnlyTheMembersClickOnASavedCoursesPageRunsThem) {
    Courses w;
    // With the courses pane still loading, a save would wait anyway and the zero counts below
    // would prove nothing. Finishing the load removes that other reason.
    w.view(Pane::courses).finishLoad();
    w.view(Pane::forum).finishLoad(World::forum("/t/a/1"));
    w.loop.runUntilIdle();
    // The last three attempts each differ from an accepted click in one thing: the pane, the
    // missing gesture, or the known sub-frame. The first lacks the link and the gesture as well as
    // the right pane.
    const struct {
        const char* name;
        Pane pane;
        NavigationAction action;
    } attempts[] = {
        {"iframe inserted by a forum page's script",
         Pane::forum,
         {"tqoffline://do/remove/c1", NavigationStage::navigation, NavigationFrame::unknown, false,
          false, false}},
        {"the member's click on a forum page",
         Pane::forum,
         {"tqoffline://do/save/c1", NavigationStage::navigation, NavigationFrame::unknown, true,
          true, false}},
        {"a script's click on the saved-courses page",
         Pane::saved,
         {"tqoffline://do/update/c1", NavigationStage::navigation, NavigationFrame::unknown, true,
          false, false}},
        {"a known sub-frame of the saved-courses page",
         Pane::saved,
         {"tqoffline://do/refresh/all", NavigationStage::navigation, NavigationFrame::sub, true,
          true, false}},
    };
    for (const auto& attempt : attempts) {
        SCOPED_TRACE(attempt.name);
        // Counted afresh for each attempt, since the list of courses may have been asked for
        // before it; only a request caused by the attempt itself should show.
        const auto lists = w.sent(World::learn("/tq/my-courses"));
        EXPECT_EQ(w.view(attempt.pane).navigate(attempt.action), NavigationDecision::cancel);
        w.loop.runUntilIdle();
        EXPECT_TRUE(w.ui.confirms.empty());
        EXPECT_EQ(w.sent(Courses::api("/course/c1")), 0u);
        EXPECT_EQ(w.sent(World::learn("/tq/my-courses")), lists);
    }
    // The saved topics page has no commands either.
    w.view(Pane::saved).finishLoad("tqoffline://home");
    w.link("tqoffline://do/remove/c1");
    EXPECT_TRUE(w.ui.confirms.empty());
}

TEST(CourseCommands, ChecksAreSpacedAMinuteUnlessForcedAndAForcedFailureSaysSo) {
    Courses w;
    // The launch's check found no answer; count from here.
    const auto before = w.sent(World::learn("/tq/my-courses"));
    const auto lists = [&] { return w.sent(World::learn("/tq/my-courses")) - before; };
    // The reply has to be in place before the courses pane finishes on /lms, because that load
    // sets off the first counted check.
    w.transport.on(World::learn("/tq/my-courses"), Reply::json({{"courses", Json::array()}}));
    w.view(Pane::courses).finishLoad(World::learn("/lms"));
    w.loop.runUntilIdle();
    EXPECT_EQ(lists(), 1u);
    // Half of the minute has passed, so the unforced check is dropped and the count stays at one.
    w.loop.advance(30);
    w.c().courses().check(false);
    w.loop.runUntilIdle();
    EXPECT_EQ(lists(), 1u);
    w.transport.on(World::learn("/tq/my-courses"), Reply::fail());
    // The refresh link forces a check, so it is sent inside the same minute and the count goes to
    // two. As this one fails, the member is told why nothing was refreshed.
    EXPECT_EQ(w.link("tqoffline://do/refresh/all"), NavigationDecision::cancel);
    w.loop.runUntilIdle();
    EXPECT_EQ(lists(), 2u);
    EXPECT_EQ(w.c().offlinePages().message(),
              "Could not reach the course site. Open Courses once, then try again.");
    // A failed check lets the next occasion check at once.
    w.c().courses().check(false);
    w.loop.runUntilIdle();
    // No time was advanced since the failure, so a third request shows that a failed check does
    // not start a new minute of waiting.
    EXPECT_EQ(lists(), 3u);
}

// What replaces the failed page depends on the pane: Courses gives way to the saved courses, Chat
// only sets the status line, and the forum pane loads the offline home page.
TEST(Loads, AFailedConnectionFallsBackByPane) {
    World w;
    w.storeToken("tok");
    w.start("courses");
    w.view(Pane::courses).failLoad(LoadFailureKind::connection);
    EXPECT_EQ(w.c().current(), Section::savedCourses);
    // A single failed load does not switch the app to offline; both flags keep their value
    // although the section has changed.
    EXPECT_TRUE(w.c().online());
    EXPECT_TRUE(w.c().networkUp());

    w.view(Pane::chat).failLoad(LoadFailureKind::connection);
    EXPECT_EQ(w.ui.status, "No connection. This part needs the internet.");
    auto& forum = w.view(Pane::forum);
    const auto loads = forum.loads.size();
    // Neither of these may replace the page: the first is no connection failure, and the second is
    // one but is passed with false. The load count has to stay the same before the real failure
    // follows.
    forum.failLoad(LoadFailureKind::other);
    forum.failLoad(LoadFailureKind::connection, false);
    EXPECT_EQ(forum.loads.size(), loads);
    forum.failLoad(LoadFailureKind::connection);
    EXPECT_EQ(forum.loads.back(), "tqoffline://home");
}

// A failed load is logged for a bug report, with its address but never the
// ticket or hand-over that travels in the query.
TEST(Loads, EveryFailedLoadIsLoggedWithoutItsQuery) {
    World w;
    w.storeToken("tok");
    w.start();
    RecordingLog log;
    auto& chat = w.view(Pane::chat);
    // The address carries both a query and a fragment, and the expected log line ends at
    // sso_login, so both must be cut.
    chat.current = "https://forum.tolvane.example/session/sso_login?ticket=SECRET-TICKET#x";
    chat.failLoad(LoadFailureKind::connection);
    // A pane may have no address when it fails; the log line then says "(no address)" in its
    // place.
    w.view(Pane::forum).current = std::nullopt;
    w.view(Pane::forum).failLoad(LoadFailureKind::other, false);
    const std::string text = log.text();
    EXPECT_NE(text.find("load: chat pane: https://forum.tolvane.example/session/sso_login did "
                        "not load: test failure"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("load: forum pane: (no address) did not load"), std::string::npos) << text;
    // Searches the whole log and not just the one line, so the value may not turn up in another
    // entry either.
    EXPECT_EQ(text.find("SECRET-TICKET"), std::string::npos) << text;
}

// The controller first asks the page's script to move to the new path and loads the full address
// only if the script answers false or fails.
TEST(Loads, TheForumPaneMovesInsideItsPageWhenItCan) {
    struct Case {
        const char* name;
        std::optional<Json> answer; // absent: the script fails
        bool loadsPage;
    };
    const Case cases[] = {{"moved", Json(true), false},
                          {"no outlet", Json(false), true},
                          {"script error", std::nullopt, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        w.start();
        auto& forum = w.view(Pane::forum);
        forum.finishLoad(World::forum("/"));
        // The answer is queued before the menu command, which is what runs the script and takes
        // it.
        forum.scriptAnswers.push_back(c.answer);
        w.c().menuSection(sections::rawValue(Section::events));
        w.loop.runUntilIdle();
        EXPECT_THAT(forum.scripts.back(), ::testing::HasSubstr("\"/upcoming-events\""));
        // Compares the last load with the target, so "moved" must leave the pane without that load
        // while the other two must end with it.
        EXPECT_EQ(forum.loads.back() == World::forum("/upcoming-events"), c.loadsPage);
    }
}

// No token is stored, so Chat is closed to this visitor: the overlay takes the place of the pane,
// and the chat pane must not load anything behind it.
TEST(Sections, MembersOnlySectionsShowTheOverlayAndTheTitleFollows) {
    World w;
    w.start();
    w.c().sidebarClicked(Section::chat);
    EXPECT_EQ(w.ui.overlay, (OverlayText{"Chat is for Tolvane members",
                                         "Sign in to chat with your batch, your society and other "
                                         "members."}));
    EXPECT_EQ(w.ui.visiblePane, std::nullopt);
    EXPECT_EQ(w.ui.title, "Chat");
    EXPECT_TRUE(w.view(Pane::chat).loads.empty());
    w.c().sidebarClicked(Section::latest);
    EXPECT_FALSE(w.ui.overlay);
    EXPECT_EQ(w.ui.title, "Latest");
    // The title starts as the section's name and gives way to the title of the page once the forum
    // pane reports one.
    w.view(Pane::forum).changeTitle("A topic");
    EXPECT_EQ(w.ui.title, "A topic");
    EXPECT_EQ(w.ui.sidebar[Section::latest].selected, true);
    EXPECT_EQ(w.ui.sidebar[Section::home].selected, false);
}

// Both panes have moved on from their first address. Coming back must keep that place, so each
// still has the single load of its first showing.
TEST(Sections, ReselectingKeepsChatAndAccountAsLeft) {
    World w;
    w.storeToken("tok");
    w.start("account");
    auto& account = w.view(Pane::account);
    account.finishLoad(World::site("/account/billing"));
    w.c().sidebarClicked(Section::chat);
    w.view(Pane::chat).finishLoad(World::forum("/chat/c/x/3"));
    w.c().sidebarClicked(Section::account);
    w.c().sidebarClicked(Section::chat);
    EXPECT_EQ(account.loads.size(), 1u);
    EXPECT_EQ(w.view(Pane::chat).loads.size(), 1u);
}

TEST(PageCommands, ZoomStopsAtItsLimitsAndOpenInBrowserPicksTheAddress) {
    World w;
    w.start();
    auto& forum = w.view(Pane::forum);
    // More steps than the range holds, so the result shows the stop at 2.5. The reset in between
    // makes the way down start from the normal size and not from the upper limit.
    for (int i = 0; i < 16; ++i)
        w.c().command(UiCommand::zoomIn);
    EXPECT_DOUBLE_EQ(forum.zoom(), 2.5);
    w.c().command(UiCommand::zoomReset);
    for (int i = 0; i < 6; ++i)
        w.c().command(UiCommand::zoomOut);
    EXPECT_DOUBLE_EQ(forum.zoom(), 0.6);

    // A web page is opened at its own address. An offline page means nothing to a browser, so the
    // forum's front page stands in for it in the forum pane, and the site's in Saved.
    forum.finishLoad(World::forum("/t/a/1"));
    w.c().command(UiCommand::openInBrowser);
    forum.finishLoad("tqoffline://home");
    w.c().command(UiCommand::openInBrowser);
    w.c().sidebarClicked(Section::saved);
    w.c().command(UiCommand::openInBrowser);
    EXPECT_EQ(w.browser.opened, (std::vector<std::string>{World::forum("/t/a/1"), World::forum("/"),
                                                          Config::site()}));
}

// The page waits for its callback: the alert's runs when the window reports it closed, and the
// confirm's receives the button the member chose.
TEST(PageDialogs, ThePagesAlertConfirmAndFileChooserGoToTheWindow) {
    World w;
    w.start();
    auto& forum = w.view(Pane::forum);
    bool alerted = false;
    forum.pageAlert("Hi", [&] { alerted = true; });
    ASSERT_EQ(w.ui.alertMessages(), std::vector<std::string>{"Hi"});
    w.ui.alerts[0].closed();
    EXPECT_TRUE(alerted);
    // Optional, so that a callback which never ran is not mistaken for the answer "Cancel".
    std::optional<bool> confirmed;
    forum.pageConfirm("Leave?", [&](bool ok) { confirmed = ok; });
    EXPECT_EQ(w.ui.confirms.back().question.firstButton, "OK");
    EXPECT_EQ(w.ui.confirms.back().question.secondButton, "Cancel");
    w.ui.confirms.back().reply(true);
    EXPECT_EQ(confirmed, true);
    forum.pageFileChooser(true, [](auto) {});
    EXPECT_TRUE(w.ui.files.back().multiple);
}

} // namespace
} // namespace tolvane::testing
