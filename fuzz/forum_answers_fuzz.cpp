// Feeds the forum's answers that the app reads outside the topic saver's
// merge. The first byte of an input picks the answer; the rest is its body:
//   0: "/latest.json", read by a pass of the topic saver
//   1: "/site.json", the category names the saver files topics under
//   2: "/session/current.json", the signed-in member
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

struct World : SiteWorld {
    Saver saver{forum, store, loop};

    World() { store.wipe(); }
};

void latest(std::string_view body) {
    World w;
    w.transport.on(Config::forum() + "/latest.json",
                   RecordingTransport::Reply::ok(200, std::string(body)));
    w.transport.on(Config::forum() + "/site.json", RecordingTransport::Reply::json(Json::object()));
    // Every topic there is answers, with one post.
    const Json topic = Json::parse(R"({"post_stream": {"posts": [{"id": 1}], "stream": [1]}})");
    for (int i = 0; i < Config::prefetchTopics; ++i)
        w.transport.next(RecordingTransport::Reply::json(topic));
    const auto saved = runOnLoop(w.loop, w.saver.saveLatest());
    if (!saved.finished || saved.threw || w.saver.running())
        fail("a pass threw, never ended or stays running");
    // The newest topics are asked for at most once each, no more of them than
    // a pass takes, and each one that was saved is indexed.
    std::set<std::string> asked;
    for (const auto& sent : w.transport.sent) {
        const auto& url = sent.request.url;
        if (url.starts_with(Config::forum() + "/t/") && !asked.insert(url).second)
            fail("a topic asked for twice in one pass");
    }
    if (asked.size() > std::size_t(Config::prefetchTopics) || *saved.value < 0 ||
        std::size_t(*saved.value) > asked.size() ||
        w.store.entries().size() != std::size_t(*saved.value))
        fail("a pass that asks for or counts more topics than it may");
}

void site(std::string_view body) {
    World w;
    w.transport.on(Config::forum() + "/site.json",
                   RecordingTransport::Reply::ok(200, std::string(body)));
    const auto loaded = runOnLoop(w.loop, w.saver.loadGroups());
    if (!loaded.finished || loaded.threw)
        fail("loading the categories threw or never ended");
    // A list that gave names is not asked for again.
    const auto groups = w.saver.groups();
    runOnLoop(w.loop, w.saver.loadGroups());
    if (!groups.empty() && w.transport.sent.size() != 1)
        fail("categories asked for again after they were read");
    if (w.saver.groups() != groups)
        fail("categories changed by a second reading");
}

void currentUser(std::string_view body) {
    World w;
    w.transport.on(Config::forum() + "/session/current.json",
                   RecordingTransport::Reply::ok(200, std::string(body)));
    const auto user = runOnLoop(w.loop, w.forum.currentUser());
    if (!user.finished || user.threw)
        fail("reading the member threw or never ended");
    if (*user.value) {
        // The member's name and count come from the answer's current_user.
        const auto answer = json::parseObject(body);
        const Json* current = answer ? json::object(*answer, "current_user") : nullptr;
        if (!current || json::string(*current, "username") != (*user.value)->username)
            fail("a member that the answer does not name");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const auto body = text(data + 1, size - 1);
    switch (data[0] % 3) {
    case 0:
        latest(body);
        break;
    case 1:
        site(body);
        break;
    default:
        currentUser(body);
        break;
    }
    return 0;
}
