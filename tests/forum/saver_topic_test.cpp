// Saving one topic: its index entry, title and group, freshness and failures.
#include "forum/saver_fixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace tolvane {
namespace {

using testing::RecordingTransport;
using testing::SaverTest;
using Reply = RecordingTransport::Reply;

TEST_F(SaverTest, CompleteTopicNeedsOneRequestAndIsStoredAsItCame) {
    const Json topic = topicJson(9, 3, 3);
    transport.on(url("/t/9.json"), Reply::json(topic));

    EXPECT_TRUE(saveTopic(9));
    // The categories are asked for only after the topic has arrived. No request for further posts
    // follows, because the reply already holds all 3.
    EXPECT_EQ(paths(), (std::vector<std::string>{"/t/9.json", "/site.json"}));
    EXPECT_EQ(store.topic(9), topic);
    auto entry = store.entry(9);
    ASSERT_TRUE(entry);
    // The entity stays as the forum sent it; saving does not decode titles.
    EXPECT_EQ(entry->title, "Fancy &amp; title");
    EXPECT_EQ(entry->posts, 3);
    EXPECT_EQ(entry->group, "Grammar");
    EXPECT_EQ(entry->savedAt, loop.now());
    EXPECT_EQ(saver.groups(),
              (std::map<std::int64_t, std::string>{{4, "Grammar"}, {7, "Listening"}}));
}

TEST_F(SaverTest, ATopicFetchedAcrossASignOutWipeIsNotStored) {
    // The store is wiped (sign-out) while the topic is on its way: neither the
    // topic nor an index may appear in the emptied store afterwards.
    transport.on(url("/t/9.json"), Reply::json(topicJson(9, 3, 3)).after(5));
    // Queued before the save starts, so the wipe runs while the delayed reply is still
    // outstanding.
    loop.postAfter(std::chrono::seconds(1), [&] { store.wipe(); });
    EXPECT_FALSE(saveTopic(9));
    EXPECT_TRUE(store.entries().empty());
    // The files are checked as well as the entries, since a topic file written without an index
    // would not be listed.
    EXPECT_FALSE(std::filesystem::exists(root / "offline" / Store::topicName(9)));
    EXPECT_FALSE(std::filesystem::exists(root / "offline" / "index"));
}

// A title field counts only if it is a string: the number 3 is passed over for "T", and with
// neither field the id gives "Topic 12". A category must be a number found in the loaded list, so
// 99 and the string "4" give no group, while 4.0 matches id 4.
TEST_F(SaverTest, TitleAndGroupFallBack) {
    struct Case {
        std::string name;
        Json fields;
        std::string title;
        std::optional<std::string> group;
    } cases[] = {
        {"fancy title wins",
         {{"fancy_title", "F"}, {"title", "T"}, {"category_id", 7}},
         "F",
         "Listening"},
        {"plain title",
         {{"fancy_title", 3}, {"title", "T"}, {"category_id", 99}},
         "T",
         std::nullopt},
        {"no title", {{"category_id", "4"}}, "Topic 12", std::nullopt},
        {"category as a float", {{"title", "T"}, {"category_id", 4.0}}, "T", "Grammar"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json topic = c.fields;
        // An empty stream leaves no posts to fetch, so only the title and group vary between
        // cases.
        topic["post_stream"] = {{"posts", Json::array()}, {"stream", Json::array()}};
        transport.on(url("/t/12.json"), Reply::json(topic));
        // Forced, because each case saves topic 12 again while the entry of the case before is
        // still fresh.
        EXPECT_TRUE(saveTopic(12, true));
        auto entry = store.entry(12);
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->title, c.title);
        EXPECT_EQ(entry->group, c.group);
    }
    EXPECT_EQ(transport.count(url("/site.json")), 1u) << "categories load once";
}

TEST_F(SaverTest, CategoriesAreTriedAgainUntilTheyLoad) {
    // Only the first request gets the 502; the next one falls through to the fixture's usual
    // categories.
    transport.once(url("/site.json"), Reply::ok(502, "<html>"));
    transport.on(url("/t/1.json"), Reply::json(topicJson(1, 1, 1)));
    transport.on(url("/t/2.json"), Reply::json(topicJson(2, 1, 1)));
    EXPECT_TRUE(saveTopic(1));
    // Failed categories cost the topic its group but do not fail the save.
    EXPECT_EQ(store.entry(1)->group, std::nullopt);
    EXPECT_TRUE(saveTopic(2));
    EXPECT_EQ(store.entry(2)->group, "Grammar");
    EXPECT_EQ(transport.count(url("/site.json")), 2u);
}

TEST_F(SaverTest, FreshTopicsCostNothingUnlessForced) {
    transport.on(url("/t/3.json"), Reply::json(topicJson(3, 1, 1)));
    ASSERT_TRUE(saveTopic(3));
    // Forgets the first save's requests, so the checks below see only later ones.
    transport.sent.clear();

    // One second short of six hours (21600 s), the last age that still counts as fresh.
    loop.shiftWallClock(21599);
    EXPECT_FALSE(saveTopic(3));
    EXPECT_TRUE(transport.sent.empty());
    EXPECT_TRUE(saveTopic(3, true));
    EXPECT_EQ(transport.count(url("/t/3.json")), 1u);

    // The forced save stamped the entry anew, so the age is now exactly 21600 s, which is already
    // stale.
    loop.shiftWallClock(21600);
    EXPECT_TRUE(saveTopic(3));
}

TEST_F(SaverTest, ATopicThatCannotBeFetchedStoresNothing) {
    // In turn: no answer, an error status, a body that is not JSON, and valid JSON that is not an
    // object.
    for (auto reply : {Reply::fail(), Reply::ok(404, R"({"errors":[]})"), Reply::ok(200, "<html>"),
                       Reply::ok(200, "[1]")}) {
        transport.on(url("/t/8.json"), reply);
        EXPECT_FALSE(saveTopic(8, true));
    }
    EXPECT_FALSE(store.entry(8));
    // A failed topic ends the save before the categories are requested.
    EXPECT_EQ(transport.count(url("/site.json")), 0u);
}

TEST_F(SaverTest, CategoriesHoldingANonObjectCountAsNone) {
    transport.on(url("/site.json"),
                 Reply::json(Json::parse(R"({"categories": [{"id": 4, "name": "Grammar"}, 4]})")));
    transport.on(url("/t/1.json"), Reply::json(topicJson(1, 1, 1)));
    EXPECT_TRUE(saveTopic(1));
    EXPECT_EQ(store.entry(1)->group, std::nullopt);
    // One bad element voids the whole list, so even the well-formed Grammar is dropped.
    EXPECT_TRUE(saver.groups().empty());
}

} // namespace
} // namespace tolvane
