#include "controller/address_rules.hpp"
#include "controller_fixture.hpp"
#include "signin/site_encryption.hpp"
#include "support/encoding.hpp"

#include <gmock/gmock.h>

namespace tolvane::testing {
namespace {

using Reply = RecordingTransport::Reply;

// Signs in through the browser as the member would: the sign-in button, the
// site's encrypted reply handed back to the app.
struct SignIn : World {
    SignIn() {
        transport.on(site("/login/app"), Reply::json({{"ticket", "T1"}}));
        start("latest");
    }
    // Clicks Sign in and answers as the site does; the reply address.
    std::string replyFor(const std::string& token) {
        c().command(UiCommand::signButton);
        const auto address = Url::parse(browser.opened.back()).value();
        const auto pem = address.firstQueryValue("public_key").value();
        const auto state = address.firstQueryValue("state").value();
        return "tolvane://auth_redirect?tq=" + percentEncodeUnreserved(encryptForSite(pem, token)) +
               "&state=" + state;
    }
};

TEST(SignInPath, FromTheButtonThroughTheReplyToASignedInForumPane) {
    SignIn w;
    w.c().offlinePages().setMessage("old");
    Store::shared().save(7, "Old topic", 1, std::nullopt, "{}");
    const auto reply = w.replyFor("member-token");
    EXPECT_THAT(w.browser.opened.back(), ::testing::StartsWith(World::site(
                                             "/account/app-connect?public_key=-----BEGIN%20RSA")));
    EXPECT_EQ(w.ui.status, "Finish signing in in your browser, then come back here");

    w.loop.advance(899);
    w.ui.visible = false;
    w.ui.delegate()->addressOpened(reply);
    w.loop.runUntilIdle();
    EXPECT_EQ(w.c().token(), "member-token");
    EXPECT_EQ(w.storedToken(), "member-token");
    EXPECT_TRUE(Store::shared().entries().empty());
    EXPECT_TRUE(w.c().memberSignedIn());
    EXPECT_TRUE(w.ui.visible);
    EXPECT_EQ(w.ui.accountLine, "Signed in");
    EXPECT_EQ(w.ui.status, "Signing in…");
    EXPECT_TRUE(w.ui.alerts.empty());

    // The forum pane loads the ticket address, then the section's page.
    const auto& login = w.transport.sent.back().request;
    EXPECT_EQ(login.url, World::site("/login/app"));
    EXPECT_EQ(json::parse(std::string(login.body.begin(), login.body.end())),
              Json({{"token", "member-token"}}));
    auto& forum = w.view(Pane::forum);
    EXPECT_EQ(forum.loads.back(), Forum::ticketAddress("T1", Config::forumSso("/")));
    forum.finishLoad(World::site("/login/app?ticket=T1"));
    EXPECT_EQ(forum.loads.back(), Forum::ticketAddress("T1", Config::forumSso("/")));
    w.transport.on(World::forum("/session/current.json"),
                   Reply::json({{"current_user", {{"username", "ana"}, {"name", ""}}}}));
    forum.finishLoad(World::forum("/"));
    EXPECT_EQ(forum.loads.back(), World::forum("/latest"));
    w.loop.runUntilIdle();
    EXPECT_EQ(w.ui.accountLine, "Signed in as ana");
    EXPECT_EQ(w.ui.status, "");

    // The same reply again finds its state used up: ignored while signed in.
    w.c().account().handleURL(reply);
    w.loop.runUntilIdle();
    EXPECT_TRUE(w.ui.alerts.empty());
}

// At start the keyring answers only after it has connected in the background;
// a member may press Sign in before that, or with the keyring locked.
TEST(SignInPath, WaitsForAKeyringThatCannotKeepTheKeyYetAndGoesOnWhenItOpens) {
    World w;
    w.keychain.locked = true;
    w.start("latest");
    const int asked = w.keychain.unlockRequests;
    w.c().command(UiCommand::signButton);
    w.loop.runUntilIdle();
    EXPECT_TRUE(w.ui.alerts.empty());
    EXPECT_TRUE(w.browser.opened.empty());
    EXPECT_EQ(w.keychain.unlockRequests, asked + 1);

    w.keychain.unlock();
    w.loop.runUntilIdle();
    ASSERT_EQ(w.browser.opened.size(), 1u);
    EXPECT_THAT(w.browser.opened[0],
                ::testing::StartsWith(World::site("/account/app-connect?public_key=")));
    EXPECT_EQ(w.ui.status, "Finish signing in in your browser, then come back here");
    EXPECT_TRUE(w.ui.alerts.empty());

    // Opening again later starts nothing more.
    w.keychain.locked = true;
    w.keychain.unlock();
    w.loop.runUntilIdle();
    EXPECT_EQ(w.browser.opened.size(), 1u);
}

// A look at the member that was on its way when they signed out must not
// bring them back, nor start their work in the store sign-out has emptied.
TEST(RefreshUser, AnAnswerThatArrivesAfterSignOutIsDropped) {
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
    const auto latest = w.sent(World::forum("/latest.json"));
    w.loop.advance(5);
    EXPECT_FALSE(w.c().user());
    EXPECT_EQ(w.ui.accountLine, "Not signed in");
    EXPECT_EQ(w.sent(World::forum("/latest.json")), latest);
    EXPECT_TRUE(Store::shared().entries().empty());
}

// The browser's reply can start the app (the member quit it meanwhile), or
// arrive while the keyring is locked: the keyring has not answered yet, and
// the sign-in key is in it. The reply waits and is judged once it opens,
// within the sign-in's time limit.
TEST(SignInPath, AReplyBeforeTheKeyringAnswersIsJudgedOnceItOpens) {
    const struct {
        const char* name;
        double lockedFor;
        bool signedIn;
    } cases[] = {{"opens soon", 5, true}, {"opens after the time limit", 901, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SignIn w;
        const auto reply = w.replyFor("member-token");
        w.keychain.locked = true; // as at a new start, before the connection stands
        const int asked = w.keychain.unlockRequests;
        w.ui.delegate()->addressOpened(reply);
        w.loop.runUntilIdle();
        EXPECT_TRUE(w.ui.alerts.empty()) << w.ui.alertMessages().front();
        EXPECT_FALSE(w.c().token());
        EXPECT_EQ(w.keychain.unlockRequests, asked + 1);

        w.loop.advance(c.lockedFor);
        w.keychain.unlock();
        w.loop.runUntilIdle();
        EXPECT_EQ(w.c().token().has_value(), c.signedIn);
        EXPECT_EQ(w.storedToken().has_value(), c.signedIn);
        if (c.signedIn)
            EXPECT_TRUE(w.ui.alerts.empty());
        else
            EXPECT_EQ(
                w.ui.alertMessages(),
                std::vector<std::string>{"This sign-in has expired. Please click Sign in again."});
    }
}

// While signed out, any page in the browser can hand the app old replies.
TEST(SignInPath, StaleRepliesRaiseOneAlertPerSignInAttempt) {
    SignIn w;
    const auto stale = "tolvane://auth_redirect?tq=abc&state=0123456789abcdef0123456789abcdef";
    for (int i = 0; i < 3; ++i)
        w.ui.delegate()->addressOpened(stale);
    w.loop.runUntilIdle();
    EXPECT_EQ(w.ui.alerts.size(), 1u);
    (void)w.replyFor("unused"); // a new attempt
    for (int i = 0; i < 3; ++i)
        w.ui.delegate()->addressOpened(stale);
    w.loop.runUntilIdle();
    EXPECT_EQ(w.ui.alerts.size(), 2u);
}

TEST(SignInPath, SaysSoWhenNoBrowserCanBeOpened) {
    SignIn w;
    w.browser.opens = false;
    w.c().command(UiCommand::signButton);
    w.loop.runUntilIdle();
    EXPECT_EQ(w.ui.status, "No web browser could be opened. Set a default web browser in your "
                           "desktop's settings, then click Sign in again.");
}

// Signing in empties the store while the visitor's pass over the latest
// topics may still run; the member's own pass must follow, not wait 30 minutes.
TEST(SignInPath, TheMembersLatestTopicsAreSavedAfterAVisitorsPassThatWasUnderWay) {
    World w;
    w.transport.on(World::site("/login/app"), Reply::json({{"ticket", "T1"}}));
    Json topics = Json::array();
    for (int id : {1, 2, 3}) {
        topics.push_back({{"id", id}});
        w.transport.on(World::forum("/t/" + std::to_string(id) + ".json"),
                       Reply::json({{"id", id},
                                    {"title", "Topic " + std::to_string(id)},
                                    {"post_stream", {{"posts", Json::array()}}}})
                           .after(2));
    }
    w.transport.on(World::forum("/latest.json"),
                   Reply::json({{"topic_list", {{"topics", topics}}}}));
    w.start("latest");
    w.loop.advance(3); // the visitor's pass saved topic 1 and waits for topic 2
    ASSERT_EQ(Store::shared().entries().size(), 1u);

    w.c().command(UiCommand::signButton);
    const auto address = Url::parse(w.browser.opened.back()).value();
    w.c().account().handleURL("tolvane://auth_redirect?tq=" +
                              percentEncodeUnreserved(encryptForSite(
                                  address.firstQueryValue("public_key").value(), "member-token")) +
                              "&state=" + address.firstQueryValue("state").value());
    w.transport.on(World::forum("/session/current.json"),
                   Reply::json({{"current_user", {{"username", "ana"}}}}));
    w.c().account().refreshUser(); // the member is read while the visitor's pass still runs
    w.loop.runUntilIdle();
    w.loop.advance(10);
    EXPECT_TRUE(Store::shared().entries().empty()) << "the visitor's pass ends at the wipe";

    w.loop.advance(60 + 10);
    EXPECT_EQ(Store::shared().entries().size(), 3u);
}

TEST(SignInPath, RepliesThatAreLateUsedUpOrForAnotherKeyChangeNothing) {
    {
        SignIn w;
        const auto reply = w.replyFor("t");
        w.loop.advance(900);
        w.c().account().handleURL(reply);
        EXPECT_EQ(
            w.ui.alertMessages(),
            std::vector<std::string>{"This sign-in has expired. Please click Sign in again."});
        EXPECT_FALSE(w.c().token());
    }
    {
        SignIn w;
        const auto first = w.replyFor("t");
        (void)w.replyFor("t"); // a second start replaces the first's state
        w.c().account().handleURL(first);
        EXPECT_EQ(
            w.ui.alertMessages(),
            std::vector<std::string>{"This sign-in has expired. Please click Sign in again."});
    }
    {
        SignIn w;
        const auto reply = w.replyFor("t");
        // The key pair was replaced, so the reply was encrypted for another key.
        w.keychain.items[{"org.tolvane.mac", "rsa-private"}].value = otherPrivateKeyDer();
        w.c().account().handleURL(reply);
        EXPECT_EQ(w.ui.alertMessages(),
                  std::vector<std::string>{
                      "The sign-in reply was not meant for this Mac. Please sign in again."});
        EXPECT_FALSE(w.c().token());
        EXPECT_FALSE(w.storedToken());
    }
    {
        SignIn w;
        (void)w.replyFor("t");
        for (auto address : {"other://auth_redirect?tq=a&state=b", "tolvane://elsewhere?tq=a",
                             "tolvane://auth_redirect?state=b"})
            w.c().account().handleURL(address);
        EXPECT_TRUE(w.ui.alerts.empty());
    }
}

TEST(SignOut, LeavesNoTokenAnEmptyStoreBlankViewsAndHomeButKeepsTheKeys) {
    SignIn w;
    w.c().account().handleURL(w.replyFor("member-token"));
    w.loop.runUntilIdle();
    Store::shared().save(7, "Topic", 1, std::nullopt, "{}");
    ASSERT_TRUE(w.hasItem("offline-key"));
    w.websiteData.holdAll = true;

    w.c().command(UiCommand::signButton);
    ASSERT_EQ(w.ui.confirms.size(), 1u);
    EXPECT_EQ(w.ui.confirms[0].question.message, "Sign out of Tolvane on this Mac?");
    EXPECT_EQ(w.ui.confirms[0].question.firstButton, "Sign out");
    w.ui.confirms[0].reply(true);
    // The local part is immediate.
    EXPECT_FALSE(w.c().token());
    EXPECT_FALSE(w.storedToken());
    EXPECT_TRUE(Store::shared().entries().empty());
    EXPECT_EQ(w.ui.accountLine, "Not signed in");
    EXPECT_EQ(w.ui.signMenuTitle, "Sign In…");
    w.loop.runUntilIdle();
    const auto& logout = w.transport.sent.back().request;
    EXPECT_EQ(json::parse(std::string(logout.body.begin(), logout.body.end())),
              Json({{"token", "member-token"}, {"logout", true}}));
    // Blank pages wait for the data removal.
    EXPECT_THAT(w.view(Pane::chat).loads, ::testing::Not(::testing::Contains("about:blank")));

    w.websiteData.allGate.open();
    w.loop.runUntilIdle();
    EXPECT_EQ(w.websiteData.allRemovalsDone, 1);
    for (auto pane : {Pane::courses, Pane::chat, Pane::saved, Pane::account})
        EXPECT_EQ(w.view(pane).loads.back(), "about:blank");
    EXPECT_EQ(w.c().current(), Section::home);
    EXPECT_TRUE(w.hasItem("rsa-private"));
    EXPECT_TRUE(w.hasItem("offline-key"));
    EXPECT_TRUE(w.ui.alerts.empty());
}

TEST(SignOut, WhenTheKeyringCannotDeleteTheTokenSaysSoAndDeletesItOnceItOpens) {
    World w;
    w.storeToken("tok");
    w.start();
    w.keychain.locked = true;
    w.c().account().signOut(false);
    w.loop.runUntilIdle();
    EXPECT_EQ(w.ui.alertMessages(),
              std::vector<std::string>{std::string(Account::tokenNotRemovedMessage)});
    EXPECT_EQ(w.c().current(), Section::home);
    EXPECT_EQ(w.keychain.unlockRequests, 1);
    w.keychain.unlock();
    EXPECT_FALSE(w.storedToken());
    EXPECT_FALSE(w.c().token());
}

TEST(SignOut, ATokenLeftInALockedKeyringNeverSignsTheNextRunIn) {
    // Quit before the keyring opened: the next run starts signed out and
    // deletes the token, whether the keyring is open at launch or opens later.
    for (bool openAtNextLaunch : {true, false}) {
        SCOPED_TRACE(openAtNextLaunch ? "open at launch" : "opens later");
        World first;
        first.storeToken("tok");
        first.start();
        first.keychain.locked = true;
        first.c().account().signOut(false);
        first.loop.runUntilIdle();

        World next;
        next.keychain.items = first.keychain.items;
        next.keychain.locked = !openAtNextLaunch;
        next.defaults.values = first.defaults.values;
        next.start();
        EXPECT_FALSE(next.c().token());
        EXPECT_EQ(next.ui.accountLine, "Not signed in");
        if (!openAtNextLaunch) {
            EXPECT_EQ(next.keychain.unlockRequests, 1);
            EXPECT_TRUE(next.storedToken());
            next.keychain.unlock();
            EXPECT_FALSE(next.c().token());
        }
        EXPECT_FALSE(next.storedToken());
        EXPECT_FALSE(next.defaults.value(tolvane::SignIn::tokenRemovalKey));
    }
}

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
    w.loop.runUntilIdle();
    EXPECT_EQ(exchanges(), 2u);
    EXPECT_EQ(w.view(Pane::chat).loads.back(),
              Forum::ticketAddress("T", Config::forumSso("/chat")));
    // The saved pane needs no session, but its time is kept.
    w.c().paneSessions().signIn(Pane::saved, std::nullopt);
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
        w.ui.status.clear();
        w.c().paneSessions().signIn(Pane::account, std::nullopt);
        w.loop.runUntilIdle();
        EXPECT_EQ(w.ui.status, c.status);
        EXPECT_EQ(!w.c().token(), c.signedOut);
        const std::vector<std::string> ended{"Your sign-in has ended. Please sign in again."};
        EXPECT_EQ(w.ui.alertMessages(), c.signedOut ? ended : std::vector<std::string>{});
    }
}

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
        const auto it = w.c().paneSessions().afterTicket().find(Pane::forum);
        EXPECT_EQ(it == w.c().paneSessions().afterTicket().end() ? std::nullopt
                                                                 : std::optional(it->second),
                  after)
            << sections::name(section);
    }
}

