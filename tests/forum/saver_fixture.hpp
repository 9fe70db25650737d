/*
 * Sets up a loop, fake transport, store and saver with the categories answer already scripted, and
 * builds the forum's JSON answers and request paths. A test scripts replies under url(), runs a
 * save to its end with saveTopic or saveLatest, then reads the store through savedPostIds and the
 * requests through paths. Ranges given as from and to leave out to, so range and batchPath with
 * the same bounds name the same posts.
 */
#pragma once
#include "core/config.hpp"
#include "forum/run_task.hpp"
#include "saver_world.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tolvane::testing {

// The topic saver with the forum's categories in place, and the topics,
// posts and requests its tests script and read.
class SaverTest : public ::testing::Test, protected SaverWorld {
protected:
    using Reply = RecordingTransport::Reply;

    static std::string url(const std::string& path) { return Config::forum() + path; }

    static Json post(std::int64_t id) {
        return Json{{"id", id}, {"cooked", "<p>post " + std::to_string(id) + "</p>"}};
    }

    // A topic whose first answer holds posts [1, have] of a stream [1, total].
    static Json topicJson(std::int64_t id, int have, int total) {
        // Ids above have are in the stream but not in posts, which is what makes the saver fetch
        // batches: topicJson(5, 20, 250) leaves 21 to 250 missing.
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

    static Json batchAnswer(const std::vector<std::int64_t>& ids) {
        Json posts = Json::array();
        for (auto id : ids)
            posts.push_back(post(id));
        return Json{{"post_stream", {{"posts", posts}}}};
    }

    static std::string batchPath(std::int64_t topic, std::int64_t from, std::int64_t to) {
        std::string query;
        for (auto i = from; i < to; ++i)
            query += (query.empty() ? "" : "&") + std::string("post_ids[]=") + std::to_string(i);
        return "/t/" + std::to_string(topic) + "/posts.json?" + query;
    }

    static std::vector<std::int64_t> range(std::int64_t from, std::int64_t to) {
        std::vector<std::int64_t> out;
        for (auto i = from; i < to; ++i)
            out.push_back(i);
        return out;
    }

    // Two of the four categories are usable, 4 and 7; the second has a text id and the third has
    // no name.
    inline static const Json site = {{"categories",
                                      {{{"id", 4}, {"name", "Grammar"}},
                                       {{"id", "5"}, {"name", "ids as text are skipped"}},
                                       {{"id", 6}},
                                       {{"id", 7}, {"name", "Listening"}}}}};

    SaverTest() { transport.on(url("/site.json"), Reply::json(site)); }

    // False means a failed save or, without force, a topic that is still fresh.
    bool saveTopic(std::int64_t id, bool force = false) {
        return testing::result(loop, saver.saveTopic(id, force));
    }
    int saveLatest() { return testing::result(loop, saver.saveLatest()); }

    // The stream ids of the saved posts, in order.
    std::vector<std::int64_t> savedPostIds(std::int64_t id) {
        std::vector<std::int64_t> ids;
        // A topic that is not stored gives an empty list, the same as one stored without posts.
        auto topic = store.topic(id);
        if (!topic)
            return ids;
        for (const auto& p : topic->at("post_stream").at("posts"))
            ids.push_back(json::integer(p, "id").value_or(-1));
        return ids;
    }
    std::vector<std::string> paths() {
        std::vector<std::string> out;
        // Cuts the forum's address off by its length, so each URL has to begin with it.
        for (auto& u : transport.urls())
            out.push_back(u.substr(Config::forum().size()));
        return out;
    }

    std::filesystem::path root = folder.path;
};

} // namespace tolvane::testing
