// Feeds a topic's JSON, the forum's category list and the answers for the
// posts the topic's first answer left out to the topic saver, which merges
// them into the one JSON it stores. The pieces of an input (see fuzz_input.hpp)
// are: the topic, "/site.json", then each answer of "posts.json" in turn.
#include "core/config.hpp"
#include "fakes/fake_cookie_source.hpp"
#include "fakes/memory_secret_store.hpp"
#include "fakes/recording_transport.hpp"
#include "fakes/temp_folder.hpp"
#include "fakes/test_loop.hpp"
#include "forum/forum.hpp"
#include "forum/saver.hpp"
#include "fuzz_input.hpp"
#include "run_on_loop.hpp"
#include "site_world.hpp"
#include "storage/secrets.hpp"
#include "storage/store.hpp"

#include <set>

using namespace tolvane;
using namespace tolvane::fuzzing;
using testing::RecordingTransport;

namespace {

constexpr std::int64_t topicId = 1234;

// The post ids that a "posts.json" address asks for.
std::vector<std::string> askedIds(std::string_view url) {
    std::vector<std::string> ids;
    constexpr std::string_view key = "post_ids[]=";
    for (auto at = url.find(key); at != std::string_view::npos; at = url.find(key, at)) {
        at += key.size();
        ids.emplace_back(url.substr(at, url.find('&', at) - at));
    }
    return ids;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    SiteWorld world;
    auto& [loop, store, transport, cookies, forum] = world;
    store.wipe();
    Saver saver{forum, store, loop};

    const auto input = pieces(text(data, size));
    const std::string topicUrl = Config::forum() + "/t/" + std::to_string(topicId) + ".json";
    transport.on(topicUrl, RecordingTransport::Reply::ok(200, std::string(input[0])));
    if (input.size() > 1)
        transport.on(Config::forum() + "/site.json",
                     RecordingTransport::Reply::ok(200, std::string(input[1])));
    for (std::size_t i = 2; i < input.size(); ++i)
        transport.next(RecordingTransport::Reply::ok(200, std::string(input[i])));

    const auto saved = runOnLoop(loop, saver.saveTopic(topicId, true));
    if (!saved.finished || saved.threw)
        fail("saving a topic threw or never ended");

    // The posts are asked for in batches, each post once, none of those the
    // topic brought along, and no more than the saver's limit.
    std::set<std::string> asked;
    std::size_t batches = 0;
    for (const auto& sent : transport.sent) {
        if (sent.request.url.find("/posts.json?") == std::string::npos)
            continue;
        ++batches;
        const auto ids = askedIds(sent.request.url);
        if (ids.empty() || ids.size() > Saver::batchSize)
            fail("a batch of posts too large or empty");
        for (const auto& id : ids) {
            if (!asked.insert(id).second)
                fail("a post asked for twice");
        }
    }
    // The first batch without an answer ends the asking.
    const std::size_t answers = input.size() > 2 ? input.size() - 2 : 0;
    if (asked.size() > Saver::maxMissingPosts || batches > answers + 1)
        fail("more posts asked for than the saver's limit, or after a batch failed");

    if (!*saved.value) {
        if (store.entry(topicId))
            fail("a topic indexed although it was not saved");
        return 0;
    }
    // What was saved reads back: the topic's JSON object with its posts, and
    // an index entry that counts them.
    const auto topic = store.topic(topicId);
    const auto entry = store.entry(topicId);
    if (!topic || !entry)
        fail("a saved topic that does not read back");
    const Json* stream = json::object(*topic, "post_stream");
    const Json* posts = stream ? json::array(*stream, "posts") : nullptr;
    if (!posts || entry->posts != std::int64_t(posts->size()))
        fail("a saved topic whose posts are not those counted");
    for (const auto& post : *posts) {
        if (!post.is_object())
            fail("a saved post that is not an object");
    }
    return 0;
}
