#include "forum/saver.hpp"

#include "core/config.hpp"
#include "support/log.hpp"

#include <algorithm>
#include <unordered_set>
#include <vector>

namespace tolvane {

namespace {

// A stream of post ids: integers only, or none at all.
const Json* integersOnly(const Json* list) {
    if (!list)
        return nullptr;
    for (const auto& element : *list)
        if (!json::asInteger(element))
            return nullptr;
    return list;
}

std::string topicTitle(const Json& topic, std::int64_t id) {
    if (auto fancy = json::string(topic, "fancy_title"))
        return *fancy;
    if (auto title = json::string(topic, "title"))
        return *title;
    return "Topic " + std::to_string(id);
}

// The stream ids missing from the posts, in stream order, at most `limit`.
// A malformed stream that repeats an id asks for it once.
std::vector<std::int64_t> missingIds(const Json* stream, const Json& posts, std::size_t limit) {
    std::unordered_set<std::int64_t> seen;
    for (const auto& post : posts)
        if (auto id = json::integer(post, "id"))
            seen.insert(*id);
    std::vector<std::int64_t> missing;
    if (!stream)
        return missing;
    for (const auto& element : *stream) {
        if (missing.size() >= limit)
            break;
        auto id = json::asInteger(element);
        if (id && seen.insert(*id).second)
            missing.push_back(*id);
    }
    return missing;
}

std::string batchQuery(const std::vector<std::int64_t>& ids, std::size_t from, std::size_t to) {
    std::string query;
    for (std::size_t i = from; i < to; ++i) {
        if (!query.empty())
            query += "&";
        query += "post_ids[]=" + std::to_string(ids[i]);
    }
    return query;
}

// Strict serialisation; absent when some text cannot be written as JSON.
std::optional<std::string> serialised(const Json& value) {
    try {
        return value.dump();
    } catch (const Json::exception&) {
        return std::nullopt;
    }
}

} // namespace

Task<void> Saver::loadGroups() {
    if (!groups_.empty())
        co_return;
    Json site;
    try {
        site = co_await forum_.json("/site.json");
    } catch (...) {
        co_return; // the next topic tries again
    }
    if (const Json* categories = json::arrayOfObjects(site, "categories")) {
        for (const auto& category : *categories) {
            auto id = json::integer(category, "id");
            auto name = json::string(category, "name");
            if (id && name)
                groups_[*id] = std::move(*name);
        }
    }
}

Task<bool> Saver::saveTopic(std::int64_t id, bool force) {
    // A store that cannot write (keychain locked) is not worth a request.
    if (!store_.available() || (!force && store_.isFresh(id)))
        co_return false;
    // A sign-out while the topic is on its way empties the store; what was
    // fetched for the member before it must not land in it afterwards.
    const auto wipes = store_.wipes();

    const std::string topicPath = "/t/" + std::to_string(id);
    Json topic;
    try {
        topic = co_await forum_.json(topicPath + ".json");
    } catch (const std::exception& error) {
        Log::failure("save", "topic " + std::to_string(id) + " not saved: " + error.what());
        co_return false;
    } catch (...) {
        co_return false;
    }
    co_await loadGroups();

    const Json* stream = json::object(topic, "post_stream");
    Json postStream = stream ? *stream : Json::object();
    const Json* firstPosts = json::arrayOfObjects(postStream, "posts");
    Json posts = firstPosts ? *firstPosts : Json::array();
    const auto missing =
        missingIds(integersOnly(json::array(postStream, "stream")), posts, maxMissingPosts);

    for (std::size_t from = 0; from < missing.size(); from += batchSize) {
        const auto to = std::min(from + batchSize, missing.size());
        Json page;
        try {
            page = co_await forum_.json(topicPath + "/posts.json?" + batchQuery(missing, from, to));
        } catch (...) {
            break; // save what there is
        }
        const Json* pageStream = json::object(page, "post_stream");
        const Json* pagePosts = pageStream ? json::arrayOfObjects(*pageStream, "posts") : nullptr;
        if (!pagePosts)
            break;
        for (const auto& post : *pagePosts)
            posts.push_back(post);
    }

    std::optional<std::string> group;
    if (auto category = json::integer(topic, "category_id")) {
        if (auto found = groups_.find(*category); found != groups_.end())
            group = found->second;
    }
    const auto count = std::int64_t(posts.size());
    postStream["posts"] = std::move(posts);
    topic["post_stream"] = std::move(postStream);
    auto text = serialised(topic);
    if (!text) {
        Log::failure("save", "topic " + std::to_string(id) + " not saved: not writable as JSON");
        co_return false;
    }
    if (store_.wipes() != wipes)
        co_return false;
    co_return store_.save(id, topicTitle(topic, id), count, std::move(group), *text);
}

Task<int> Saver::saveLatest() {
    if (running_)
        co_return 0;
    running_ = true;
    int saved = 0;
    try {
        saved = co_await pass();
    } catch (...) {
        // Whatever went wrong, the next tick's pass must be able to start.
    }
    running_ = false;
    co_return saved;
}

Task<int> Saver::pass() {
    // A pass begun for the member ends at a sign-out's wipe: the topics after
    // it would fill the emptied store again.
    const auto wipes = store_.wipes();
    Json latest;
    try {
        latest = co_await forum_.json("/latest.json");
    } catch (...) {
        co_return 0;
    }
    const Json* list = json::object(latest, "topic_list");
    const Json* topics = list ? json::arrayOfObjects(*list, "topics") : nullptr;
    if (!topics)
        co_return 0;

    // The ids of the newest topics; a topic without one is passed over.
    std::vector<std::optional<std::int64_t>> newest;
    for (const auto& topic : *topics) {
        if (newest.size() == std::size_t(Config::prefetchTopics))
            break;
        newest.push_back(json::integer(topic, "id"));
    }

    int saved = 0;
    for (std::size_t i = 0; i < newest.size(); ++i) {
        const auto id = newest[i];
        if (store_.wipes() != wipes)
            co_return saved;
        if (!id || store_.isFresh(*id))
            continue;
        if (!co_await saveTopic(*id, true))
            co_return saved; // the first topic that cannot be fetched ends the pass
        ++saved;
        if (i + 1 < newest.size())
            co_await sleepFor(loop_, seconds(topicPause));
    }
    co_return saved;
}

} // namespace tolvane