TEST(RefreshUser, AForumThatForgotTheMemberSignsTheForumPaneInAgainOnlyWhenItIsUp) {
    for (int health : {503, 200}) {
        SCOPED_TRACE(health);
        World w;
        w.storeToken("tok");
        w.transport.once(
            World::forum("/session/current.json"),
            Reply::json({{"current_user", {{"username", "ana"}, {"unread_notifications", 120}}}}));
        w.start("activity");
        ASSERT_TRUE(w.c().user());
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
    World w;
    w.storeToken("tok");
    w.transport.on(World::forum("/session/current.json"), Reply::json({{"current_user", nullptr}}));
    w.transport.on(World::forum("/srv/status"), Reply::ok(503, ""));
    w.transport.on(World::site("/login/app"), Reply::json({{"ticket", "T1"}}));
    w.start("latest");
    EXPECT_EQ(w.sent(World::site("/login/app")), 0u) << "the forum is down";
    EXPECT_EQ(w.ui.accountLine, "Signed in");

    w.transport.on(World::forum("/srv/status"), Reply::ok(200, ""));
    w.c().account().refreshUser();
    w.loop.runUntilIdle();
    EXPECT_EQ(w.sent(World::site("/login/app")), 1u);
    EXPECT_EQ(w.view(Pane::forum).loads.back(), Forum::ticketAddress("T1", Config::forumSso("/")));
    EXPECT_EQ(w.c().paneSessions().afterTicket().at(Pane::forum),
              sections::url(Section::latest).string());

    // Once is enough: later refreshes that still find no member wait for it.
    w.c().account().refreshUser();
    w.loop.runUntilIdle();
    EXPECT_EQ(w.sent(World::site("/login/app")), 1u);
}

TEST(RefreshUser, RightAfterABrowserSignInNoSecondTicketIsAsked) {
    SignIn w;
    w.transport.on(World::forum("/session/current.json"), Reply::json({{"current_user", nullptr}}));
    w.transport.on(World::forum("/srv/status"), Reply::ok(200, ""));
    w.ui.delegate()->addressOpened(w.replyFor("member-token"));
    w.loop.runUntilIdle();
    EXPECT_EQ(w.sent(World::site("/login/app")), 1u);
    w.loop.advance(25);
    w.c().account().refreshUser();
    w.loop.runUntilIdle();
    EXPECT_EQ(w.sent(World::site("/login/app")), 1u);
    EXPECT_EQ(w.sent(World::forum("/srv/status")), 0u);
}

TEST(AccountDisplay, BadgesAndTitles) {
    const struct {
        int count;
        const char* title;
        const char* spoken;
    } cases[] = {
        {0, "  Activity", "Activity"},
        {-3, "  Activity", "Activity"},
        {7, "  Activity  (7)", "Activity, 7 new"},
        {99, "  Activity  (99)", "Activity, 99 new"},
        {100, "  Activity  (99+)", "Activity, more than 99 new"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sidebarTitle(Section::activity, c.count), c.title) << c.count;
        EXPECT_EQ(sidebarSpokenTitle(Section::activity, c.count), c.spoken) << c.count;
    }
}

} // namespace
} // namespace tolvane::testing
