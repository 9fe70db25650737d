/*
 * Drives one Alerts object over in-memory fakes and checks what it posts, stores and opens. A
 * typical polling test stores an id under "alerts.last", scripts the forum's answer for one
 * address, runs check() on the test loop and reads the notifier's record. The stored id links one
 * poll to the next: entries above it are new, and a usable answer moves it up. The click tests go
 * the other way, from a notification's userInfo to the open callback.
 */
#include "alerts/alerts.hpp"

#include "core/config.hpp"
#include "fakes/fake_cookie_source.hpp"
#include "fakes/memory_defaults.hpp"
#include "fakes/recording_notifier.hpp"
#include "fakes/recording_transport.hpp"
#include "fakes/test_loop.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tolvane {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Reply = testing::RecordingTransport::Reply;
using Status = Notifier::Status;

// An unread reply to a topic, as the forum lists it.
Json unread(std::int64_t id, Json type = 2) {
    Json e = Json::object();
    e["id"] = id;
    e["read"] = false;
    e["notification_type"] = std::move(type);
    e["topic_id"] = 100 + id;
    e["fancy_title"] = "Topic " + std::to_string(id);
    e["data"] = {{"display_username", "ana"}};
    return e;
}

Json answerOf(std::vector<Json> entries) {
    Json answer = Json::object();
    answer["notifications"] = std::move(entries);
    return answer;
}

class AlertsTest : public ::testing::Test {
protected:
    const std::string url = Config::forum() + "/notifications.json?limit=30";

    void answer(Json json) { transport.on(url, Reply::json(json)); }
    void answerWith(std::vector<Json> entries) { answer(answerOf(std::move(entries))); }
    // Runs one check() as far as it gets without the clock moving; a reply scripted with a delay
    // is still awaited when this returns.
    void poll() {
        spawn(loop, alerts.check());
        loop.runUntilIdle();
    }
    std::optional<std::int64_t> last() const { return defaults.integer("alerts.last"); }

    // Order matters: members are built from top to bottom and destroyed in reverse, so alerts goes
    // before the loop, forum, notifier and defaults it was given.
    testing::TestLoop loop;
    testing::RecordingTransport transport{loop};
    testing::FakeCookieSource cookies;
    Forum forum{transport, cookies};
    testing::RecordingNotifier notifier;
    testing::MemoryDefaults defaults;
    Alerts alerts{forum, notifier, defaults, loop};
};

// Only ids strictly above the stored 39 count, and they are posted in rising order although the
// answer lists 41 before 40.
TEST_F(AlertsTest, PostsWhatCameAfterTheHighestIdSeenOldestFirst) {
    defaults.set("alerts.last", 39);
    answerWith({unread(41), unread(40, 1), unread(39)});
    poll();
    EXPECT_THAT(notifier.identifiers(), ElementsAre("tq-40", "tq-41"));
    EXPECT_EQ(notifier.posted[0].title, "ana mentioned you");
    EXPECT_EQ(notifier.posted[0].body, "Topic 40");
    EXPECT_EQ(notifier.posted[1].userInfo, (Json{{"path", "/t/141"}, {"chat", false}}));
    EXPECT_EQ(last(), 41);
    EXPECT_EQ(transport.urls(), std::vector<std::string>{url});
}

