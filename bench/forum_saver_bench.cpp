// Saving a topic runs on the window's one thread between network waits: the
// JSON of the topic and of its batches is parsed, merged, written again and
// encrypted into the store. A long topic must stay far below a frame's worth
// of work per step, and building the Cookie header runs before every request.
#include "core/config.hpp"
#include "fakes/fake_cookie_source.hpp"
#include "fakes/memory_secret_store.hpp"
#include "fakes/recording_transport.hpp"
#include "fakes/temp_folder.hpp"
#include "fakes/test_loop.hpp"
#include "forum/forum.hpp"
#include "forum/saver.hpp"
#include "storage/store.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using testing::RecordingTransport;

Json forumPost(std::int64_t id) {
    return Json{{"id", id},
                {"username", "member" + std::to_string(id % 37)},
                {"created_at", "2026-03-01T10:00:00.000Z"},
                {"cooked", "<p>" + std::string(600, 'x') + " post " + std::to_string(id) + "</p>"},
                {"post_number", id},
                {"reply_count", 0}};
}

// A topic of 250 posts whose first answer holds 20, and the nine batches that
// bring 180 more.
void scriptLongTopic(RecordingTransport& transport, std::int64_t topic) {
    Json posts = Json::array(), stream = Json::array();
    for (int i = 1; i <= 250; ++i) {
        stream.push_back(i);
        if (i <= 20)
            posts.push_back(forumPost(i));
    }
    const std::string base = Config::forum() + "/t/" + std::to_string(topic);
    transport.on(base + ".json", RecordingTransport::Reply::json(
                                     {{"id", topic},
                                      {"fancy_title", "A long topic"},
                                      {"category_id", 1},
                                      {"post_stream", {{"posts", posts}, {"stream", stream}}}}));
    for (int k = 0; k < 9; ++k) {
        std::string query;
        Json batch = Json::array();
        for (int id = 21 + 20 * k; id < 41 + 20 * k; ++id) {
            if (!query.empty())
                query += '&';
            query += "post_ids[]=";
            query += std::to_string(id);
            batch.push_back(forumPost(id));
        }
        transport.on(base + "/posts.json?" + query,
                     RecordingTransport::Reply::json({{"post_stream", {{"posts", batch}}}}));
    }
}

void BM_ForumSaveLongTopic(benchmark::State& state) {
    testing::TempFolder root;
    {
        testing::TestLoop loop;
        testing::MemorySecretStore keychain;
        Secrets secrets{keychain};
        Store store{secrets, loop, root.path};
        RecordingTransport transport{loop};
        testing::FakeCookieSource cookies;
        cookies.cookies = {{"_t", std::string(200, 's'), "." + Config::siteHost()}};
        Forum forum{transport, cookies};
        Saver saver{forum, store, loop};
        transport.on(
            Config::forum() + "/site.json",
            RecordingTransport::Reply::json({{"categories", {{{"id", 1}, {"name", "General"}}}}}));
        scriptLongTopic(transport, 42);

        for (auto _ : state) {
            bool saved = false;
            auto run = [](Saver& s, bool& out) -> Task<void> {
                out = co_await s.saveTopic(42, true);
            };
            spawn(loop, run(saver, saved));
            loop.runUntilIdle();
            if (!saved)
                state.SkipWithError("topic not saved");
            transport.sent.clear();
        }
    }
}
BENCHMARK(BM_ForumSaveLongTopic)->Unit(benchmark::kMillisecond);

void BM_ForumCookieHeader(benchmark::State& state) {
    testing::TestLoop loop;
    RecordingTransport transport{loop};
    testing::FakeCookieSource cookies;
    // A browser-sized jar: many hosts, a few of them the site's.
    for (int i = 0; i < state.range(0); ++i) {
        const bool ours = i % 10 == 0;
        Cookie cookie{"c", std::string(40, 'v'), ours ? "." : "tracker"};
        cookie.name += std::to_string(i);
        if (ours) {
            cookie.domain += Config::siteHost();
        } else {
            cookie.domain += std::to_string(i);
            cookie.domain += ".example";
        }
        cookies.cookies.push_back(std::move(cookie));
    }
    Forum forum{transport, cookies};
    for (auto _ : state) {
        std::string header;
        auto run = [](Forum& f, std::string& out) -> Task<void> {
            out = co_await f.cookieHeader(Config::forumHost());
        };
        spawn(loop, run(forum, header));
        loop.runUntilIdle();
        benchmark::DoNotOptimize(header);
    }
}
BENCHMARK(BM_ForumCookieHeader)->Arg(100)->Arg(2000);

} // namespace
} // namespace tolvane
