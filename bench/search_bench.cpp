// Search of what is saved, over a full store: 200 topics of about 100 KB and
// two courses of 300 items. The index is built on the window's loop in idle
// slices, so what matters is the longest slice (one loop turn, under 16 ms)
// and the work in all (under 1.5 s); a topic saved again is re-indexed inside
// the store's call, and a query answers while the member waits.
#include "courses/course_store.hpp"
#include "fakes/memory_secret_store.hpp"
#include "fakes/temp_folder.hpp"
#include "fakes/test_loop.hpp"
#include "offline/offline_pages.hpp"
#include "search/search_index.hpp"
#include "storage/secrets.hpp"
#include "storage/store.hpp"
#include "support/encoding.hpp"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <deque>
#include <functional>
#include <random>

namespace tolvane {
namespace {

constexpr int topics = 200;
constexpr std::size_t topicSize = 100 * 1024;
constexpr int courseItems = 300;

// How a saved topic's 100 KB are made up: posts as the forum gives them, each
// with about 1.2 KB of the forum's own fields beside its text (what a saved
// topic holds), or posts of text alone (the most text 100 KB can hold).
enum class Shape { forumPosts = 0, textOnly = 1 };

// The app's loop as the window runs it, timed: each callback is one turn of
// the loop, and the longest turn is what the member would feel. Timers run
// at once; nothing here waits.
class TimedLoop final : public EventLoop {
public:
    ~TimedLoop() override { destroyDetached(); }
    void post(Callback fn) override { queue_.push_back(std::move(fn)); }
    TimerId postAfter(std::chrono::nanoseconds, Callback fn) override {
        queue_.push_back(std::move(fn));
        return ++timers_;
    }
    void cancel(TimerId) override {}
    std::chrono::nanoseconds monotonic() const override {
        return std::chrono::steady_clock::now().time_since_epoch();
    }
    Date now() const override { return testing::TestLoop::defaultStart + 3600.0; }

    struct Turns {
        std::size_t count = 0;
        double longestWallMs = 0, longestCpuMs = 0, cpuMs = 0;
    };
    Turns run(const std::function<void(const Turns&)>& after = {}) {
        Turns turns;
        while (!queue_.empty()) {
            auto fn = std::move(queue_.front());
            queue_.pop_front();
            const auto wall = std::chrono::steady_clock::now();
            const double cpu = cpuMs();
            fn();
            const double tookCpu = cpuMs() - cpu;
            const double tookWall =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall)
                    .count();
            ++turns.count;
            turns.cpuMs += tookCpu;
            turns.longestCpuMs = std::max(turns.longestCpuMs, tookCpu);
            turns.longestWallMs = std::max(turns.longestWallMs, tookWall);
            if (after)
                after(turns);
        }
        return turns;
    }
    // This thread's processor time: what the work took, whatever else the
    // shared machine ran meanwhile.
    static double cpuMs() {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
    }

private:
    std::deque<Callback> queue_;
    TimerId timers_ = 0;
};

// Words with the frequencies of a natural language (Zipf): a few in almost
// every post, most in a few.
class Words {
public:
    Words() : random_(7) {
        const char* syllables[] = {"ta",  "ro",  "mi", "sen", "vol", "ka", "dri",
                                   "lo",  "pe",  "nu", "gar", "sti", "be", "ol",
                                   "fen", "qua", "zi", "har", "tu",  "ck"};
        std::uniform_int_distribution<int> pick(0, 19), count(2, 4);
        while (words_.size() < 4000) {
            std::string word;
            for (int n = count(random_); n > 0; --n)
                word += syllables[pick(random_)];
            if (std::find(words_.begin(), words_.end(), word) == words_.end())
                words_.push_back(word);
        }
        std::vector<double> weights;
        for (std::size_t rank = 1; rank <= words_.size(); ++rank)
            weights.push_back(1.0 / double(rank));
        zipf_ = std::discrete_distribution<std::size_t>(weights.begin(), weights.end());
    }
    const std::string& next() { return words_[zipf_(random_)]; }
    const std::string& ranked(std::size_t rank) const { return words_[rank]; }
    std::mt19937& random() { return random_; }