// Up to four new entries are posted singly; from five on, the three newest are posted and the rest
// only counted. Five entries, 11 to 15, give 13, 14 and 15 plus a summary for two.
TEST_F(AlertsTest, PostsAtMostFourOneByOneThenThreeAndASummary) {
    struct {
        int count;
        std::vector<std::string> identifiers;
        std::string summaryTitle;
    } cases[] = {
        {4, {"tq-11", "tq-12", "tq-13", "tq-14"}, ""},
        {5, {"tq-13", "tq-14", "tq-15", "tq-more-90"}, "2 more new notifications"},
        {6, {"tq-14", "tq-15", "tq-16", "tq-more-90"}, "3 more new notifications"},
    };
    for (const auto& c : cases) {
        notifier.posted.clear();
        // The case before left 90 here, which would make ids 11 to 16 old.
        defaults.set("alerts.last", 10);
        // Newest first, as the forum lists them; the read entry 90 is the highest id.
        std::vector<Json> entries;
        auto seen = unread(90);
        seen["read"] = true;
        entries.push_back(seen);
        for (int id = 10 + c.count; id > 10; --id)
            entries.push_back(unread(id));
        answerWith(entries);
        poll();
        EXPECT_EQ(notifier.identifiers(), c.identifiers) << c.count;
        if (!c.summaryTitle.empty()) {
            const auto& summary = notifier.posted.back();
            EXPECT_EQ(summary.title, c.summaryTitle);
            EXPECT_EQ(summary.body, "Open Activity in Tolvane.");
            EXPECT_FALSE(summary.sound);
        }
        // The stored id comes from the whole answer, read entries included, so it is 90 and not
        // the highest posted id. The summary's identifier uses the same number.
        EXPECT_EQ(last(), 90);
    }
}

// An entry must pass three filters: "read" is the boolean false, not missing and not text; the id
// is present and above 50; and the type is not a silent one, here 5, 12, 19 or 25. Of twelve
// entries that leaves 58 and 60. A missing type is not silent and gets the general wording.
TEST_F(AlertsTest, PostsOnlyUnreadNewEntriesOfTypesThatSpeak) {
    defaults.set("alerts.last", 50);
    auto read = unread(51);
    read["read"] = true;
    auto noRead = unread(52);
    noRead.erase("read");
    auto readAsText = unread(53);
    readAsText["read"] = "false";
    auto noId = unread(0);
    noId.erase("id");
    auto noType = unread(60);
    noType.erase("notification_type");
    answerWith({read, noRead, readAsText, unread(54, 5), unread(55, 12), unread(56, 19),
                unread(57, 25), noId, unread(50), unread(49), unread(58, 6), noType});
    poll();
    EXPECT_THAT(notifier.identifiers(), ElementsAre("tq-58", "tq-60"));
    EXPECT_EQ(notifier.posted[0].title, "Message from ana");
    EXPECT_EQ(notifier.posted[1].title, "ana: new activity");
    EXPECT_EQ(last(), 60);
}

// Equal ids are not treated as duplicates. The sort has to be stable: the reply with id 44
// precedes the mention in the answer and must still do so afterwards, which merely reversing the
// list would undo.
TEST_F(AlertsTest, SortsByIdKeepingTheAnswersOrderForEqualIds) {
    defaults.set("alerts.last", 1);
    auto twin = unread(44, 1);
    answerWith({unread(45), unread(43), unread(44), twin});
    poll();
    EXPECT_THAT(notifier.identifiers(), ElementsAre("tq-43", "tq-44", "tq-44", "tq-45"));
    EXPECT_EQ(notifier.posted[1].title, "ana replied to you");
    EXPECT_EQ(notifier.posted[2].title, "ana mentioned you");
}

// Without a stored id there is nothing to compare with, so the first poll stores 9 and ends before
// even reading the notification status. The second poll then finds only 10 above it.
TEST_F(AlertsTest, TheFirstPollOnlyRecordsTheHighestId) {
    answerWith({unread(7), unread(9), unread(8)});
    poll();
    EXPECT_THAT(notifier.posted, IsEmpty());
    EXPECT_EQ(notifier.statusReads, 0);
    EXPECT_EQ(last(), 9);

    answerWith({unread(10), unread(9), unread(8)});
    poll();
    EXPECT_THAT(notifier.identifiers(), ElementsAre("tq-10"));
}

// The key is removed, not set to zero, so the next poll counts as a first one: entry 6 is recorded
// silently, though it would have been posted against the old value 5.
TEST_F(AlertsTest, ResetForgetsTheIdsAndWithdrawsWhatIsShown) {
    defaults.set("alerts.last", 5);
    alerts.reset();
    EXPECT_EQ(defaults.value("alerts.last"), std::nullopt);
    EXPECT_EQ(notifier.removals, 1);
    answerWith({unread(6)});
    poll();
    EXPECT_THAT(notifier.posted, IsEmpty());
    EXPECT_EQ(last(), 6);
}

