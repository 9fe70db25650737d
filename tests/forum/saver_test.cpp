/*
 * Checks what the topic saver fetches, stores and reports, both for one topic and for a pass over
 * the latest ones. Builder functions make the forum's answers, a test scripts them on the fake
 * transport by URL, and testing::result drives the save to its end in virtual time. The outcome is
 * then read from the store, the files under root and the log of sent requests. Cases run in a loop
 * share one saver, store and log, so a topic saved by one case is fresh in the next unless the
 * save is forced.
 */
#include "core/config.hpp"
#include "forum/run_task.hpp"
#include "saver_world.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace tolvane {
namespace {

using testing::RecordingTransport;
using Reply = RecordingTransport::Reply;

std::string url(const std::string& path) {
    return Config::forum() + path;
}

Json post(std::int64_t id) {
    return Json{{"id", id}, {"cooked", "<p>post " + std::to_string(id) + "</p>"}};
}

// A topic whose first answer holds posts [1, have] of a stream [1, total].
Json topicJson(std::int64_t id, int have, int total) {
    // Ids above have are in the stream but not in posts, and these are what the saver fetches in
    // batches. Category 4 is Grammar in site, and fancy_title is the title the saver prefers.
    Json posts = Json::array(), stream = Json::array();
    for (int i = 1; i <= total; ++i) {
        stream.push_back(i);
        if (i <= have)
            posts.push_back(post(i));
    }
    return Json{{"id", id},
                {"title", "Plain title"},
                {"fancy_title", "Fancy &amp; title"},
                {"category_id", 4},
                {"post_stream", {{"posts", posts}, {"stream", stream}, {"gaps", nullptr}}}};
}

Json batchAnswer(const std::vector<std::int64_t>& ids) {
    Json posts = Json::array();
    for (auto id : ids)
        posts.push_back(post(id));
    return Json{{"post_stream", {{"posts", posts}}}};
}

// The id to is left out: batchPath(5, 21, 26) asks for 21 to 25, the same ids that range(21, 26)
// gives.
std::string batchPath(std::int64_t topic, std::int64_t from, std::int64_t to) {
    std::string query;
    for (auto i = from; i < to; ++i)
        query += (query.empty() ? "" : "&") + std::string("post_ids[]=") + std::to_string(i);
    return "/t/" + std::to_string(topic) + "/posts.json?" + query;
}

std::vector<std::int64_t> range(std::int64_t from, std::int64_t to) {
    std::vector<std::int64_t> out;
    for (auto i = from; i < to; ++i)
        out.push_back(i);
    return out;
}

// Ids 4 and 7 are the ones that reach groups(); the other two entries have a text id or no name.
const Json site = {{"categories",
                    {{{"id", 4}, {"name", "Grammar"}},
                     {{"id", "5"}, {"name", "ids as text are skipped"}},
                     {{"id", 6}},
                     {{"id", 7}, {"name", "Listening"}}}}};

// Within tolvane, testing:: is the project's own namespace, so the gtest base class is written
// with a leading ::.
class SaverTest : public ::testing::Test, protected testing::SaverWorld {
protected:
    // Stands for the whole test; a test that needs other categories scripts the same URL again or
    // puts a once() reply in front.
    SaverTest() { transport.on(url("/site.json"), Reply::json(site)); }

    // Returns false both for a failed save and, without force, for a topic that is still fresh;
    // the request log tells the two apart.
    bool saveTopic(std::int64_t id, bool force = false) {
        return testing::result(loop, saver.saveTopic(id, force));
    }
    int saveLatest() { return testing::result(loop, saver.saveLatest()); }

    // The stream ids of the saved posts, in order.
    std::vector<std::int64_t> savedPostIds(std::int64_t id) {
        std::vector<std::int64_t> ids;
        auto topic = store.topic(id);
        if (!topic)
            return ids;
        // -1 marks a post whose id is missing or not an integer.
        for (const auto& p : topic->at("post_stream").at("posts"))
            ids.push_back(json::integer(p, "id").value_or(-1));
        return ids;
    }
    std::vector<std::string> paths() {
        std::vector<std::string> out;
        // Cuts off the forum's address by its length, so each URL has to begin with it.
        for (auto& u : transport.urls())
            out.push_back(u.substr(Config::forum().size()));
        return out;
    }

