/*
 * Checks how a single forum entry becomes a title, a body, a path and an identifier, by calling
 * the static functions of Alerts on small hand-made JSON values. No loop, forum or defaults are
 * involved, so each case depends on its input alone. Much of the input is incomplete or of the
 * wrong kind on purpose: the functions are expected to fall back to other fields or general words
 * rather than fail.
 */
#include "alerts/alerts.hpp"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

// Takes the type as Json, not as a number, so that cases can pass null, text or a fraction.
Json entryOf(Json data, Json type) {
    Json entry = Json::object();
    entry["id"] = 1;
    entry["notification_type"] = std::move(type);
    entry["data"] = std::move(data);
    return entry;
}

// The type is compared as a number: 2.0 counts as 2, while 2.5 and the text "2" get the general
// wording. That wording is the entry's message, unless it looks like a translation key, and
// otherwise the name with ": new activity". A key is two or more non-empty parts joined by dots,
// without spaces: "a.b.c_2" is one, but "a..b", ".hidden" and "Done." each have an empty part and
// are shown as they are.
TEST(AlertTitles, AreWordedByType) {
    const Json who = {{"display_username", "ana"}};
    struct {
        Json type;
        Json data;
        std::string title;
    } cases[] = {
        {1, who, "ana mentioned you"},
        {2, who, "ana replied to you"},
        {3, who, "ana quoted you"},
        {4, who, "ana edited your post"},
        {6, who, "Message from ana"},
        {7, who, "ana invited you to a message"},
        {9, who, "ana posted"},
        {11, who, "ana linked to your post"},
        {15, {{"username", "ana"}, {"group_name", "mods"}}, "ana mentioned @mods"},
        {15, {{"username", "ana"}, {"group_name", 7}}, "ana mentioned @your group"},
        {17, who, "New topic from ana"},
        {27, who, "Event reminder"},
        {28, who, "ana invited you to an event"},
        {29,
         {{"username", "ana"}, {"is_direct_message_channel", true}},
         "ana mentioned you in a message"},
        {29, {{"username", "ana"}, {"is_direct_message_channel", 1}}, "ana mentioned you in chat"},
        {29, who, "ana mentioned you in chat"},
        {30, who, "New chat message from ana"},
        {31, who, "ana invited you to a chat channel"},
        {33, who, "ana quoted your chat message"},
        {40, who, "New replies in a chat thread you follow"},
        {2.0, who, "ana replied to you"},
        // Types without words of their own.
        {8, {{"username", "ana"}, {"message", "Badge granted"}}, "Badge granted"},
        {8, who, "ana: new activity"},
        {nullptr, {{"message", "Hello"}}, "Hello"},
        // Add-ons put translation keys there: never a title.
        {34,
         {{"display_username", "lee"}, {"message", "assign_addon.assign_notification"}},
         "lee: new activity"},
        {34, {{"message", "discourse_calendar.invite_user_notification"}}, "Someone: new activity"},
        {34, {{"message", "a.b.c_2"}}, "Someone: new activity"},
        {34, {{"message", "Done."}}, "Done."},
        {34, {{"message", "See you at 10.30"}}, "See you at 10.30"},
        {34, {{"message", "assign.new topic"}}, "assign.new topic"},
        {34, {{"message", "a..b"}}, "a..b"},
        {34, {{"message", ".hidden"}}, ".hidden"},
        {34, {{"message", "Welcome"}}, "Welcome"},
        {"2", who, "ana: new activity"},
        {2.5, who, "ana: new activity"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Alerts::title(entryOf(c.data, c.type)), c.title) << c.type << " " << c.data;
}

// The first field that holds text wins, with display_username ahead of mentioned_by_username and
// username, and original_username after the others. Null and numbers are skipped, but an empty
// text counts as given and leaves the title without a name. "Someone" is used when no field fits.
TEST(AlertTitles, NameTheFirstPersonGivenAsText) {
    struct {
        Json data;
        std::string title;
    } cases[] = {
        {{{"display_username", "A"}, {"mentioned_by_username", "B"}, {"username", "C"}},
         "A replied to you"},
        {{{"display_username", nullptr}, {"mentioned_by_username", "B"}, {"username", "C"}},
         "B replied to you"},
        {{{"display_username", 5}, {"username", "C"}}, "C replied to you"},
        {{{"display_username", ""}, {"username", "C"}}, " replied to you"},
        {Json::object(), "Someone replied to you"},
        // Chat invitations and some add-ons name the member only here.
        {{{"invited_by_username", "mira"}}, "mira replied to you"},
        {{{"original_username", "hana"}}, "hana replied to you"},
        {{{"original_username", "hana"}, {"invited_by_username", "mira"}}, "mira replied to you"},
        {{{"invited_by_username", 3}, {"original_username", "hana"}}, "hana replied to you"},
        {{{"original_username", "hana"}, {"username", "C"}}, "C replied to you"},
        {"not an object", "Someone replied to you"},
        // Titles are not decoded.
        {{{"username", "a&amp;b"}}, "a&amp;b replied to you"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Alerts::title(entryOf(c.data, 2)), c.title) << c.data;
}

// The order is the entry's fancy_title, then topic_title and chat_channel_title from its data. An
// empty text ends the search, so the fourth case has an empty body although a channel title
// follows.
TEST(AlertBodies, ComeFromTheFirstTitleGivenAndAreDecoded) {
    struct {
        Json entry;
        std::string body;
    } cases[] = {
        {{{"fancy_title", "Tom &amp; Jerry&rsquo;s"},
          {"data", {{"topic_title", "no"}, {"chat_channel_title", "no"}}}},
         "Tom & Jerry\u2019s"},
        {{{"fancy_title", 3}, {"data", {{"topic_title", "Topic"}, {"chat_channel_title", "no"}}}},
         "Topic"},
        {{{"data", {{"chat_channel_title", "General &gt; news"}}}}, "General > news"},
        {{{"data", {{"topic_title", ""}, {"chat_channel_title", "no"}}}}, ""},
        {Json::object(), ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Alerts::notification(c.entry).body, c.body) << c.entry;
}

// Entities are replaced one kind after another. "&amp;lt;" first becomes "&lt;" and then "<",
// while "&amp;amp;" stops at "&amp;" because the pass for that entity is over. Matching is exact,
// so other spellings, or a missing semicolon, leave the text unchanged.
TEST(AlertPlain, DecodesEachEntityOnceInItsOrder) {
    struct {
        std::string in, out;
    } cases[] = {
        {"&amp;&lt;&gt;&quot;&#39;", "&<>\"'"},
        {"&hellip;&ndash;&mdash;&rsquo;&lsquo;&ldquo;&rdquo;",
         "\u2026\u2013\u2014\u2019\u2018\u201C\u201D"},
        // "&amp;" goes first, so an escaped entity ends decoded...
        {"&amp;lt;b&amp;gt;", "<b>"},
        // ...but each replacement runs once over the text.
        {"&amp;amp;", "&amp;"},
        {"&nbsp;&#x27;&AMP; &amp", "&nbsp;&#x27;&AMP; &amp"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Alerts::plain(c.in), c.out) << c.in;
}

// Without an integer channel there is no chat path at all. A slug that is missing, empty or not
// text becomes "-", and a message id that is not an integer is left out, so the path ends at the
// channel.
TEST(AlertChatPath, NeedsAnIntegerChannel) {
    struct {
        Json data;
        std::optional<std::string> path;
    } cases[] = {
        {{{"chat_channel_id", 7}, {"chat_message_id", 99}}, "/chat/c/-/7/99"},
        {{{"chat_channel_id", 7}, {"chat_channel_slug", "general"}}, "/chat/c/general/7"},
        {{{"chat_channel_id", 7}, {"chat_channel_slug", ""}, {"chat_message_id", "99"}},
         "/chat/c/-/7"},
        {{{"chat_channel_id", 7}, {"chat_channel_slug", 4}}, "/chat/c/-/7"},
        {{{"chat_channel_id", "7"}, {"chat_message_id", 99}}, std::nullopt},
        {{{"chat_channel_slug", "general"}}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Alerts::chatPath(c.data), c.path) << c.data;
}

// A chat path takes precedence over the topic, as entry 7 with both shows. The post number is
// added only when it is an integer. An entry without an id is numbered 0, and one without a topic
// or channel gets an empty path.
TEST(AlertNotification, CarriesItsPathAndWhetherItIsChat) {
    struct {
        Json entry;
        std::string identifier, path;
        bool chat;
    } cases[] = {
        {{{"id", 5}, {"topic_id", 12}, {"post_number", 3}}, "tq-5", "/t/12/3", false},
        {{{"id", 6}, {"topic_id", 12}, {"post_number", "3"}}, "tq-6", "/t/12", false},
        {{{"id", 7}, {"topic_id", 12}, {"data", {{"chat_channel_id", 7}}}},
         "tq-7",
         "/chat/c/-/7",
         true},
        {{{"post_number", 3}}, "tq-0", "", false},
    };
    for (const auto& c : cases) {
        const auto n = Alerts::notification(c.entry);
        EXPECT_EQ(n.identifier, c.identifier);
        EXPECT_TRUE(n.sound);
        EXPECT_EQ(n.userInfo, (Json{{"path", c.path}, {"chat", c.chat}})) << c.entry;
    }
}

// The first argument is the number of entries left over, the second the id that goes into the
// identifier. A poll sums up two or more, since four new entries are still posted singly; the
// singular is checked here directly.
TEST(AlertSummary, CountsTheRest) {
    auto one = Alerts::summary(1, 41);
    EXPECT_EQ(one.identifier, "tq-more-41");
    EXPECT_EQ(one.title, "1 more new notification");
    EXPECT_EQ(one.body, "Open Activity in Tolvane.");
    EXPECT_FALSE(one.sound);
    EXPECT_EQ(one.userInfo, (Json{{"path", "/my/notifications"}, {"chat", false}}));
    EXPECT_EQ(Alerts::summary(12, 7).title, "12 more new notifications");
}

} // namespace
} // namespace tolvane
