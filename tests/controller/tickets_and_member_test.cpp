// Each pane's forum session: login tickets, and the member the forum names.
#include "controller/address_rules.hpp"
#include "signing_in_fixture.hpp"

#include <gmock/gmock.h>

namespace tolvane::testing {
namespace {

using Reply = RecordingTransport::Reply;

// The limit runs from the last attempt that was let through. Calls come at 0, 10 and 25 seconds:
// the second is refused, the third is 25 seconds after the first and passes. It is only 15 seconds
// after the refused call, so a refusal does not restart the wait.
TEST(Tickets, APaneSignsInAtMostOnceIn20Seconds) {
    World w;
    w.storeToken("tok");
    w.start();
    w.transport.on(World::site("/login/app"), Reply::json({{"ticket", "T"}}));
    const auto exchanges = [&] { return w.sent(World::site("/login/app")); };
    w.c().paneSessions().signIn(Pane::chat, std::nullopt);
    w.loop.advance(10);
    w.c().paneSessions().signIn(Pane::chat, std::nullopt);
    EXPECT_EQ(w.ui.status, "Could not sign this part in. Try Reload in a minute.");
    w.loop.advance(15);
    w.c().paneSessions().signIn(Pane::chat, std::nullopt);
    // The loop must run dry before counting, since the exchange and the page load that follows it
    // finish on the loop.
    w.loop.runUntilIdle();
    EXPECT_EQ(exchanges(), 2u);
    EXPECT_EQ(w.view(Pane::chat).loads.back(),
              Forum::ticketAddress("T", Config::forumSso("/chat")));
    // The saved pane needs no session, but its time is kept.
    w.c().paneSessions().signIn(Pane::saved, std::nullopt);
    // A second call at the same moment is refused like any other pane's, although the first one
    // asked for no ticket. The exchange count therefore stays at 2.
    w.c().paneSessions().signIn(Pane::saved, std::nullopt);
    EXPECT_EQ(exchanges(), 2u);
    EXPECT_EQ(w.ui.status, "Could not sign this part in. Try Reload in a minute.");
}

TEST(Tickets, FailuresReachTheStatusLineOrEndTheSignIn) {
    struct Case {
        const char* name;
        Reply reply;
        std::string status;
        bool signedOut;
    };
    // The text comes from the most specific source there is: the site's own error message, else
    // the status number, else a note that nothing answered. A 401 differs in kind: it drops the
    // token and speaks through an alert, leaving the status line empty.
    const Case cases[] = {
        {"error text", Reply::json({{"error", "Token revoked."}}, 403), "Token revoked.", false},
        {"HTML error page", Reply::ok(500, "<html>", "text/html"),
         Config::siteHost() + " answered 500.", false},
        {"no answer", Reply::fail(),
         Config::siteHost() + " did not answer. Try Reload in a minute.", false},
        {"ended", Reply::json({}, 401), "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        w.storeToken("tok");
        w.start();
        w.transport.on(World::site("/login/app"), c.reply);
        // Launching may have left a text here, and the 401 case expects an empty line.
        w.ui.status.clear();
        w.c().paneSessions().signIn(Pane::account, std::nullopt);
        w.loop.runUntilIdle();
        EXPECT_EQ(w.ui.status, c.status);
        EXPECT_EQ(!w.c().token(), c.signedOut);
        // Comparing the whole list of alerts also catches a repeated alert, or one shown for a
        // failure that keeps the member signed in.
        const std::vector<std::string> ended{"Your sign-in has ended. Please sign in again."};
        EXPECT_EQ(w.ui.alertMessages(), c.signedOut ? ended : std::vector<std::string>{});
    }
}

// The ticket address for the forum pane returns to "/", which is also the address of home, so home
// needs no further load. Latest does, and its address is kept for the pane until the ticket has
// been used. Chat belongs to another pane and leaves no entry.
TEST(Tickets, TheForumPaneShowsTheCurrentForumSectionAfterSigningIn) {
    const std::pair<Section, std::optional<std::string>> cases[] = {
        {Section::latest, World::forum("/latest")},
        {Section::home, std::nullopt},
        {Section::chat, std::nullopt},
    };
    for (const auto& [section, after] : cases) {
        World w;
        w.storeToken("tok");
        w.start(std::string(sections::name(section)));
        w.transport.on(World::site("/login/app"), Reply::json({{"ticket", "T"}}));
        w.c().paneSessions().signIn(Pane::forum, std::nullopt);
        w.loop.runUntilIdle();
        // A missing entry is a valid result here, so find() is used and the end iterator becomes
        // nullopt.
        const auto it = w.c().paneSessions().afterTicket().find(Pane::forum);
        EXPECT_EQ(it == w.c().paneSessions().afterTicket().end() ? std::nullopt
                                                                 : std::optional(it->second),
                  after)
            << sections::name(section);
    }
}

// A look at the member that was on its way when they signed out must not
// bring them back, nor start their work in the store sign-out has emptied.
TEST(RefreshUser, AnAnswerThatArrivesAfterSignOutIsDropped) {
    // The answer naming the member takes 2 seconds. Sign-out comes at 1 second, and the loop then
    // runs on to 6, well past the moment the answer is due. With topic saving on, accepting it
    // would ask for the latest list and store topic 103, so both traces are checked.
    World w;
    w.storeToken("tok");
    w.defaults.set("topics.save", true);
    w.transport.on(World::forum("/session/current.json"),
                   Reply::json({{"current_user", {{"username", "ana"}}}}).after(2));
    w.transport.on(World::forum("/latest.json"),
                   Reply::json({{"topic_list", {{"topics", Json::array({{{"id", 103}}})}}}}));
    w.transport.on(
        World::forum("/t/103.json"),
        Reply::json(
            {{"id", 103}, {"title", "Topic 103"}, {"post_stream", {{"posts", Json::array()}}}}));
    w.start("latest");
    w.loop.advance(1);
    w.c().account().signOut(false);
    // Counted after sign-out, so that requests made during launch do not matter and only a later
    // one changes the number.
    const auto latest = w.sent(World::forum("/latest.json"));
    w.loop.advance(5);
    EXPECT_FALSE(w.c().user());
    EXPECT_EQ(w.ui.accountLine, "Not signed in");
    EXPECT_EQ(w.sent(World::forum("/latest.json")), latest);
    EXPECT_TRUE(Store::shared().entries().empty());
}

// A forum that is down can also fail to name the member, so its status decides. At 503 the member
// is kept and no ticket is asked for. At 200 the member is dropped and one exchange is made to
// sign the pane in again.
TEST(RefreshUser, AForumThatForgotTheMemberSignsTheForumPaneInAgainOnlyWhenItIsUp) {
    for (int health : {503, 200}) {
        SCOPED_TRACE(health);
        World w;
        w.storeToken("tok");
        // This answer serves the launch alone. The one set further down with on() then answers the
        // refresh.
        w.transport.once(
            World::forum("/session/current.json"),
            Reply::json({{"current_user", {{"username", "ana"}, {"unread_notifications", 120}}}}));
        w.start("activity");
        ASSERT_TRUE(w.c().user());
        // The sidebar caps the number for display, the badge does not: 120 stays 120 on the
        // launcher but becomes "99+" in the title and "more than 99" in the spoken one.
        EXPECT_EQ(w.ui.badge, 120) << "the launcher gets the count itself";
        EXPECT_EQ(w.ui.sidebar[Section::activity].title, "  Activity  (99+)");
        EXPECT_EQ(w.ui.sidebar[Section::activity].spokenTitle, "Activity, more than 99 new");
        EXPECT_TRUE(w.ui.sidebar[Section::activity].selected);

        w.transport.on(World::forum("/session/current.json"),
                       Reply::json({{"current_user", nullptr}}));
        w.transport.on(World::forum("/srv/status"), Reply::ok(health, ""));
        w.c().account().refreshUser();
        w.loop.runUntilIdle();
        EXPECT_EQ(w.c().user().has_value(), health != 200);
        EXPECT_EQ(w.sent(World::site("/login/app")), health == 200 ? 1u : 0u);
    }
}

// The member's forum session ended while the app was closed: the token from
// the keychain still works, but the forum shows a visitor. A ticket mends it
// once the forum is up; right after a sign-in the ticket is already on its way.
TEST(RefreshUser, AtLaunchAForumThatDoesNotKnowTheMemberSignsTheForumPaneInOnceItIsUp) {
    // Three looks at the forum share one world. The launch finds it down and asks for nothing, the
    // first refresh finds it up and gets ticket T1, and the second adds no exchange, so the count
    // goes 0, 1, 1.
    World w;
    w.storeToken("tok");
    w.transport.on(World::forum("/session/current.json"), Reply::json({{"current_user", nullptr}}));
    w.transport.on(World::forum("/srv/status"), Reply::ok(503, ""));
    w.transport.on(World::site("/login/app"), Reply::json({{"ticket", "T1"}}));
    w.start("latest");
    EXPECT_EQ(w.sent(World::site("/login/app")), 0u) << "the forum is down";
    // The token alone keeps the member signed in, without a name to show.
    EXPECT_EQ(w.ui.accountLine, "Signed in");

    w.transport.on(World::forum("/srv/status"), Reply::ok(200, ""));
    w.c().account().refreshUser();
    w.loop.runUntilIdle();
    EXPECT_EQ(w.sent(World::site("/login/app")), 1u);
    // The ticket signs the pane in by way of "/". The section on screen is held separately in
    // afterTicket(), so the member still ends up at latest.
    EXPECT_EQ(w.view(Pane::forum).loads.back(), Forum::ticketAddress("T1", Config::forumSso("/")));
    EXPECT_EQ(w.c().paneSessions().afterTicket().at(Pane::forum),
              sections::url(Section::latest).string());

    // Once is enough: later refreshes that still find no member wait for it.
    w.c().account().refreshUser();
    w.loop.runUntilIdle();
    EXPECT_EQ(w.sent(World::site("/login/app")), 1u);
}

// The one exchange counted is the ticket that follows the browser sign-in itself. Although the
// forum still names nobody, that must not lead to another.
TEST(RefreshUser, RightAfterABrowserSignInNoSecondTicketIsAsked) {
    SigningIn w;
    w.transport.on(World::forum("/session/current.json"), Reply::json({{"current_user", nullptr}}));
    w.transport.on(World::forum("/srv/status"), Reply::ok(200, ""));
    w.ui.delegate()->addressOpened(w.replyFor("member-token"));
    w.loop.runUntilIdle();
    EXPECT_EQ(w.sent(World::site("/login/app")), 1u);
    // 25 seconds is beyond the 20-second limit per pane, so that limit cannot be what holds back
    // the second ticket. The untouched status address shows that the refresh stops before it even
    // asks whether the forum is up.
    w.loop.advance(25);
    w.c().account().refreshUser();
    w.loop.runUntilIdle();
    EXPECT_EQ(w.sent(World::site("/login/app")), 1u);
    EXPECT_EQ(w.sent(World::forum("/srv/status")), 0u);
}

} // namespace
} // namespace tolvane::testing