// The setting is checked before the request goes out. The stored id stays at 5, so entry 6 would
// still be new to a later poll.
TEST_F(AlertsTest, NotWantedMeansNoRequestAtAll) {
    defaults.set("alerts.on", false);
    defaults.set("alerts.last", 5);
    answerWith({unread(6)});
    poll();
    EXPECT_THAT(transport.sent, IsEmpty());
    EXPECT_THAT(notifier.posted, IsEmpty());
    EXPECT_EQ(last(), 5);
}

TEST_F(AlertsTest, WantedIsTheStoredBooleanElseTrue) {
    EXPECT_TRUE(alerts.wanted());
    // A stored value of another kind, such as this text, is ignored and the default of true
    // applies.
    defaults.set("alerts.on", "no");
    EXPECT_TRUE(alerts.wanted());
    alerts.setWanted(false);
    EXPECT_EQ(defaults.value("alerts.on"), Json(false));
    EXPECT_FALSE(alerts.wanted());
}

// Provisional permission is enough to post. The id moves to 6 in all three cases, so what arrived
// while posting was not allowed is not announced later.
TEST_F(AlertsTest, WithoutPermissionNothingIsPostedButTheIdsCountAsSeen) {
    for (auto status : {Status::denied, Status::notDetermined, Status::provisional}) {
        notifier.posted.clear();
        notifier.currentStatus = status;
        defaults.set("alerts.last", 5);
        answerWith({unread(6)});
        poll();
        EXPECT_EQ(notifier.posted.size(), status == Status::provisional ? 1u : 0u);
        EXPECT_EQ(last(), 6);
    }
}

// The fake still records the refused tq-2, while tq-3 throws and leaves no record. Either way the
// poll goes on to the next entry, and checking() must end up false or later polls would be turned
// away.
TEST_F(AlertsTest, ARefusedNotificationDoesNotStopTheOthers) {
    defaults.set("alerts.last", 1);
    notifier.refused = {"tq-2"};
    notifier.throwOnPost = {"tq-3"};
    answerWith({unread(2), unread(3), unread(4)});
    poll();
    EXPECT_THAT(notifier.identifiers(), ElementsAre("tq-2", "tq-4"));
    EXPECT_FALSE(alerts.checking());
}

// The id has to stay at 5 after an unusable answer, otherwise entry 6 would no longer be new when
// a good answer comes. A status of 500 spoils even a well-formed body, and one entry that is no
// object, the 7 here, spoils the whole list.
TEST_F(AlertsTest, AnAnswerThatCannotBeUsedChangesNothing) {
    const Json list = Json::array({unread(6)});
    struct {
        std::string name;
        Reply reply;
    } cases[] = {
        {"transport failure", Reply::fail()},
        {"server error", Reply::json(answerOf({unread(6)}), 500)},
        {"not JSON", Reply::ok(200, "<html>")},
        {"no list", Reply::json(Json{{"notifications", nullptr}})},
        {"list of another kind", Reply::json(Json{{"notifications", {unread(6), 7}}})},
        {"list under another key", Reply::json(Json{{"items", list}})},
    };
    for (const auto& c : cases) {
        defaults.set("alerts.last", 5);
        transport.on(url, c.reply);
        poll();
        EXPECT_THAT(notifier.posted, IsEmpty()) << c.name;
        EXPECT_EQ(last(), 5) << c.name;
        EXPECT_FALSE(alerts.checking()) << c.name;
    }
    // Entries without ids are never new; the list still counts.
    answerWith({Json{{"read", false}, {"notification_type", 2}}});
    poll();
    EXPECT_THAT(notifier.posted, IsEmpty());
    EXPECT_EQ(last(), 5);
}