    std::filesystem::path root = folder.path;
};

// --- saveTopic ---------------------------------------------------------------

TEST_F(SaverTest, CompleteTopicNeedsOneRequestAndIsStoredAsItCame) {
    const Json topic = topicJson(9, 3, 3);
    transport.on(url("/t/9.json"), Reply::json(topic));

    EXPECT_TRUE(saveTopic(9));
    // Nothing in the stream is missing, so no batch follows; the categories are requested after
    // the topic.
    EXPECT_EQ(paths(), (std::vector<std::string>{"/t/9.json", "/site.json"}));
    EXPECT_EQ(store.topic(9), topic);
    auto entry = store.entry(9);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->title, "Fancy &amp; title");
    EXPECT_EQ(entry->posts, 3);
    EXPECT_EQ(entry->group, "Grammar");
    // Holds because the replies arrive without delay, so the virtual clock has not moved since the
    // save.
    EXPECT_EQ(entry->savedAt, loop.now());
    EXPECT_EQ(saver.groups(),
              (std::map<std::int64_t, std::string>{{4, "Grammar"}, {7, "Listening"}}));
}

TEST_F(SaverTest, ATopicFetchedAcrossASignOutWipeIsNotStored) {
    // The store is wiped (sign-out) while the topic is on its way: neither the
    // topic nor an index may appear in the emptied store afterwards.
    transport.on(url("/t/9.json"), Reply::json(topicJson(9, 3, 3)).after(5));
    // The wipe comes at 1 s and the topic's answer at 5 s, so a good answer arrives for a store
    // that was emptied in between.
    loop.postAfter(std::chrono::seconds(1), [&] { store.wipe(); });
    EXPECT_FALSE(saveTopic(9));
    EXPECT_TRUE(store.entries().empty());
    EXPECT_FALSE(std::filesystem::exists(root / "offline" / Store::topicName(9)));
    EXPECT_FALSE(std::filesystem::exists(root / "offline" / "index"));
}

TEST_F(SaverTest, MissingPostsComeInBatchesOfTwentyUpToOneHundredEighty) {
    // Ids 21 to 250 are missing, 230 in all, but nine batches of 20 stop at id 200. In the log the
    // topic is at index 0, the categories at 1 and the batches at 2 to 10.
    transport.on(url("/t/5.json"), Reply::json(topicJson(5, 20, 250)));
    for (int k = 0; k < 9; ++k) {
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
    transport.on(url("/t/5.json"), Reply::json(topicJson(5, 0, 25)));
    transport.on(url(batchPath(5, 1, 21)), Reply::json(batchAnswer(range(1, 21))));
    transport.on(url(batchPath(5, 21, 26)), Reply::json(batchAnswer(range(21, 26))));
    EXPECT_TRUE(saveTopic(5));
    // The batch paths are spelled out, which tests the query format without relying on batchPath.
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

TEST_F(SaverTest, AFailingBatchStillSavesWhatWasGathered) {
    // Each case breaks the answer for ids 21 to 40, the second of three batches. The first case
    // has the posts outside post_stream; the last sends a body that is not JSON under a good
    // status.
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
        // Needs force from the second case on, since topic 5 is then stored and fresh.
        EXPECT_TRUE(saveTopic(5, true));
        EXPECT_EQ(transport.count(url(batchPath(5, 41, 61))), 0u) << "fetching stops";
        EXPECT_EQ(savedPostIds(5), range(1, 21));
        EXPECT_EQ(store.entry(5)->posts, 20);
        // A topic cut short counts as fresh, so its other 40 posts wait until it is stale or a
        // save is forced.
        EXPECT_TRUE(store.isFresh(5));
    }
}

// The title is fancy_title if that is text, then title, then "Topic" and the id. The group needs a
// numeric category_id found among the loaded categories: 4.0 finds Grammar, while 99 and the text
// "4" leave the group unset.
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
        topic["post_stream"] = {{"posts", Json::array()}, {"stream", Json::array()}};
        transport.on(url("/t/12.json"), Reply::json(topic));
        EXPECT_TRUE(saveTopic(12, true));
        auto entry = store.entry(12);
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->title, c.title);
        EXPECT_EQ(entry->group, c.group);
    }
    // The log is not cleared between the cases, so this counts the requests of all four.
    EXPECT_EQ(transport.count(url("/site.json")), 1u) << "categories load once";
}

