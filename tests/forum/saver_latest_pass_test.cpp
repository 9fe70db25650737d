// A pass over the latest topics: order, pauses and where it ends.
#include "forum/saver_fixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace tolvane {
namespace {

using testing::RecordingTransport;
using testing::SaverTest;
using Reply = RecordingTransport::Reply;

// The ids are Json rather than integers, so that a list can also hold a text or null id.
Json latestList(const std::vector<Json>& ids) {
    Json topics = Json::array();
    for (const auto& id : ids)
        topics.push_back(Json{{"id", id}, {"title", "t"}});
    return Json{{"topic_list", {{"topics", topics}}}};
}

TEST_F(SaverTest, PassSavesNewestTopicsOneAfterAnotherWithPauses) {
    std::vector<Json> ids;
    for (int id = 101; id <= 125; ++id) {
        ids.push_back(id);
        transport.on(url("/t/" + std::to_string(id) + ".json"), Reply::json(topicJson(id, 1, 1)));
    }
    // With both insertions the list starts 101, "102", null, 102, 103, and its twentieth entry is
    // 118. Entries without an integer id still use up places among the twenty, so 119 is not
    // reached.
    ids.insert(ids.begin() + 1, "102");         // no integer id: skipped
    ids.insert(ids.begin() + 2, Json(nullptr)); // nor here
    transport.on(url("/latest.json"), Reply::json(latestList(ids)));
    // One of the first twenty is fresh already: skipped without a request.
    transport.on(url("/t/104.json"), Reply::json(topicJson(104, 1, 1)));
    ASSERT_TRUE(saveTopic(104));
    transport.sent.clear();

    EXPECT_EQ(saveLatest(), 17); // 20 listed, two without ids, one fresh
    EXPECT_FALSE(saver.running());

    std::vector<std::string> topicPaths;
    std::vector<double> times;
    for (const auto& s : transport.sent) {
        auto path = s.request.url.substr(Config::forum().size());
        if (path.starts_with("/t/")) {
            topicPaths.push_back(path);
            times.push_back(s.at);
        }
    }
    ASSERT_EQ(topicPaths.size(), 17u);
    EXPECT_EQ(topicPaths.front(), "/t/101.json");
    EXPECT_EQ(topicPaths[1], "/t/102.json");
    EXPECT_EQ(topicPaths[2], "/t/103.json");
    EXPECT_EQ(topicPaths[3], "/t/105.json");
    EXPECT_EQ(topicPaths.back(), "/t/118.json");
    // Replies take no virtual time here, so the gap between two requests is the pause alone. It is
    // 0.4 s from 103 to 105 as well: the fresh 104 between them adds no pause.
    for (std::size_t i = 1; i < times.size(); ++i)
        EXPECT_NEAR(times[i] - times[i - 1], 0.4, 1e-6)
            << "between topic " << i - 1 << " and " << i;
    EXPECT_EQ(transport.count(url("/t/119.json")), 0u);
}

// Topics 1 and 2 stay stored and are counted; the failure at 3 stops the pass before 4 is
// requested.
TEST_F(SaverTest, PassEndsAtTheFirstTopicThatFails) {
    transport.on(url("/latest.json"), Reply::json(latestList({1, 2, 3, 4})));
    transport.on(url("/t/1.json"), Reply::json(topicJson(1, 1, 1)));
    transport.on(url("/t/2.json"), Reply::json(topicJson(2, 1, 1)));
    transport.on(url("/t/3.json"), Reply::ok(500, "<html>"));
    transport.on(url("/t/4.json"), Reply::json(topicJson(4, 1, 1)));
    EXPECT_EQ(saveLatest(), 2);
    EXPECT_FALSE(saver.running());
    EXPECT_EQ(transport.count(url("/t/4.json")), 0u);
    EXPECT_EQ(store.entries().size(), 2u);
}

TEST_F(SaverTest, PassEndsAtASignOutsWipe) {
    transport.on(url("/latest.json"), Reply::json(latestList({1, 2, 3})));
    for (int id : {1, 2, 3})
        transport.on(url("/t/" + std::to_string(id) + ".json"), Reply::json(topicJson(id, 1, 1)));
    // Signed out between the first topic and the pause before the second.
    loop.postAfter(std::chrono::milliseconds(100), [&] { store.wipe(); });
    // At 100 ms the pass is within the 0.4 s between the first two topics. It still returns the
    // one topic it saved, though the wipe has removed it, and it must not write the index again.
    EXPECT_EQ(saveLatest(), 1);
    EXPECT_EQ(transport.count(url("/t/2.json")), 0u);
    EXPECT_TRUE(store.entries().empty());
    EXPECT_FALSE(std::filesystem::exists(root / "offline" / "index"));
}

TEST_F(SaverTest, PassWithoutAUsableListSavesNothing) {
    for (auto reply :
         {Reply::fail(), Reply::ok(200, "<html>"), Reply::json({{"topic_list", {{"topics", "x"}}}}),
          Reply::json({{"topics", Json::array({1})}}),
          // One element that is no topic spoils the list.
          Reply::json(Json::parse(R"({"topic_list": {"topics": [{"id": 1}, 2, {"id": 3}]}})"))}) {
        transport.on(url("/latest.json"), reply);
        // Each pass has to leave running() false even when the list is unusable, or the next turn
        // of the loop would return without a request and the total below would fall short of five.
        EXPECT_EQ(saveLatest(), 0);
        EXPECT_FALSE(saver.running());
    }
    EXPECT_EQ(transport.sent.size(), 5u) << "the list only, no topic";
}

TEST_F(SaverTest, SecondPassWhileTheFirstWaitsDoesNothing) {
    transport.on(url("/latest.json"), Reply::json(latestList({1, 2})).after(5));
    transport.on(url("/t/1.json"), Reply::json(topicJson(1, 1, 1)));
    transport.on(url("/t/2.json"), Reply::json(topicJson(2, 1, 1)));

    // The list's answer takes 5 s, so the first pass is suspended with one request sent when the
    // second starts. The second sees it running and returns 0 at once.
    auto first = testing::start(loop, saver.saveLatest());
    loop.runUntilIdle();
    EXPECT_TRUE(saver.running());
    ASSERT_EQ(transport.sent.size(), 1u);

    auto second = testing::start(loop, saver.saveLatest());
    loop.runUntilIdle();
    ASSERT_TRUE(second->done);
    EXPECT_EQ(second->get(), 0);
    EXPECT_EQ(transport.sent.size(), 1u);

    // The member opens a topic meanwhile: that is not a pass and goes ahead.
    transport.on(url("/t/9.json"), Reply::json(topicJson(9, 1, 1)));
    auto opened = testing::start(loop, saver.saveTopic(9, false));
    // One second of virtual time lets topic 9 finish while the list is still on its way.
    loop.advance(1);
    EXPECT_TRUE(opened->done && opened->get());

    // Ten seconds cover the other 4 s of the list's delay and the 0.4 s pause between the two
    // topics.
    loop.advance(10);
    ASSERT_TRUE(first->done);
    EXPECT_EQ(first->get(), 2);
    EXPECT_FALSE(saver.running());
    // A new pass asks for the list again but skips both topics, hence two list requests in all.
    EXPECT_EQ(saveLatest(), 0) << "both are fresh now";
    EXPECT_EQ(transport.count(url("/latest.json")), 2u);
}

} // namespace
} // namespace tolvane