// The reply is delayed by 5, so the first check() is still waiting when the second starts. The
// second must return without a request of its own; once the reply is in, the next poll sends one
// again.
TEST_F(AlertsTest, OnePollAtATime) {
    defaults.set("alerts.last", 1);
    transport.on(url, Reply::json(answerOf({unread(2)})).after(5));
    spawn(loop, alerts.check());
    spawn(loop, alerts.check());
    loop.runUntilIdle();
    EXPECT_TRUE(alerts.checking());
    EXPECT_EQ(transport.sent.size(), 1u);
    loop.advance(5);
    EXPECT_FALSE(alerts.checking());
    EXPECT_THAT(notifier.identifiers(), ElementsAre("tq-2"));

    poll();
    EXPECT_EQ(transport.sent.size(), 2u);
}

// A path that is missing, empty or not text becomes "/my/notifications". Chat is chosen only by
// the boolean true, so the text "yes" leads to Activity.
TEST_F(AlertsTest, AClickOpensThePathInChatOrActivity) {
    std::vector<std::pair<std::string, Section>> opened;
    alerts.open = [&](std::string path, Section section) { opened.emplace_back(path, section); };
    alerts.start();

    notifier.click({{"path", "/chat/c/-/7/99"}, {"chat", true}});
    EXPECT_THAT(opened, IsEmpty()); // on the loop, not inside the service's callback
    loop.runUntilIdle();
    notifier.click({{"path", "/t/12/3"}, {"chat", false}});
    notifier.click({{"path", ""}, {"chat", false}});
    notifier.click({{"path", 12}, {"chat", "yes"}});
    notifier.click(Json::object());
    loop.runUntilIdle();
    EXPECT_THAT(opened,
                ElementsAre(std::pair{std::string("/chat/c/-/7/99"), Section::chat},
                            std::pair{std::string("/t/12/3"), Section::activity},
                            std::pair{std::string("/my/notifications"), Section::activity},
                            std::pair{std::string("/my/notifications"), Section::activity},
                            std::pair{std::string("/my/notifications"), Section::activity}));
}

// A path is kept when it starts with a slash, has no second slash or backslash right after it and
// contains no control characters; otherwise "/my/notifications" replaces it whole. The forum's
// address ends without a slash, so a path beginning with "@" or "." would run on into the host
// name.
TEST_F(AlertsTest, AClickedPathThatCouldLeaveTheForumOpensActivityInstead) {
    // Clicks arrive as desktop actions that any program on the session bus can
    // send, so the path is checked before the window loads the forum's
    // address followed by it.
    std::vector<std::pair<std::string, Section>> opened;
    alerts.open = [&](std::string path, Section section) { opened.emplace_back(path, section); };
    alerts.start();
    struct Case {
        std::string path;
        bool kept;
    } cases[] = {
        {"/t/some-topic/12/3", true},
        {"/chat/c/batch-12/14/90211", true},
        {"/u/ana?tab=activity#top", true},
        {"/search?q=%2F%2Fx", true},
        {"/@ana", true},
        {"//evil.example/t/1", false},
        {"/\\evil.example/t/1", false},
        {"/\t/evil.example", false},
        {"/t/1\n", false},
        {std::string("/t/1\0x", 5), false},
        {"/t/\x7f", false},
        {"https://evil.example/", false},
        {"@evil.example/t/1", false},
        {".evil.example/", false},
        {"javascript:alert(1)", false},
        {" /t/1", false},
    };
    for (const auto& c : cases) {
        opened.clear();
        notifier.click({{"path", c.path}, {"chat", true}});
        loop.runUntilIdle();
        ASSERT_EQ(opened.size(), 1u) << c.path;
        EXPECT_EQ(opened[0].first, c.kept ? c.path : "/my/notifications") << c.path;
        EXPECT_EQ(opened[0].second, Section::chat) << c.path;
    }
}