TEST_F(SaverTest, CategoriesAreTriedAgainUntilTheyLoad) {
    // The first save uses up the 502, and the second gets the categories scripted in the
    // constructor. Missing categories do not fail a save; the topic is stored without a group.
    transport.once(url("/site.json"), Reply::ok(502, "<html>"));
    transport.on(url("/t/1.json"), Reply::json(topicJson(1, 1, 1)));
    transport.on(url("/t/2.json"), Reply::json(topicJson(2, 1, 1)));
    EXPECT_TRUE(saveTopic(1));
    EXPECT_EQ(store.entry(1)->group, std::nullopt);
    EXPECT_TRUE(saveTopic(2));
    EXPECT_EQ(store.entry(2)->group, "Grammar");
    EXPECT_EQ(transport.count(url("/site.json")), 2u);
}

TEST_F(SaverTest, FreshTopicsCostNothingUnlessForced) {
    transport.on(url("/t/3.json"), Reply::json(topicJson(3, 1, 1)));
    ASSERT_TRUE(saveTopic(3));
    transport.sent.clear();

    // A topic stays fresh for less than 21600 s, six hours, so at 21599 s it is still skipped. The
    // forced save stores it anew, and the next shift counts from there and reaches the limit
    // exactly, where the topic is stale.
    loop.shiftWallClock(21599);
    EXPECT_FALSE(saveTopic(3));
    EXPECT_TRUE(transport.sent.empty());
    EXPECT_TRUE(saveTopic(3, true));
    EXPECT_EQ(transport.count(url("/t/3.json")), 1u);

    loop.shiftWallClock(21600);
    EXPECT_TRUE(saveTopic(3));
}

TEST_F(SaverTest, ATopicThatCannotBeFetchedStoresNothing) {
    // A lost connection, an error status, a body that is not JSON and JSON that is not an object
    // all fail the save.
    for (auto reply : {Reply::fail(), Reply::ok(404, R"({"errors":[]})"), Reply::ok(200, "<html>"),
                       Reply::ok(200, "[1]")}) {
        transport.on(url("/t/8.json"), reply);
        EXPECT_FALSE(saveTopic(8, true));
    }
    EXPECT_FALSE(store.entry(8));
    // The categories are requested after a topic has been read, so these failures cost one request
    // each.
    EXPECT_EQ(transport.count(url("/site.json")), 0u);
}

TEST_F(SaverTest, MalformedPostStreamsAreReadLeniently) {
    // Posts without an integer id are kept but do not count as present; an id
    // the stream repeats is asked for once.
    Json topic = {
        {"title", "T"},
        {"post_stream",
         {{"posts", {post(1), {{"id", "2"}, {"cooked", "text id"}}, {{"cooked", "no id"}}}},
          {"stream", {1, 2, 2, 3, 3}}}}};
    // Post 1 is present, and ids 2 and 3 are missing, each listed twice in the stream, so one
    // batch asks for both.
    transport.on(url("/t/4.json"), Reply::json(topic));
    transport.on(url(batchPath(4, 2, 4)), Reply::json(batchAnswer({2, 3})));
    EXPECT_TRUE(saveTopic(4));
    EXPECT_EQ(savedPostIds(4), (std::vector<std::int64_t>{1, -1, -1, 2, 3}));
    EXPECT_EQ(store.entry(4)->posts, 5);

    // The text in post_stream is replaced by an object with an empty posts list; without a stream
    // there is nothing to fetch in batches.
    transport.on(url("/t/6.json"), Reply::json({{"title", "T"}, {"post_stream", "broken"}}));
    EXPECT_TRUE(saveTopic(6));
    EXPECT_EQ(store.topic(6)->at("post_stream"), (Json{{"posts", Json::array()}}));
}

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
        // Forced, since each case after the first finds topic 4 already stored and fresh.
        EXPECT_TRUE(saveTopic(4, true));
        auto sent = paths();
        // The categories load in the first case and are not requested again, so their path is
        // removed wherever it appears. The topic's own path then comes first and is dropped next.
        std::erase(sent, "/site.json");
        sent.erase(sent.begin());
        EXPECT_EQ(sent, c.requested);
        EXPECT_EQ(savedPostIds(4), c.saved);
        EXPECT_EQ(store.entry(4)->posts, std::int64_t(c.saved.size()));
    }
}

