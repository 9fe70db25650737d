/*
 * Checks where a navigation ends up: allowed in its pane, moved to another pane, handed to the
 * browser, or dropped. The first test runs a table of addresses, panes, frames, stages and
 * gestures, each in a fresh signed-out app, and compares the decision, the browser and the
 * section. The later tests follow cases that need several steps or a stored token, such as a
 * refusal at the response stage, signing in and out, and new windows. Two last tests cover how a
 * topic's id is read from a path and when a shown topic is saved.
 */
#include "controller/address_rules.hpp"
#include "controller_fixture.hpp"

#include <gmock/gmock.h>

namespace tolvane::testing {
namespace {

using Frame = NavigationFrame;
using Stage = NavigationStage;
using Decision = NavigationDecision;

// One row of the table. The order of the fields differs from NavigationAction, which takes stage
// and frame before link, so rows cannot be passed on as they stand.
struct Case {
    const char* name;
    Pane pane;
    std::string address;
    // Tells a clicked link from other navigations. It is separate from the gesture: a script can
    // click a link without one, and an embed can be inserted on a click without being a link.
    bool link;
    Frame frame;
    Stage stage;
    bool gesture;
    bool redirect;
    Decision decision;
    // What the browser was handed ("" for nothing), and the section afterwards.
    std::string browser;
    Section section;
};

// The hosts come from Config, so the table follows the app's own idea of which addresses are
// inside it. The address in out is on none of these hosts.
const std::string F = "https://" + Config::forumHost();
const std::string L = "https://" + Config::learnHost();
const std::string S = "https://" + Config::siteHost();
const std::string out = "https://video.example/embed/1";

// Signed out, starting in Home; each case in a fresh app.
TEST(NavigationPolicy, DecidesEachNavigationByAddressPaneKindAndFrame) {
    const auto nav = Stage::navigation;
    const auto resp = Stage::response;
    // Rows come in near pairs that differ in one field. A clicked course link in the forum pane is
    // cancelled and opens Courses, but the same link without a gesture, or with a redirect, is
    // allowed and the section stays Home. An outside link with a gesture goes to the browser;
    // without one it is allowed for now, since it may belong to an iframe, and is judged once the
    // response tells the frame.
    const Case cases[] = {
        // In-app addresses in their own pane stay.
        {"forum link in forum", Pane::forum, F + "/t/a/1", true, Frame::main, nav, true, false,
         Decision::allow, "", Section::home},
        {"chat link in chat", Pane::chat, F + "/chat/c/x", true, Frame::unknown, nav, true, false,
         Decision::allow, "", Section::home},
        {"ticket page in account", Pane::account, S + "/login/app?ticket=1", false, Frame::unknown,
         nav, false, false, Decision::allow, "", Section::home},
        {"offline page", Pane::saved, "tqoffline://home", true, Frame::main, nav, true, false,
         Decision::allow, "", Section::home},
        {"about:blank of an unknown frame", Pane::forum, "about:blank", false, Frame::unknown, nav,
         false, false, Decision::allow, "", Section::home},
        // A clicked link moves to the pane of its host.
        {"forum link in courses", Pane::courses, F + "/t/a/1", true, Frame::unknown, nav, true,
         false, Decision::cancel, "", Section::home},
        {"course link in forum", Pane::forum, L + "/lms/c/1", true, Frame::unknown, nav, true,
         false, Decision::cancel, "", Section::courses},
        {"chat link in forum", Pane::forum, F + "/chat/c/x", true, Frame::main, nav, true, false,
         Decision::cancel, "", Section::chat},
        {"account link in forum", Pane::forum, S + "/account/x", true, Frame::unknown, nav, true,
         false, Decision::cancel, "", Section::account},
        // A redirect or a script never moves to another pane.
        {"redirect to the learning host", Pane::forum, L + "/x", true, Frame::main, nav, true, true,
         Decision::allow, "", Section::home},
        {"script to the learning host", Pane::forum, L + "/x", false, Frame::main, nav, false,
         false, Decision::allow, "", Section::home},
        {"learning page at the response stage", Pane::forum, L + "/x", false, Frame::main, resp,
         false, false, Decision::allow, "", Section::home},
        // Outside addresses.
        {"outside link clicked", Pane::forum, out, true, Frame::unknown, nav, true, false,
         Decision::cancel, out, Section::home},
        {"outside link on the site host", Pane::forum, S + "/pricing", true, Frame::unknown, nav,
         true, false, Decision::cancel, S + "/pricing", Section::home},
        {"mail link", Pane::forum, "mailto:a@b.example", true, Frame::unknown, nav, true, false,
         Decision::cancel, "mailto:a@b.example", Section::home},
        {"unlisted scheme", Pane::forum, "ftp://files.example/a", true, Frame::main, nav, true,
         false, Decision::cancel, "", Section::home},
        {"link inside a known sub-frame", Pane::forum, out, true, Frame::sub, nav, true, false,
         Decision::allow, "", Section::home},
        // Unknown frame, not a click: an iframe's source, an embed inserted on
        // a click, a script, a form or a redirect; judged at the response.
        {"iframe source", Pane::forum, out, false, Frame::unknown, nav, false, false,
         Decision::allow, "", Section::home},
        {"embed inserted on a click", Pane::forum, out, false, Frame::unknown, nav, true, false,
         Decision::allow, "", Section::home},
        {"in-app link redirected outside", Pane::forum, out, true, Frame::unknown, nav, true, true,
         Decision::allow, "", Section::home},
        {"iframe response", Pane::forum, out, false, Frame::sub, resp, false, false,
         Decision::allow, "", Section::home},
        {"main-frame response from outside, started by the member", Pane::forum, out, false,
         Frame::main, resp, true, false, Decision::cancel, out, Section::home},
        {"main-frame response from outside, started by a page", Pane::forum, out, false,
         Frame::main, resp, false, false, Decision::cancel, "", Section::home},
        {"response of an unknown frame", Pane::forum, "http://plain.example/", false,
         Frame::unknown, resp, false, false, Decision::cancel, "", Section::home},
        // A page's script clicks a link: no gesture, so nothing leaves the app.
        {"scripted click on an outside link", Pane::forum, out, true, Frame::unknown, nav, false,
         false, Decision::allow, "", Section::home},
        {"scripted click on a mail link", Pane::forum, "mailto:a@b.example", true, Frame::unknown,
         nav, false, false, Decision::cancel, "", Section::home},
        {"scripted click on a course link", Pane::forum, L + "/lms/c/1", true, Frame::unknown, nav,
         false, false, Decision::allow, "", Section::home},
        // Commands.
        {"do link with one component", Pane::saved, "tqoffline://do/save", true, Frame::main, nav,
         true, false, Decision::cancel, "", Section::home},
        {"do link with an unknown action", Pane::saved, "tqoffline://do/publish/c1", true,
         Frame::main, nav, true, false, Decision::cancel, "", Section::home},
        {"login page clicked while signed out", Pane::forum, S + "/login?next=x", true,
         Frame::unknown, nav, true, false, Decision::cancel,
         S + "/account/app-connect?public_key=", Section::home},
        {"login page from a frame's script", Pane::forum, S + "/login?next=x", true, Frame::unknown,
         nav, false, false, Decision::cancel, "", Section::home},
        {"login page in a known sub-frame", Pane::forum, S + "/login", true, Frame::sub, nav, true,
         false, Decision::cancel, "", Section::home},
        {"ticket path is not the login page", Pane::forum, S + "/login/app", true, Frame::main, nav,
         true, false, Decision::cancel, "", Section::account},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        // No token is stored, which the login rows depend on: a click on the login page then hands
        // the browser the app-connect address.
        w.start();
        const auto decision = w.view(c.pane).navigate(
            NavigationAction{c.address, c.stage, c.frame, c.link, c.gesture, c.redirect});
        // The decision is returned at once, but what follows from it may run on the loop, so
        // browser and section are read only when it is idle.
        w.loop.runUntilIdle();
        EXPECT_EQ(decision, c.decision);
        if (c.browser.empty()) {
            EXPECT_THAT(w.browser.opened, ::testing::IsEmpty());
        } else {
            // Exactly one address may be opened. Only its start is compared, because the
            // app-connect address goes on after public_key= with a value the table does not hold.
            ASSERT_EQ(w.browser.opened.size(), 1u);
            EXPECT_THAT(w.browser.opened[0], ::testing::StartsWith(c.browser));
        }
        EXPECT_EQ(w.c().current(), c.section);
    }
}

// A timer's `location = ...` in the main frame, or the member's form sent
// outside: allowed at first, refused once the response names the main frame;
// only the member's own reaches the browser, once.
TEST(NavigationPolicy,
     AMainFrameNavigationOutsideIsNeverShownAndReachesTheBrowserOnlyIfTheMembers) {
    for (bool gesture : {false, true}) {
        SCOPED_TRACE(gesture ? "the member's" : "a script's");
        World w;
        w.start();
        auto& forum = w.view(Pane::forum);
        // Neither a link nor in a known frame, so it looks the same as an iframe's source, and
        // refusing it here would break embeds. That is why it is allowed and nothing is opened
        // yet.
        NavigationAction action{out, Stage::navigation, Frame::unknown, false, gesture, false};
        EXPECT_EQ(forum.navigate(action), Decision::allow);
        EXPECT_TRUE(w.browser.opened.empty());
        // The same navigation comes back at the response stage, now known to be in the main frame.
        // Outside pages may not fill the pane, so it is refused whether or not the member began
        // it.
        action.stage = Stage::response;
        action.frame = Frame::main;
        EXPECT_EQ(forum.navigate(action), Decision::cancel);
        // The gesture alone decides here: true gives one opened address, false none. The list is
        // compared whole, so opening it at both stages would fail too.
        EXPECT_EQ(w.browser.opened,
                  gesture ? std::vector<std::string>{out} : std::vector<std::string>{});
    }
    World w;
    w.start();
    auto& forum = w.view(Pane::forum);
    NavigationAction action{out, Stage::response, Frame::main, false, true, false};
    EXPECT_EQ(forum.navigate(action), Decision::cancel);
    // Refusing the response fails the load with a policy error, which is not
    // a connection failure: the page stays as it was.
    const auto loads = forum.loads.size();
    // Reported as other and not as connection, so the forum pane must not fall back to its offline
    // page.
    forum.failLoad(LoadFailureKind::other);
    EXPECT_EQ(forum.loads.size(), loads);
}

// A click in the courses pane has to act on a different pane: the click is cancelled there and the
// forum pane is shown and moved to the topic.
TEST(NavigationPolicy, AClickedForumLinkInAnotherPaneRoutesTheForumPane) {
    World w;
    w.start();
    auto& forum = w.view(Pane::forum);
    // The forum pane has a finished page and a script that will answer true, so the move is made
    // inside the page.
    forum.finishLoad(World::forum("/"));
    forum.scriptAnswers.push_back(Json(true));
    EXPECT_EQ(
        w.view(Pane::courses)
            .navigate({F + "/t/slug/9?u=1", Stage::navigation, Frame::unknown, true, true, false}),
        Decision::cancel);
    w.loop.runUntilIdle();
    EXPECT_EQ(w.c().current(), Section::home);
    ASSERT_FALSE(forum.scripts.empty());
    // Only the path reaches the script: the host is dropped and so is the query ?u=1 of the
    // clicked address.
    EXPECT_THAT(forum.scripts.back(), ::testing::HasSubstr("a.href = \"/t/slug/9\";"));
    EXPECT_EQ(w.ui.visiblePane, Pane::forum);
}

// Covers the login and logout addresses of a signed-in member, where the same address may do
// nothing, renew the sign-in or end it, depending on who asked for it.
TEST(NavigationPolicy, SignInAndSignOutAddressesOfTheSiteHost) {
    World w;
    w.storeToken("tok");
    w.start();
    w.transport.on(World::site("/login/app"), World::Reply::json({{"ticket", "T"}}));
    const auto learnWanted = L + "/lms/course/5";
    // The app's own load of a page that the site redirects to its login page.
    NavigationAction redirected{
        S + "/login/?next=" + learnWanted, Stage::navigation, Frame::unknown, false, false, true};
    // Set apart from the other flags because it marks a load the app itself began. There is no
    // gesture, so this is what tells the redirect from a page's own attempt to reach the login
    // page.
    redirected.appLoad = true;
    EXPECT_EQ(w.view(Pane::courses).navigate(redirected), Decision::cancel);
    w.loop.runUntilIdle();
    // The login page is never shown. The controller asks for a ticket and loads the pane with it,
    // and the address after next= is kept as the page to reach.
    EXPECT_EQ(w.view(Pane::courses).loads.back(), Forum::ticketAddress("T", learnWanted));

    // A frame's or a script's click on the logout link does nothing at all.
    const auto ticketsBefore = w.sent(World::site("/login/app"));
    // Both frames are tried without a gesture. Each address is cancelled, and the checks after the
    // loop show that no ticket was asked for, no question was raised and the token was kept.
    for (auto frame : {Frame::unknown, Frame::sub}) {
        EXPECT_EQ(w.view(Pane::forum)
                      .navigate({S + "/logout", Stage::navigation, frame, true, false, false}),
                  Decision::cancel);
        EXPECT_EQ(w.view(Pane::forum)
                      .navigate({S + "/login", Stage::navigation, frame, true, false, false}),
                  Decision::cancel);
    }
    w.loop.runUntilIdle();
    EXPECT_EQ(w.c().token(), "tok");
    EXPECT_TRUE(w.ui.confirms.empty());
    EXPECT_EQ(w.sent(World::site("/login/app")), ticketsBefore);

    // Differs from the refused logout in the unknown frame only by the gesture. The token has to
    // go from the controller and from the keychain, or the next launch would sign the member in
    // again.
    EXPECT_EQ(w.view(Pane::forum)
                  .navigate({S + "/logout", Stage::navigation, Frame::unknown, true, true, false}),
              Decision::cancel);
    w.loop.runUntilIdle();
    EXPECT_FALSE(w.c().token());
    EXPECT_FALSE(w.storedToken());
}

// No second window is made: a forum address loads in the same view, a chat address switches to
// Chat, and an outside address goes to the browser.
TEST(NavigationPolicy, NewWindowsOpenInTheirPaneTheSameViewOrTheBrowser) {
    World w;
    w.start();
    auto& forum = w.view(Pane::forum);
    forum.askNewWindow({F + "/t/a/2", true});
    EXPECT_EQ(forum.loads.back(), F + "/t/a/2");
    forum.askNewWindow({F + "/chat/c/1", true});
    EXPECT_EQ(w.c().current(), Section::chat);
    forum.askNewWindow({out, true});
    // A mail link asked for as a new window is dropped, unlike a clicked one in the table, which
    // goes to the browser. A request without an address is dropped as well, so one opened address
    // remains.
    forum.askNewWindow({"mailto:a@b.example", true});
    forum.askNewWindow({std::nullopt, true});
    EXPECT_EQ(w.browser.opened, std::vector<std::string>{out});
}

// A page must not dress a pane in a document of its own making, reach the
// app's commands through a new window, or open windows by itself.
TEST(NavigationPolicy, NewWindowsNeverLoadPagesOfThePagesMakingOrWithoutTheMember) {
    World w;
    w.start();
    auto& forum = w.view(Pane::forum);
    // A copy of the whole list, not a count, so that a load that replaced another would be noticed
    // as well.
    const auto loads = forum.loads;
    // The gesture is true for all of these, so they are refused for their address alone. The
    // remove command is among them, and the empty list of confirms shows that it did not run.
    for (const char* address :
         {"data:text/html,<h1>Sign in again</h1>", "blob:https://forum.example/1", "about:blank",
          "about:srcdoc", "tqoffline://do/remove/c1", "javascript:alert(1)"})
        forum.askNewWindow({std::string(address), true});
    // The reverse of the loop above: both addresses were accepted in the previous test, and only
    // the missing gesture stops them here.
    forum.askNewWindow({F + "/t/a/2", false});
    forum.askNewWindow({out, false});
    EXPECT_EQ(forum.loads, loads);
    EXPECT_TRUE(w.browser.opened.empty());
    EXPECT_TRUE(w.ui.confirms.empty());
    EXPECT_EQ(w.c().current(), Section::home);
}

// A number right after /t/ is the id itself, so /t/123/7 gives 123 and the 7 is ignored; otherwise
// the id is the part after the slug. The long number of twenty nines does not fit in 64 bits and
// gives no id instead of a wrapped one.
TEST(TopicAddresses, TheTopicIdOfAForumPath) {
    const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
        {"/t/some-slug/123", 123},
        {"/t/some-slug/123/7", 123},
        {"/t/123", 123},
        {"/t/123/7", 123},
        {"/t/slug/", std::nullopt},
        {"/latest", std::nullopt},
        {"/t/", std::nullopt},
        {"/t/slug/99999999999999999999", std::nullopt},
    };
    for (const auto& [path, id] : cases)
        EXPECT_EQ(topicIdInPath(path), id) << path;
}

// Saving is set off by the change of address, without a finished load. The id is taken from the
// path, so /t/some-slug/123/7 leads to one request for /t/123.json.
TEST(TopicAddresses, TheForumPaneSavesEachTopicItShows) {
    World w;
    w.start();
    w.view(Pane::forum).changeAddress(World::forum("/t/some-slug/123/7"));
    // A topic address in the chat pane, to show that only the forum pane saves what it shows.
    w.view(Pane::chat).changeAddress(World::forum("/t/some-slug/55"));
    w.loop.runUntilIdle();
    EXPECT_EQ(w.sent(World::forum("/t/123.json")), 1u);
    EXPECT_EQ(w.sent(World::forum("/t/55.json")), 0u);
}

} // namespace
} // namespace tolvane::testing