// Posting goes by id, so the order is 2, 3, 4 although 4 precedes 3 in the answer. Entry 3 has no
// topic; its path stays empty until the click turns it into "/my/notifications".
TEST_F(AlertsTest, AClickOfAPostedNotificationOpensWhereItPoints) {
    std::vector<std::pair<std::string, Section>> opened;
    alerts.open = [&](std::string path, Section section) { opened.emplace_back(path, section); };
    alerts.start();
    defaults.set("alerts.last", 1);
    auto chat = unread(2, 30);
    chat["data"] = {{"username", "bo"}, {"chat_channel_id", 7}, {"chat_message_id", 99}};
    auto bare = unread(3, 27);
    bare.erase("topic_id");
    answerWith({chat, unread(4), bare});
    poll();
    ASSERT_EQ(notifier.posted.size(), 3u);
    EXPECT_EQ(notifier.posted[0].title, "New chat message from bo");
    for (const auto& n : notifier.posted)
        notifier.click(n.userInfo);
    loop.runUntilIdle();
    EXPECT_THAT(opened, ElementsAre(std::pair{std::string("/chat/c/-/7/99"), Section::chat},
                                    std::pair{std::string("/my/notifications"), Section::activity},
                                    std::pair{std::string("/t/104"), Section::activity}));
}

// toggleWanted returns the new setting, and permission is requested only on switching on. A
// request that fails is reported like a refusal, even where the fake would grant it.
TEST_F(AlertsTest, TurningNotificationsOnAsksAndSaysWhenRefused) {
    struct {
        bool grants, fails;
        std::vector<std::string> shown;
    } cases[] = {
        {true, false, {}},
        {false,
         false,
         {"Notifications are turned off for Tolvane in the desktop's notification settings."}},
        {true,
         true,
         {"Notifications are turned off for Tolvane in the desktop's notification settings."}},
    };
    for (const auto& c : cases) {
        notifier.grants = c.grants;
        notifier.authorizeFails = c.fails;
        notifier.authorizeRequests = 0;
        std::vector<std::string> shown;
        auto show = [&](std::string message) { shown.push_back(message); };

        EXPECT_FALSE(alerts.toggleWanted(show)); // on by default: this turns it off
        loop.runUntilIdle();
        EXPECT_EQ(notifier.authorizeRequests, 0);
        EXPECT_THAT(shown, IsEmpty());

        EXPECT_TRUE(alerts.toggleWanted(show));
        loop.runUntilIdle();
        EXPECT_EQ(notifier.authorizeRequests, 1);
        EXPECT_EQ(shown, c.shown);
        EXPECT_TRUE(alerts.wanted()); // stays on, refused or not
    }
}

// Two conditions must hold: the setting is on, stored or by default, and the status is authorized
// or provisional.
TEST_F(AlertsTest, ADownloadIsToldWhileNotificationsAreWantedAndAllowed) {
    const struct {
        Json on; // "alerts.on"; null: never set
        Status status;
        bool told;
    } cases[] = {
        {nullptr, Status::authorized, true},     {true, Status::provisional, true},
        {false, Status::authorized, false},      {true, Status::denied, false},
        {nullptr, Status::notDetermined, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.on.dump() + " " + std::to_string(int(c.status)));
        notifier.posted.clear();
        notifier.currentStatus = c.status;
        // An earlier case leaves its value behind, so the unset state has to be restored by
        // removing the key.
        if (c.on.is_null())
            defaults.remove("alerts.on");
        else
            defaults.set("alerts.on", c.on);
        alerts.downloadEnded("/home/ann/Downloads/notes <1>.pdf", std::nullopt);
        loop.runUntilIdle();
        EXPECT_EQ(notifier.posted.size(), c.told ? 1u : 0u);
    }
}

TEST(DownloadNotification, NamesTheFileAndWhyItFailedAndOpensNothing) {
    const auto done = Alerts::downloadNotification("/home/ann/Downloads/a & b.pdf", std::nullopt);
    EXPECT_EQ(done.title, "Download complete");
    EXPECT_EQ(done.body, "a & b.pdf"); // escaped, where needed, by the notifier
    EXPECT_EQ(done.userInfo, Json::object());
    const auto failed =
        Alerts::downloadNotification("/home/ann/Downloads/a & b.pdf", "The disk is full.");
    EXPECT_EQ(failed.title, "Download failed");
    EXPECT_EQ(failed.body, "a & b.pdf: The disk is full.");
    EXPECT_NE(failed.identifier, Alerts::downloadNotification("/x/c.pdf", "Full.").identifier);
}

} // namespace
} // namespace tolvane
