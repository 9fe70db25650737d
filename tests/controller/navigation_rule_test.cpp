/*
 * Checks how a requested address becomes a decision, first in the two steps the rule is made of
 * and then as a whole. addressKind sorts a URL by scheme, host and path; judgeFrame takes that
 * kind with the frame, stage, gesture and source of the navigation and answers allow, act or
 * cancel; judgeNavigation starts from the address and also says what the app should do and what it
 * hands on. The calls work on values built in the tests, with no controller or web view, so the
 * cases are tables and a changed rule shows up as a changed row.
 */
#include "controller/navigation_rule.hpp"
#include "core/config.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace tolvane::testing {
namespace {

using Frame = NavigationFrame;
using Stage = NavigationStage;

// Near misses matter most here: /login/app with a ticket is inside while /login is the sign-in
// page, and plain http still counts as sign-out on the site's host but turns a forum address into
// outsideWeb. Scheme matching ignores case, as TQOFFLINE and DATA show, and about:blank is inside
// while about:blank/x is not.
TEST(AddressKinds, EachAddressAsksItsOwnOfTheApp) {
    const std::string S = "https://" + Config::siteHost();
    const std::pair<std::string, AddressKind> cases[] = {
        {"https://" + Config::forumHost() + "/t/a/1", AddressKind::inside},
        {"https://" + Config::learnHost() + "/lms", AddressKind::inside},
        {S + "/account", AddressKind::inside},
        {S + "/login/app?ticket=T", AddressKind::inside},
        {"tqoffline://courses", AddressKind::inside},
        {"about:blank", AddressKind::inside},
        {S + "/logout", AddressKind::signOut},
        {"http://" + Config::siteHost() + "/logout/x", AddressKind::signOut},
        {S + "/login", AddressKind::signIn},
        {S + "/login/?next=x", AddressKind::signIn},
        {"tqoffline://do/remove/c1", AddressKind::courseCommand},
        {"TQOFFLINE://do/save/c1", AddressKind::courseCommand},
        {S + "/pricing", AddressKind::outsideWeb},
        {"http://" + Config::forumHost() + "/t/a/1", AddressKind::outsideWeb},
        {"https://video.example/embed/1", AddressKind::outsideWeb},
        {"mailto:a@b.example", AddressKind::outsideApp},
        {"tel:+3100", AddressKind::outsideApp},
        {"javascript:alert(1)", AddressKind::other},
        {"file:///etc/passwd", AddressKind::other},
        // Documents of a page's making: only ever inside a frame of the page.
        {"data:text/html;base64,PGgxPlNpZ24gaW48L2gxPg==", AddressKind::other},
        {"DATA:text/html,x", AddressKind::other},
        {"blob:https://" + Config::forumHost() + "/1", AddressKind::other},
        {"about:srcdoc", AddressKind::other},
        {"about:blank/x", AddressKind::other},
    };
    // The kind is taken from a parsed Url, so each string above must parse, javascript: and blob:
    // ones included. The address is printed on failure because these rows have no names.
    for (const auto& [address, kind] : cases)
        EXPECT_EQ(addressKind(Url::parse(address).value()), kind) << address;
}

// The frame rule for a link (the member's click, or a page's scripted
// a.click() without a gesture), by address kind, frame, stage and gesture.
// Each row: the verdict at the navigation stage without and with a gesture,
// then at the response stage without and with one ('.' allow, 'A' act, 'x'
// cancel).
TEST(FrameRule, OnlyTheMembersMainFrameNavigationsMakeTheAppAct) {
    // Each string is indexed by column without a check of its length, so it must have four
    // characters. In "xAxA", index 0 is the navigation stage without a gesture and index 3 the
    // response stage with one.
    struct Row {
        const char* name;
        AddressKind kind;
        std::array<const char*, 3> byFrame; // main, unknown, sub
    };
    // No subframe entry holds an 'A': web, mail and other schemes pass there untouched, while
    // sign-in, sign-out and commands are cancelled even with a gesture. An embedded frame
    // therefore can't make the app act.
    const Row rows[] = {
        {"inside", AddressKind::inside, {".A.A", ".A.A", "...."}},
        {"sign-in page", AddressKind::signIn, {"xAxA", "xAxA", "xxxx"}},
        {"sign-out page", AddressKind::signOut, {"xAxA", "xAxA", "xxxx"}},
        {"course command", AddressKind::courseCommand, {"xAxA", "xAxA", "xxxx"}},
        // An unknown frame's web address without the member's click waits for
        // its response, where the frame is known.
        {"outside web address", AddressKind::outsideWeb, {"xAxA", ".AxA", "...."}},
        {"mail or phone", AddressKind::outsideApp, {"xAxA", "xAxA", "...."}},
        {"other scheme", AddressKind::other, {"xxxx", "xxxx", "...."}},
    };
    // Same order as byFrame, since f indexes both.
    const Frame frames[] = {Frame::main, Frame::unknown, Frame::sub};
    for (const auto& row : rows) {
        for (std::size_t f = 0; f < 3; ++f) {
            // One counter covers two choices: the upper half is the response stage and odd numbers
            // have a gesture, so column 2 is a response without one.
            for (int column = 0; column < 4; ++column) {
                NavigationAction action;
                action.address = "https://x.example/";
                action.frame = frames[f];
                action.stage = column < 2 ? Stage::navigation : Stage::response;
                action.userGesture = column % 2 == 1;
                // The link mark goes with the navigation stage; a response is judged without it,
                // so at that stage the gesture alone has to tell the member's navigation from a
                // script's.
                action.linkActivated = action.stage == Stage::navigation;
                const char expected = row.byFrame[f][column];
                // Passing true puts the navigation on a page of saved courses, which the course
                // command row needs for its 'A'. With false the same click is cancelled, as the
                // next table shows.
                const auto verdict = judgeFrame(action, row.kind, true);
                const char got = verdict == FrameVerdict::allow ? '.'
                                 : verdict == FrameVerdict::act ? 'A'
                                                                : 'x';
                EXPECT_EQ(got, expected)
                    << row.name << ", frame " << f << ", "
                    << (action.stage == Stage::navigation ? "navigation" : "response")
                    << (action.userGesture ? ", gesture" : ", no gesture");
            }
        }
    }
}

// Covers what the grid above holds fixed: redirects, the app's own loads, gestures without a link,
// and pages where course commands are refused. The first two rows differ in appLoad alone, so that
// flag turns a redirected sign-in from cancel to act.
TEST(FrameRule, TheAppsOwnLoadsRedirectsAndWhereCommandsComeFrom) {
    struct Case {
        const char* name;
        AddressKind kind;
        NavigationAction action;
        // A course command needs this as well as the member's click: a click with false is
        // cancelled, and so is a frame's load with true but no click.
        bool showsSavedCourses;
        FrameVerdict verdict;
    };
    // Four booleans in a row are easy to swap; the order is link, gesture, redirect, app. So
    // make(nav, Frame::unknown, true, true, true, false) is a clicked link after a redirect, not a
    // load by the app.
    auto make = [](Stage stage, Frame frame, bool link, bool gesture, bool redirect, bool app) {
        NavigationAction a;
        a.address = "https://x.example/";
        a.stage = stage;
        a.frame = frame;
        a.linkActivated = link;
        a.userGesture = gesture;
        a.redirect = redirect;
        a.appLoad = app;
        return a;
    };
    const auto nav = Stage::navigation;
    const auto resp = Stage::response;
    // In an unknown frame a clicked link to an outside web address acts at once, as the grid
    // shows, but after a redirect, or with a gesture and no link, it is let through. The response
    // then decides: in the main frame with a gesture it acts, and in an unknown frame without one
    // it is cancelled.
    const Case cases[] = {
        // The account page redirected to the site's login page, for the app's own load.
        {"app load redirected to sign-in", AddressKind::signIn,
         make(nav, Frame::unknown, false, false, true, true), false, FrameVerdict::act},
        {"script redirected to sign-in", AddressKind::signIn,
         make(nav, Frame::unknown, false, false, true, false), false, FrameVerdict::cancel},
        {"the member's link redirected outside", AddressKind::outsideWeb,
         make(nav, Frame::unknown, true, true, true, false), false, FrameVerdict::allow},
        {"... and its response", AddressKind::outsideWeb,
         make(resp, Frame::main, false, true, false, false), false, FrameVerdict::act},
        {"embed inserted on a click", AddressKind::outsideWeb,
         make(nav, Frame::unknown, false, true, false, false), false, FrameVerdict::allow},
        {"iframe of the offline scheme's commands", AddressKind::courseCommand,
         make(nav, Frame::unknown, false, false, false, false), true, FrameVerdict::cancel},
        {"command clicked on a forum page", AddressKind::courseCommand,
         make(nav, Frame::unknown, true, true, false, false), false, FrameVerdict::cancel},
        {"command clicked on a saved-courses page", AddressKind::courseCommand,
         make(nav, Frame::unknown, true, true, false, false), true, FrameVerdict::act},
        {"timer navigation's response", AddressKind::outsideWeb,
         make(resp, Frame::unknown, false, false, false, false), false, FrameVerdict::cancel},
    };
    for (const auto& c : cases)
        EXPECT_EQ(judgeFrame(c.action, c.kind, c.showsSavedCourses), c.verdict) << c.name;
}

// The whole rule, address to verdict, with no controller: what the app does
// for a member's main-frame navigation in each pane, and what it hands on.
TEST(NavigationVerdicts, EachMembersNavigationGetsItsVerdictAndWhatItCarries) {
    using Kind = NavigationVerdict::Kind;
    const std::string F = "https://" + Config::forumHost();
    const std::string L = "https://" + Config::learnHost();
    const std::string S = "https://" + Config::siteHost();
    struct Case {
        const char* name;
        std::string address;
        Pane pane;
        bool link;
        bool savedCoursesPage;
        Kind kind;
        std::string carried; // command/id, next, or the section's name
    };
    // A link to an address of another pane moves there, while the same address without a link
    // stays where it is: compare the two rows for /t/a/1 in Pane::courses. A command must also
    // name an id, so do/refresh is cancelled even on the saved-courses page.
    const Case cases[] = {
        {"forum page in forum", F + "/t/a/1", Pane::forum, true, false, Kind::allow, ""},
        {"forum link from courses", F + "/t/a/1", Pane::courses, true, false, Kind::moveTo, "home"},
        {"chat link from forum", F + "/chat/c/x", Pane::forum, true, false, Kind::moveTo, "chat"},
        {"learning link from forum", L + "/lms", Pane::forum, true, false, Kind::moveTo, "courses"},
        {"account link from forum", S + "/account", Pane::forum, true, false, Kind::moveTo,
         "account"},
        {"a form to another pane stays", F + "/t/a/1", Pane::courses, false, false, Kind::allow,
         ""},
        {"command on saved courses", "tqoffline://do/remove/c1", Pane::saved, true, true,
         Kind::courseCommand, "remove/c1"},
        {"command without an id", "tqoffline://do/refresh", Pane::saved, true, true, Kind::cancel,
         ""},
        {"command elsewhere", "tqoffline://do/remove/c1", Pane::saved, true, false, Kind::cancel,
         ""},
        {"sign-in with next", S + "/login?next=" + L + "/x", Pane::courses, true, false,
         Kind::signIn, L + "/x"},
        {"sign-out", S + "/logout", Pane::forum, true, false, Kind::signOut, ""},
        {"web elsewhere", "https://example.org/", Pane::forum, true, false, Kind::openOutside, ""},
        {"mail", "mailto:a@example.org", Pane::forum, true, false, Kind::openOutside, ""},
        {"other scheme", "file:///etc/passwd", Pane::forum, true, false, Kind::cancel, ""},
        {"a page's own document", "data:text/html;base64,PGgxPlNpZ24gaW48L2gxPg==", Pane::forum,
         true, false, Kind::cancel, ""},
        {"a page's blob", "blob:https://" + Config::forumHost() + "/1", Pane::forum, true, false,
         Kind::cancel, ""},
        {"the app's blank page", "about:blank", Pane::forum, true, false, Kind::allow, ""},
        {"no address", "", Pane::forum, true, false, Kind::cancel, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NavigationAction action;
        // The row with no address leaves action.address as constructed, which checks that a
        // navigation without one is cancelled.
        if (!c.address.empty())
            action.address = c.address;
        action.frame = Frame::main;
        action.linkActivated = c.link;
        // Frame and gesture are the same for every row, so differences between verdicts come from
        // the address, the pane, the link mark and the page.
        action.userGesture = true;
        const auto verdict = judgeNavigation(action, c.pane, c.savedCoursesPage);
        EXPECT_EQ(verdict.kind, c.kind);
        std::string carried;
        if (verdict.kind == Kind::courseCommand)
            carried = verdict.command + "/" + verdict.id;
        else if (verdict.kind == Kind::signIn)
            carried = verdict.next.value_or("");
        else if (verdict.kind == Kind::moveTo)
            carried = std::string(sections::name(verdict.section));
        EXPECT_EQ(carried, c.carried);
        // Both kinds hand an address on, so url must be set, and its text must come back exactly
        // as it was asked for.
        if (verdict.kind == Kind::openOutside || verdict.kind == Kind::moveTo) {
            EXPECT_EQ(verdict.url->string(), c.address);
        }
    }
}

} // namespace
} // namespace tolvane::testing