TEST_F(SaverTest, CategoriesHoldingANonObjectCountAsNone) {
    // Replaces the constructor's answer. The bare 4 voids the whole list, so the valid Grammar
    // entry is lost too and topic 1 gets no group.
    transport.on(url("/site.json"),
                 Reply::json(Json::parse(R"({"categories": [{"id": 4, "name": "Grammar"}, 4]})")));
    transport.on(url("/t/1.json"), Reply::json(topicJson(1, 1, 1)));
    EXPECT_TRUE(saveTopic(1));
    EXPECT_EQ(store.entry(1)->group, std::nullopt);
    EXPECT_TRUE(saver.groups().empty());
}

// An empty posts list is a valid batch answer, so fetching goes on to the limit: nine batches ask
// for 180 of the 20000 ids. With the topic and the categories that makes 11 requests.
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

// --- saveLatest --------------------------------------------------------------

Json latestList(const std::vector<Json>& ids) {
    // Taking the ids as Json lets a list hold text and null ids beside the integers.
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
    // The list becomes 101, "102", null, 102, 103 and so on, which puts 118 in twentieth place.
    // The limit counts places before anything is skipped, so the two bad entries and the fresh 104
    // are not made up for by later topics.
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
    // With replies that take no virtual time, the gap between requests is the pause itself.
    // Skipped entries add none: 101 to 102 and 103 to 105 are 0.4 s apart as well.
    for (std::size_t i = 1; i < times.size(); ++i)
        EXPECT_NEAR(times[i] - times[i - 1], 0.4, 1e-6)
            << "between topic " << i - 1 << " and " << i;
    EXPECT_EQ(transport.count(url("/t/119.json")), 0u);
}

TEST_F(SaverTest, PassEndsAtTheFirstTopicThatFails) {
    transport.on(url("/latest.json"), Reply::json(latestList({1, 2, 3, 4})));
    transport.on(url("/t/1.json"), Reply::json(topicJson(1, 1, 1)));
    transport.on(url("/t/2.json"), Reply::json(topicJson(2, 1, 1)));
    transport.on(url("/t/3.json"), Reply::ok(500, "<html>"));
    transport.on(url("/t/4.json"), Reply::json(topicJson(4, 1, 1)));
    // Topic 4 has a good answer scripted, so its zero requests show that the pass stopped at 3.
    // What was saved before the failure is kept and counted.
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
    // The wipe at 100 ms falls within the 0.4 s between the first two topics. The result still
    // counts topic 1, saved before the wipe, while the store stays empty and no index is written
    // after it.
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
        // A pass that ends early still has to clear running(); otherwise the next turn of the loop
        // would return 0 without asking for the list, and five requests would not be reached.
        EXPECT_EQ(saveLatest(), 0);
        EXPECT_FALSE(saver.running());
    }
    EXPECT_EQ(transport.sent.size(), 5u) << "the list only, no topic";
}

TEST_F(SaverTest, SecondPassWhileTheFirstWaitsDoesNothing) {
    transport.on(url("/latest.json"), Reply::json(latestList({1, 2})).after(5));
    transport.on(url("/t/1.json"), Reply::json(topicJson(1, 1, 1)));
    transport.on(url("/t/2.json"), Reply::json(topicJson(2, 1, 1)));

    // The pass is started but not finished: runUntilIdle leaves it waiting for the list, whose
    // answer takes 5 s. A second pass in that state returns 0 at once and sends nothing.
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
    // Moves on to 1 s, while the list is still due at 5 s, so topic 9 is saved in the middle of
    // the pass.
    loop.advance(1);
    EXPECT_TRUE(opened->done && opened->get());

    // Long enough for the rest of the list's delay and the 0.4 s pause between topics 1 and 2.
    loop.advance(10);
    ASSERT_TRUE(first->done);
    EXPECT_EQ(first->get(), 2);
    EXPECT_FALSE(saver.running());
    // This pass does ask for the list, the second such request, and then finds nothing to fetch.
    EXPECT_EQ(saveLatest(), 0) << "both are fresh now";
    EXPECT_EQ(transport.count(url("/latest.json")), 2u);
}

} // namespace
} // namespace tolvane
