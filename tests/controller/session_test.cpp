/*
 * Follows a member's session through its whole life with a fake browser, keyring, transport and
 * clock. Signing in opens a site address carrying a public key and a state; the reply brings the
 * token encrypted for that key with the same state, and an accepted token goes to the keyring and
 * is traded for a ticket that the forum pane loads. Signing out undoes this locally first, then
 * tells the server and clears the website data. Much of the work is queued, so loop.runUntilIdle()
 * comes before checks on its results, and a check made without it demands an immediate effect.
 */
#include "controller/address_rules.hpp"
#include "signing_in_fixture.hpp"

#include <gmock/gmock.h>

namespace tolvane::testing {
namespace {

using Reply = RecordingTransport::Reply;

TEST(SignInPath, FromTheButtonThroughTheReplyToASignedInForumPane) {
    SigningIn w;
    w.c().offlinePages().setMessage("old");
    // An entry from before the sign-in, which the sign-in must clear. Store::shared() is one store
    // for the app and the test, so the app's wipe is seen here directly.
    Store::shared().save(7, "Old topic", 1, std::nullopt, "{}");
    const auto reply = w.replyFor("member-token");
    EXPECT_THAT(w.browser.opened.back(), ::testing::StartsWith(World::site(
                                             "/account/app-connect?public_key=-----BEGIN%20RSA")));
    EXPECT_EQ(w.ui.status, "Finish signing in in your browser, then come back here");

    // One second inside the limit; a reply after 900 seconds is refused in a later test. The
    // window is hidden next so that the reply can be seen to bring it back.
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
    // The end of the ticket page starts no further load, which is why the last load is checked
    // twice. The section's page follows once the forum's own front page has finished.
    forum.finishLoad(World::site("/login/app?ticket=T1"));
    EXPECT_EQ(forum.loads.back(), Forum::ticketAddress("T1", Config::forumSso("/")));
    // With an empty name the account line falls back on the username. The reply is registered
    // before the front page finishes because the line is filled in after that load.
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
    // Starting the app may itself ask for an unlock, so the button's own request is counted from
    // here.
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
    // The waiting sign-in must be dropped once it has gone ahead; a leftover would open a second
    // browser page at this unlock.
    w.keychain.unlock();
    w.loop.runUntilIdle();
    EXPECT_EQ(w.browser.opened.size(), 1u);
}

// The browser's reply can start the app (the member quit it meanwhile), or
// arrive while the keyring is locked: the keyring has not answered yet, and
// the sign-in key is in it. The reply waits and is judged once it opens,
// within the sign-in's time limit.
TEST(SignInPath, AReplyBeforeTheKeyringAnswersIsJudgedOnceItOpens) {
    // In both cases the reply arrives straight away, but its age is judged when the keyring opens:
    // 5 seconds is within the limit of 900 and 901 is not.
    const struct {
        const char* name;
        double lockedFor;
        bool signedIn;
    } cases[] = {{"opens soon", 5, true}, {"opens after the time limit", 901, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SigningIn w;
        const auto reply = w.replyFor("member-token");
        // Locked after replyFor, because a sign-in can't start until the keyring is able to keep
        // its key.
        w.keychain.locked = true; // as at a new start, before the connection stands
        const int asked = w.keychain.unlockRequests;
        w.ui.delegate()->addressOpened(reply);
        w.loop.runUntilIdle();
        // The streamed part is evaluated when the check fails, and then the list has an entry, so
        // front() is not called on an empty one.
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
    SigningIn w;
    // No attempt here has issued this state, so the reply is stale however often it comes.
    const auto stale = "tolvane://auth_redirect?tq=abc&state=0123456789abcdef0123456789abcdef";
    // Three stale replies give one alert. Starting a new attempt lifts the silence, so the next
    // three add one more and the total is 2.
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
    SigningIn w;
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
    // Each topic takes 2 seconds to answer and they are fetched one after another: topic 1 is
    // saved at second 2 and topic 2 is due at second 4, so at second 3 the store holds one entry.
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
    // Read without running the loop, so the browser must have been asked before command returns.
    // Both the key and the state for the reply come from this address.
    const auto address = Url::parse(w.browser.opened.back()).value();
    // Builds the site's answer by hand: the token encrypted with this attempt's public key and
    // percent-encoded for the query, and the state handed back as it came.
    w.c().account().handleURL("tolvane://auth_redirect?tq=" +
                              percentEncodeUnreserved(encryptForSite(
                                  address.firstQueryValue("public_key").value(), "member-token")) +
                              "&state=" + address.firstQueryValue("state").value());
    w.transport.on(World::forum("/session/current.json"),
                   Reply::json({{"current_user", {{"username", "ana"}}}}));
    w.c().account().refreshUser(); // the member is read while the visitor's pass still runs
    w.loop.runUntilIdle();
    // Longer than the outstanding topic reply needs, so an empty store means a late topic was not
    // written after the wipe.
    w.loop.advance(10);
    EXPECT_TRUE(Store::shared().entries().empty()) << "the visitor's pass ends at the wipe";

    // Seventy seconds is far short of 30 minutes. Three topics at 2 seconds each take about 6, so
    // a pass that starts within the first minute is complete by the end of the last 10.
    w.loop.advance(60 + 10);
    EXPECT_EQ(Store::shared().entries().size(), 3u);
}

TEST(SignInPath, RepliesThatAreLateUsedUpOrForAnotherKeyChangeNothing) {
    {
        SigningIn w;
        const auto reply = w.replyFor("t");
        // Exactly 900 is already too late, while 899 is accepted in the first test.
        w.loop.advance(900);
        w.c().account().handleURL(reply);
        EXPECT_EQ(
            w.ui.alertMessages(),
            std::vector<std::string>{"This sign-in has expired. Please click Sign in again."});
        EXPECT_FALSE(w.c().token());
    }
    {
        SigningIn w;
        // One attempt is valid at a time: this reply is refused as expired although no time has
        // passed, because the next replyFor issues a new state.
        const auto first = w.replyFor("t");
        (void)w.replyFor("t"); // a second start replaces the first's state
        w.c().account().handleURL(first);
        EXPECT_EQ(
            w.ui.alertMessages(),
            std::vector<std::string>{"This sign-in has expired. Please click Sign in again."});
    }
    {
        SigningIn w;
        const auto reply = w.replyFor("t");
        // The key pair was replaced, so the reply was encrypted for another key.
        w.keychain.items[{"org.tolvane.mac", "rsa-private"}].value = otherPrivateKeyDer();
        // State and time are in order here, so the failure comes from decryption, which has its
        // own message and must leave no token behind.
        w.c().account().handleURL(reply);
        EXPECT_EQ(w.ui.alertMessages(),
                  std::vector<std::string>{
                      "The sign-in reply was not meant for this computer. Please sign in again."});
        EXPECT_FALSE(w.c().token());
        EXPECT_FALSE(w.storedToken());
    }
    {
        SigningIn w;
        (void)w.replyFor("t");
        // Another scheme, another host and a reply without tq are each ignored with no alert, even
        // while an attempt is under way.
        for (auto address : {"other://auth_redirect?tq=a&state=b", "tolvane://elsewhere?tq=a",
                             "tolvane://auth_redirect?state=b"})
            w.c().account().handleURL(address);
        EXPECT_TRUE(w.ui.alerts.empty());
    }
}

TEST(SignOut, LeavesNoTokenAnEmptyStoreBlankViewsAndHomeButKeepsTheKeys) {
    SigningIn w;
    w.c().account().handleURL(w.replyFor("member-token"));
    w.loop.runUntilIdle();
    Store::shared().save(7, "Topic", 1, std::nullopt, "{}");
    ASSERT_TRUE(w.hasItem("offline-key"));
    // Holds the removal of website data at a gate, so that what happens before and after it can be
    // checked apart.
    w.websiteData.holdAll = true;

    w.c().command(UiCommand::signButton);
    ASSERT_EQ(w.ui.confirms.size(), 1u);
    EXPECT_EQ(w.ui.confirms[0].question.message, "Sign out of Tolvane on this computer?");
    EXPECT_EQ(w.ui.confirms[0].question.firstButton, "Sign out");
    // The checks below run before the loop does, so the token, the store's entries and the labels
    // must have changed by the time reply returns, without waiting for the server.
    w.ui.confirms[0].reply(true);
    // The local part is immediate.
    EXPECT_FALSE(w.c().token());
    EXPECT_FALSE(w.storedToken());
    EXPECT_TRUE(Store::shared().entries().empty());
    EXPECT_EQ(w.ui.accountLine, "Not signed in");
    EXPECT_EQ(w.ui.signMenuTitle, "Sign In…");
    w.loop.runUntilIdle();
    // This request still carries the token that has just been erased locally, so sign-out has to
    // keep a copy of it before deleting.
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
    // Both keys outlast the sign-out; what leaves the keyring is the token.
    EXPECT_TRUE(w.hasItem("rsa-private"));
    EXPECT_TRUE(w.hasItem("offline-key"));
    EXPECT_TRUE(w.ui.alerts.empty());
}

TEST(SignOut, WhenTheKeyringCannotDeleteTheTokenSaysSoAndDeletesItOnceItOpens) {
    World w;
    w.storeToken("tok");
    w.start();
    // Locked after start, so the run is signed in first and it is the deletion that can't be done.
    w.keychain.locked = true;
    w.c().account().signOut(false);
    w.loop.runUntilIdle();
    EXPECT_EQ(w.ui.alertMessages(),
              std::vector<std::string>{std::string(Account::tokenNotRemovedMessage)});
    EXPECT_EQ(w.c().current(), Section::home);
    EXPECT_EQ(w.keychain.unlockRequests, 1);
    // The pending deletion must happen within this call, since the loop is not run again before
    // the checks.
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

        // The next run gets the keyring's items, with the token still among them, and the
        // defaults, which hold the mark under tokenRemovalKey. That mark keeps the token from
        // being used; without it this World would start signed in.
        World next;
        next.keychain.items = first.keychain.items;
        next.keychain.locked = !openAtNextLaunch;
        next.defaults.values = first.defaults.values;
        next.start();
        EXPECT_FALSE(next.c().token());
        EXPECT_EQ(next.ui.accountLine, "Not signed in");
        if (!openAtNextLaunch) {
            // While the keyring is locked the token is still there but must not count as a
            // session; one unlock request is made so that the removal can be finished.
            EXPECT_EQ(next.keychain.unlockRequests, 1);
            EXPECT_TRUE(next.storedToken());
            next.keychain.unlock();
            EXPECT_FALSE(next.c().token());
        }
        EXPECT_FALSE(next.storedToken());
        // The mark has to go together with the token. If it stayed, the token of a later sign-in
        // could be taken for the leftover and deleted.
        EXPECT_FALSE(next.defaults.value(tolvane::SignIn::tokenRemovalKey));
    }
}

// Counts of 0 or less show no badge, 1 to 99 show the number, and above that it is capped: 99
// gives (99) and 100 gives (99+). The spoken form drops the leading spaces and puts the cap into
// words, so each row checks both.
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