    // About `size` bytes of HTML paragraphs of words, with markup and a link.
    std::string html(std::size_t size) {
        std::string out;
        while (out.size() < size) {
            out += "<p>";
            for (int i = 0; i < 40; ++i) {
                if (i == 7)
                    out += "<b>" + next() + "</b> ";
                else if (i == 21)
                    out += "<a href=\"/t/some-topic/123\">" + next() + "</a> ";
                else
                    out += next() + " ";
            }
            out += "&amp; more.</p>";
        }
        return out;
    }

private:
    std::mt19937 random_;
    std::vector<std::string> words_;
    std::discrete_distribution<std::size_t> zipf_;
};

struct FullStore {
    testing::TempFolder folder;
    testing::MemorySecretStore keychain;
    Secrets secrets{keychain};
    testing::TestLoop clock;
    Store store{secrets, clock, folder.path};
    Words words;
    std::string lastTopic;

    static Json post(int topic, int n, std::string cooked) {
        const std::string who = "member" + std::to_string(n % 40);
        Json post{{"id", topic * 1000 + n},
                  {"name", "Member " + std::to_string(n % 40)},
                  {"username", who},
                  {"post_number", n},
                  {"created_at", "2024-03-05T10:20:30.123Z"},
                  {"cooked", std::move(cooked)}};
        return post;
    }
    // The fields a forum sends with each post besides its text, about 1.2 KB.
    static void addForumFields(Json& post, int topic, int n) {
        const std::string who = post["username"];
        post.update(Json{
            {"avatar_template", "/user_avatar/forum.tolvane.example/" + who + "/{size}/4410_2.png"},
            {"post_type", 1},
            {"updated_at", "2024-03-05T10:24:02.882Z"},
            {"reply_count", n % 3},
            {"reply_to_post_number", n > 1 ? Json(n - 1) : Json()},
            {"quote_count", 0},
            {"incoming_link_count", n % 5},
            {"reads", 40 + n},
            {"readers_count", 39 + n},
            {"score", 12.4 + n},
            {"yours", false},
            {"topic_id", topic},
            {"topic_slug", "a-saved-topic-with-a-long-slug-" + std::to_string(topic)},
            {"display_username", post["name"]},
            {"primary_group_name", "pilots-2024"},
            {"flair_name", Json()},
            {"flair_url", Json()},
            {"flair_bg_color", Json()},
            {"flair_color", Json()},
            {"version", 1},
            {"can_edit", false},
            {"can_delete", false},
            {"can_recover", false},
            {"can_see_hidden_post", false},
            {"can_wiki", false},
            {"user_title", "Harbour pilot"},
            {"bookmarked", false},
            {"actions_summary", Json::array({{{"id", 2}, {"count", n % 4}, {"can_act", true}},
                                             {{"id", 3}, {"can_act", true}},
                                             {{"id", 4}, {"can_act", true}},
                                             {{"id", 8}, {"can_act", true}},
                                             {{"id", 6}, {"can_act", true}},
                                             {{"id", 7}, {"can_act", true}}})},
            {"moderator", false},
            {"admin", false},
            {"staff", false},
            {"user_id", 1000 + n % 40},
            {"hidden", false},
            {"trust_level", 2},
            {"deleted_at", Json()},
            {"user_deleted", false},
            {"edit_reason", Json()},
            {"can_view_edit_history", true},
            {"wiki", false},
            {"reviewable_id", Json()},
            {"reviewable_score_count", 0},
            {"reviewable_score_pending_count", 0},
            {"mentioned_users", Json::array()},
            {"user_custom_fields", {{"vessel", "MV Example"}, {"licence", "pilot class 2"}}},
            {"link_counts", Json::array({{{"url", "/t/some-topic/123"},
                                          {"internal", true},
                                          {"reflection", false},
                                          {"title", "Some topic"},
                                          {"clicks", 3}}})}});
    }

    // About 100 KB of the topic's JSON, in posts of the shape asked for.
    std::string topicJson(int id, Shape shape) {
        const std::size_t textSize = shape == Shape::forumPosts ? 1500 : 3900;
        Json posts = Json::array();
        std::size_t size = 0;
        for (int n = 1; size < topicSize - 2000; ++n) {
            Json p = post(id, n, words.html(textSize));
            if (shape == Shape::forumPosts)
                addForumFields(p, id, n);
            size += json::dump(p).size();
            posts.push_back(std::move(p));
        }
        return json::dump(Json{{"id", id},
                               {"title", words.next() + " " + words.next() + " " + words.next()},
                               {"post_stream", {{"posts", posts}}}});
    }

