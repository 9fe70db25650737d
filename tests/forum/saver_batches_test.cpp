// The posts a topic's first answer lacks, fetched in batches, read leniently.
#include "forum/saver_fixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tolvane {
namespace {

using testing::RecordingTransport;
using testing::SaverTest;
using Reply = RecordingTransport::Reply;

// The first answer leaves 230 of the 250 ids missing, but fetching ends after nine batches of 20.
// The saved topic therefore has 20 + 180 = 200 posts, and ids 201 to 250 are not asked for.
TEST_F(SaverTest, MissingPostsComeInBatchesOfTwentyUpToOneHundredEighty) {
    transport.on(url("/t/5.json"), Reply::json(topicJson(5, 20, 250)));
    for (int k = 0; k < 9; ++k) {
        // k = 0 gives ids 21 to 40 and k = 8 gives 181 to 200; batchPath and range both leave out
        // their upper bound.
        const auto from = 21 + 20 * k;
        transport.on(url(batchPath(5, from, from + 20)),
                     Reply::json(batchAnswer(range(from, from + 20))));
    }
    EXPECT_TRUE(saveTopic(5));

    ASSERT_EQ(transport.sent.size(), 11u); // topic, categories, 9 batches
    EXPECT_EQ(paths()[2], batchPath(5, 21, 41));
    EXPECT_EQ(paths()[10], batchPath(5, 181, 201));
    EXPECT_EQ(savedPostIds(5), range(1, 201));
    EXPECT_EQ(store.entry(5)->posts, 200);
    auto saved = store.topic(5);
    EXPECT_EQ(saved->at("post_stream").at("stream").size(), 250u) << "the stream is kept whole";
    EXPECT_TRUE(saved->at("post_stream").contains("gaps")) << "other members are kept";
}

TEST_F(SaverTest, TwentyFiveMissingMakeBatchesOfTwentyAndFive) {
    // With no posts in the first answer all 25 stream ids are missing: one full batch of 20, then
    // the remaining 5.
    transport.on(url("/t/5.json"), Reply::json(topicJson(5, 0, 25)));
    transport.on(url(batchPath(5, 1, 21)), Reply::json(batchAnswer(range(1, 21))));
    transport.on(url(batchPath(5, 21, 26)), Reply::json(batchAnswer(range(21, 26))));
    EXPECT_TRUE(saveTopic(5));
    // Written out in full, the list checks the query format apart from batchPath, and it fixes the
    // order of topic, categories and batches.
    EXPECT_EQ(paths(),
              (std::vector<std::string>{"/t/5.json", "/site.json",
                                        "/t/5/posts.json?post_ids[]=1&post_ids[]=2&post_ids[]=3&"
                                        "post_ids[]=4&post_ids[]=5&post_ids[]=6&post_ids[]=7&"
                                        "post_ids[]=8&post_ids[]=9&post_ids[]=10&post_ids[]=11&"
                                        "post_ids[]=12&post_ids[]=13&post_ids[]=14&post_ids[]=15&"
                                        "post_ids[]=16&post_ids[]=17&post_ids[]=18&post_ids[]=19&"
                                        "post_ids[]=20",
                                        "/t/5/posts.json?post_ids[]=21&post_ids[]=22&"
                                        "post_ids[]=23&post_ids[]=24&post_ids[]=25"}));
    EXPECT_EQ(savedPostIds(5), range(1, 26));
}

// The second of three batches goes wrong in a different way in each case. Its posts and the third
// batch are given up, yet the topic is stored with the 20 posts of the first batch and the save
// counts as a success.
TEST_F(SaverTest, AFailingBatchStillSavesWhatWasGathered) {
    struct Case {
        std::string name;
        Reply second;
    } cases[] = {
        {"no post_stream", Reply::json({{"posts", batchAnswer({21})["post_stream"]["posts"]}})},
        {"posts not a list", Reply::json({{"post_stream", {{"posts", "none"}}}})},
        {"transport failure", Reply::fail()},
        {"server error", Reply::ok(500, "<html>")},
        {"HTML with 200", Reply::ok(200, "<html>")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        transport.sent.clear();
        transport.on(url("/t/5.json"), Reply::json(topicJson(5, 0, 60)));
        transport.on(url(batchPath(5, 1, 21)), Reply::json(batchAnswer(range(1, 21))));
        transport.on(url(batchPath(5, 21, 41)), c.second);
        transport.on(url(batchPath(5, 41, 61)), Reply::json(batchAnswer(range(41, 61))));
        // Forced, because the previous case left topic 5 stored and fresh, and an unforced save
        // would return false without a request.
        EXPECT_TRUE(saveTopic(5, true));
        EXPECT_EQ(transport.count(url(batchPath(5, 41, 61))), 0u) << "fetching stops";
        EXPECT_EQ(savedPostIds(5), range(1, 21));
        EXPECT_EQ(store.entry(5)->posts, 20);
        // A partly fetched topic is as fresh as a complete one, so an unforced save does not try
        // the other 40 posts again until it goes stale.
        EXPECT_TRUE(store.isFresh(5));
    }
}

TEST_F(SaverTest, MalformedPostStreamsAreReadLeniently) {
    // Posts without an integer id are kept but do not count as present; an id
    // the stream repeats is asked for once.
    Json topic = {
        {"title", "T"},
        {"post_stream",
         {{"posts", {post(1), {{"id", "2"}, {"cooked", "text id"}}, {{"cooked", "no id"}}}},
          {"stream", {1, 2, 2, 3, 3}}}}};
    // The three posts give one known id, 1, so the stream 1, 2, 2, 3, 3 leaves 2 and 3 for a
    // single batch.
    transport.on(url("/t/4.json"), Reply::json(topic));
    transport.on(url(batchPath(4, 2, 4)), Reply::json(batchAnswer({2, 3})));
    EXPECT_TRUE(saveTopic(4));
    // savedPostIds writes -1 for a post without an integer id; the batch's posts come after those
    // of the first answer.
    EXPECT_EQ(savedPostIds(4), (std::vector<std::int64_t>{1, -1, -1, 2, 3}));
    EXPECT_EQ(store.entry(4)->posts, 5);

    // A post_stream that is not an object is replaced by one with an empty posts list, and the
    // topic is still saved.
    transport.on(url("/t/6.json"), Reply::json({{"title", "T"}, {"post_stream", "broken"}}));
    EXPECT_TRUE(saveTopic(6));
    EXPECT_EQ(store.topic(6)->at("post_stream"), (Json{{"posts", Json::array()}}));
}

// A spoiled posts list hides its good elements, so post 1 is asked for again; a spoiled stream
// leaves nothing to ask for; a spoiled batch adds nothing. The number 2.0 is accepted as id 2,
// while 2.5 spoils the stream.
TEST_F(SaverTest, ListsHoldingAnythingOfAnotherTypeCountAsEmpty) {
    // A list is read whole or not at all, never element by element.
    struct Case {
        std::string name;
        std::string postStream;                // of the topic's first answer
        std::optional<std::string> batchPosts; // the one batch answer's "posts"
        std::vector<std::string> requested;    // after the topic and categories
        std::vector<std::int64_t> saved;
    } cases[] = {
        {"posts holding a number",
         R"({"posts": [{"id": 1}, 17], "stream": [1, 2]})",
         R"([{"id": 1}, {"id": 2}])",
         {"/t/4/posts.json?post_ids[]=1&post_ids[]=2"},
         {1, 2}},
        {"stream holding a text id",
         R"({"posts": [{"id": 1}], "stream": [1, "2", 3]})",
         std::nullopt,
         {},
         {1}},
        {"stream holding null",
         R"({"posts": [{"id": 1}], "stream": [1, 2, null]})",
         std::nullopt,
         {},
         {1}},
        {"stream holding a fraction",
         R"({"posts": [{"id": 1}], "stream": [1, 2, 2.5]})",
         std::nullopt,
         {},
         {1}},
        {"stream of whole numbers written with a point",
         R"({"posts": [{"id": 1}], "stream": [1, 2.0]})",
         R"([{"id": 2}])",
         {"/t/4/posts.json?post_ids[]=2"},
         {1, 2}},
        {"batch posts holding a text",
         R"({"posts": [{"id": 1}], "stream": [1, 2, 3]})",
         R"([{"id": 2}, "x", {"id": 3}])",
         {"/t/4/posts.json?post_ids[]=2&post_ids[]=3"},
         {1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        transport.sent.clear();
        transport.on(url("/t/4.json"),
                     Reply::json({{"title", "T"}, {"post_stream", Json::parse(c.postStream)}}));
        if (c.batchPosts) {
            transport.on(url(c.requested.at(0)),
                         Reply::json({{"post_stream", {{"posts", Json::parse(*c.batchPosts)}}}}));
        }
        EXPECT_TRUE(saveTopic(4, true));
        auto sent = paths();
        // Categories load once per saver, so /site.json shows up in the first case alone. With it
        // gone, the first path is the topic itself and the rest are batches.
        std::erase(sent, "/site.json");
        sent.erase(sent.begin());
        EXPECT_EQ(sent, c.requested);
        EXPECT_EQ(savedPostIds(4), c.saved);
        EXPECT_EQ(store.entry(4)->posts, std::int64_t(c.saved.size()));
    }
}

// Nine batches cover 180 of the 20000 ids. An empty posts list is a valid answer and does not stop
// the fetching, unlike the broken answers in AFailingBatchStillSavesWhatWasGathered.
TEST_F(SaverTest, AnEnormousStreamCostsAtMostNineBatches) {
    Json topic = topicJson(7, 0, 0);
    auto& stream = topic["post_stream"]["stream"];
    for (int i = 1; i <= 20000; ++i)
        stream.push_back(i);
    transport.on(url("/t/7.json"), Reply::json(topic));
    // Every batch answers with nothing: the topic is still saved, after nine tries.
    transport.next(Reply::json({{"post_stream", {{"posts", Json::array()}}}}));
    for (int i = 0; i < 8; ++i)
        transport.next(Reply::json({{"post_stream", {{"posts", Json::array()}}}}));
    EXPECT_TRUE(saveTopic(7));
    EXPECT_EQ(transport.sent.size(), 11u);
    EXPECT_EQ(store.entry(7)->posts, 0);
}

} // namespace
} // namespace tolvane