    explicit FullStore(Shape shape) {
        std::size_t bytes = 0;
        for (int id = 1; id <= topics; ++id) {
            lastTopic = topicJson(id, shape);
            bytes += lastTopic.size();
            store.save(id, words.next() + " and " + words.next(), 30, "General", lastTopic);
            clock.shiftWallClock(1);
        }
        averageTopic = double(bytes) / topics;
        CourseStore courses(store);
        // Every tenth lesson carries a picture inside, as saved lessons do.
        const std::string picture =
            "<img src=\"data:image/png;base64," + base64Encode(std::string(300'000, 'p')) + "\">";
        for (const std::string course : {"alm-pt", "sorrel"}) {
            SavedCourse record{course,      "Course " + course,    std::nullopt, {},
                               clock.now(), clock.now() + 86400.0, true};
            for (int part = 0; part < 10; ++part) {
                SavedCourse::Part p{"Week " + std::to_string(part), {}};
                for (int i = 0; i < courseItems / 10; ++i) {
                    const std::string id = std::to_string(part * 100 + i);
                    const bool lesson = i % 3 != 2;
                    p.items.push_back({id, words.next() + " " + words.next(),
                                       lesson ? "lesson" : "exercise", true});
                    if (lesson) {
                        std::string html = words.html(6000);
                        if (i % 10 == 0)
                            html += picture;
                        courses.setItem(
                            course, id,
                            Json{{"lessonLanguages", {{{"locale", "en"}, {"content", html}}}}});
                    } else {
                        Json questions = Json::array();
                        for (int q = 0; q < 5; ++q) {
                            Json options = Json::array();
                            for (int o = 0; o < 4; ++o)
                                options.push_back({{"label", words.html(40)}});
                            questions.push_back(
                                {{"order", q}, {"title", words.html(120)}, {"options", options}});
                        }
                        courses.setItem(course, id, Json{{"questions", questions}});
                    }
                }
                record.parts.push_back(std::move(p));
            }
            courses.setCourse(record);
        }
    }
    double averageTopic = 0;
};

// Made once per shape: making them takes longer than what is measured.
FullStore& fullStore(Shape shape) {
    static FullStore forumPosts(Shape::forumPosts);
    if (shape == Shape::forumPosts)
        return forumPosts;
    static FullStore textOnly(Shape::textOnly);
    return textOnly;
}

// The whole build, from the store on disk, as the app's loop runs it. The
// counters: the longest loop turn it took (wall clock and this thread's
// processor time, which a busy shared machine does not inflate), the work of
// all turns, the turns, and the memory SQLite holds afterwards.
void BM_SearchIndexBuild(benchmark::State& state) {
    const auto shape = Shape(state.range(0));
    auto& full = fullStore(shape);
    TimedLoop::Turns turns;
    double memory = 0, indexing = 0;
    for (auto _ : state) {
        TimedLoop loop;
        SearchIndex index(full.store, full.secrets, loop);
        const double before = TimedLoop::cpuMs();
        index.start(); // the store's list is read here, then slices follow
        const double started = TimedLoop::cpuMs() - before;
        // Everything is searchable from the turn the index says it is ready;
        // the turns after it merge the segments the build wrote.
        std::optional<double> searchable;
        turns = loop.run([&](const TimedLoop::Turns& sofar) {
            if (!searchable && index.status() == SearchIndex::Status::ready)
                searchable = sofar.cpuMs + started;
        });
        indexing = searchable.value_or(0);
        turns.cpuMs += started;
        turns.longestCpuMs = std::max(turns.longestCpuMs, started);
        if (index.status() != SearchIndex::Status::ready)
            state.SkipWithError("the build did not finish");
        memory = double(sqlite3_memory_used()) / (1024 * 1024);
    }
    state.counters["work_cpu_ms"] = turns.cpuMs;
    state.counters["searchable_after_cpu_ms"] = indexing;
    state.counters["longest_turn_cpu_ms"] = turns.longestCpuMs;
    state.counters["longest_turn_wall_ms"] = turns.longestWallMs;
    state.counters["turns"] = double(turns.count);
    state.counters["sqlite_MiB"] = memory;
    state.counters["topic_KiB"] = full.averageTopic / 1024;
}
BENCHMARK(BM_SearchIndexBuild)
    ->ArgName("text_only")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// A topic of 100 KB saved again, with the index following it: as the saver
// saves it again most often (the same posts and one reply more), and with
// every post changed; and the store's write alone, for comparison.
enum class Resave { oneNewPost = 0, everyPostChanged = 1, storeOnly = 2 };
void BM_SearchTopicSavedAgain(benchmark::State& state) {
    auto& full = fullStore(Shape(state.range(0)));
    const auto how = Resave(state.range(1));
    TimedLoop loop;
    std::optional<SearchIndex> index;
    if (how != Resave::storeOnly) {
        index.emplace(full.store, full.secrets, loop);
        index->start();
        loop.run();
    }
    auto topic = *json::parseObject(full.lastTopic);
    auto& posts = topic["post_stream"]["posts"];
    const auto shape = Shape(state.range(0));
    // Versions that differ as asked, made before the measurement.
    std::vector<std::string> versions;
    for (int v = 0; v < 8; ++v) {
        if (how == Resave::oneNewPost) {
            Json reply = FullStore::post(topics, int(posts.size()) + 1,
                                         full.words.html(shape == Shape::forumPosts ? 1500 : 3900));
            if (shape == Shape::forumPosts)
                FullStore::addForumFields(reply, topics, int(posts.size()) + 1);
            Json longer = topic;
            longer["post_stream"]["posts"].push_back(reply);
            versions.push_back(json::dump(v % 2 ? topic : longer));
        } else {
            for (auto& post : posts)
                post["cooked"] = full.words.html(shape == Shape::forumPosts ? 1500 : 3900);
            versions.push_back(json::dump(topic));
        }
    }
    std::size_t v = 0;
    double work = 0, longest = 0;
    for (auto _ : state) {
        const double cpu = TimedLoop::cpuMs();
        full.store.save(topics, "Saved again", 30, "General", versions[v++ % versions.size()]);
        const double took = TimedLoop::cpuMs() - cpu;
        work += took;
        // The merging that follows on the loop's idle turns.
        state.PauseTiming();
        const auto turns = loop.run();
        longest = std::max(longest, turns.longestCpuMs);
        state.ResumeTiming();
    }
    state.counters["save_cpu_ms"] = work / double(state.iterations());
    state.counters["longest_merge_turn_cpu_ms"] = longest;
}
BENCHMARK(BM_SearchTopicSavedAgain)
    ->ArgNames({"text_only", "how"})
    ->ArgsProduct({{0, 1}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond);

// 100 queries of two words over the full store, one among the 200 most
// frequent words of the saved text and one among the 2000 most frequent:
// the median and the worst, in this thread's processor time.
template <class Run> void queries(benchmark::State& state, Run run) {
    auto& full = fullStore(Shape(state.range(0)));
    TimedLoop loop;
    SearchIndex index(full.store, full.secrets, loop);
    index.start();
    loop.run();
    struct Context final : OfflinePages::Context {
        bool memberSignedIn() const override { return true; }
        bool networkUp() const override { return false; }
        std::optional<OfflinePages::Saving> courseBeingSaved() const override { return {}; }
    } context;
    OfflinePages pages(full.store, CourseStore(full.store), index, loop, DateTexts("en_US", "UTC"),
                       context);
    std::mt19937 random(11);
    std::uniform_int_distribution<std::size_t> common(0, 199), rarer(0, 1999);
    std::vector<std::string> asked;
    for (int i = 0; i < 100; ++i)
        asked.push_back(full.words.ranked(common(random)) + " " + full.words.ranked(rarer(random)));
    std::vector<double> times, walls;
    std::size_t hits = 0;
    for (auto _ : state) {
        for (const auto& query : asked) {
            const auto wall = std::chrono::steady_clock::now();
            const double cpu = TimedLoop::cpuMs();
            hits += run(index, pages, query);
            times.push_back(TimedLoop::cpuMs() - cpu);
            walls.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall)
                    .count());
        }
    }
    std::sort(times.begin(), times.end());
    std::sort(walls.begin(), walls.end());
    state.counters["median_cpu_ms"] = times[times.size() / 2];
    state.counters["worst_cpu_ms"] = times.back();
    state.counters["median_wall_ms"] = walls[walls.size() / 2];
    state.counters["worst_wall_ms"] = walls.back();
    state.counters["hits_per_query"] = double(hits) / double(times.size());
}

void BM_SearchQueryTwoWords(benchmark::State& state) {
    queries(state, [](SearchIndex& index, OfflinePages&, const std::string& query) {
        const auto results = index.search(query);
        std::size_t hits = 0;
        for (const auto& topic : results->topics)
            hits += topic.posts.size();
        for (const auto& course : results->courses)
            hits += course.items.size();
        return hits;
    });
}
BENCHMARK(BM_SearchQueryTwoWords)
    ->ArgName("text_only")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

// The same queries as the member gets them: the whole search page.
void BM_SearchPageTwoWords(benchmark::State& state) {
    queries(state, [](SearchIndex&, OfflinePages& pages, const std::string& query) {
        benchmark::DoNotOptimize(pages.searchPage(query));
        return std::size_t(0);
    });
}
BENCHMARK(BM_SearchPageTwoWords)
    ->ArgName("text_only")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

} // namespace
} // namespace tolvane
