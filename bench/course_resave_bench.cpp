// Saving a course again that is already stored runs on the window's one
// thread: every stretch of work between two turns of the loop must stay well
// under a frame, however many items the course has.
#include "core/config.hpp"
#include "courses/course_saver.hpp"
#include "courses/course_store.hpp"
#include "fakes/fake_cookie_source.hpp"
#include "fakes/memory_secret_store.hpp"
#include "fakes/recording_transport.hpp"
#include "fakes/temp_folder.hpp"
#include "fakes/test_loop.hpp"
#include "forum/forum.hpp"
#include "storage/store.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>

namespace tolvane {
namespace {

constexpr int storedItems = 300;
constexpr std::size_t itemSize = 150 * 1000; // text and a picture or two put inside

// The test loop, timing every callback it runs: each is one slice of work on
// the loop's thread, since a coroutine resumed there runs until it waits again.
class SliceTimingLoop final : public EventLoop {
public:
    ~SliceTimingLoop() override { destroyDetached(); }

    void post(Callback fn) override { inner_.post(timed(std::move(fn))); }
    void postWhenIdle(Callback fn) override { inner_.postWhenIdle(timed(std::move(fn))); }
    TimerId postAfter(std::chrono::nanoseconds delay, Callback fn) override {
        return inner_.postAfter(delay, timed(std::move(fn)));
    }
    void cancel(TimerId id) override { inner_.cancel(id); }
    std::chrono::nanoseconds monotonic() const override { return inner_.monotonic(); }
    Date now() const override { return inner_.now(); }

    void runUntilIdle() { inner_.runUntilIdle(); }
    void advance(double secs) { inner_.advance(secs); }

    std::chrono::nanoseconds longest{0};
    std::chrono::nanoseconds longestCpu{0};
    std::int64_t slices = 0;

private:
    // Processor time of this thread: other programs on a busy machine do not
    // count, the work of the slice does.
    static std::chrono::nanoseconds threadTime() {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
    }
    Callback timed(Callback fn) {
        return [this, fn = std::move(fn)] {
            const auto start = std::chrono::steady_clock::now();
            const auto cpuStart = threadTime();
            fn();
            const auto wall = std::chrono::steady_clock::now() - start;
            const auto cpu = threadTime() - cpuStart;
            longest = std::max(longest, wall);
            longestCpu = std::max(longestCpu, cpu);
            ++slices;
        };
    }
    testing::TestLoop inner_;
};

std::string itemContent(int i) {
    Json item = {{"id", std::to_string(i)}, {"title", "Lesson " + std::to_string(i)}};
    std::string html = "<p>Lesson text</p><img src=\"data:image/png;base64,";
    html.append(itemSize - html.size() - 2, 'Q');
    html += "\">";
    item["lessonLanguages"] = Json::array({{{"content", html}}});
    return json::dump(item);
}

// A course of 300 lessons, all stored, saved again: one request for the
// course, every item reused.
void BM_CourseResave300StoredItems(benchmark::State& state) {
    testing::TempFolder root;
    SliceTimingLoop loop;
    testing::MemorySecretStore keychain;
    Secrets secrets{keychain};
    Store store{secrets, loop, root.path};
    testing::RecordingTransport transport{loop};
    testing::FakeCookieSource cookies;
    Forum forum{transport, cookies};
    CourseSaver saver{forum, store, loop};
    CourseStore courses{store};

    Json items = Json::array();
    SavedCourse::Part part{"", {}};
    for (int i = 0; i < storedItems; ++i) {
        const auto id = std::to_string(i);
        items.push_back({{"id", id}, {"type", "lesson"}, {"title", "Lesson " + id}});
        part.items.push_back({id, "Lesson " + id, "lesson", true});
        store.setBlob(CourseStore::itemName("c1", id), itemContent(i));
    }
    courses.setCourse({"c1", "Course", std::nullopt, {part}, loop.now(), loop.now(), true});
    Json course = {{"title", "Course"}, {"content", {{"items", items}}}};
    transport.on(Config::learn() + "/proxy/course/c1",
                 testing::RecordingTransport::Reply::json({{"data", course}}));

    std::chrono::nanoseconds longest{0};
    std::chrono::nanoseconds longestCpu{0};
    for (auto _ : state) {
        loop.longest = {};
        loop.longestCpu = {};
        loop.slices = 0;
        auto finished = std::make_shared<bool>(false);
        auto body = [](CourseSaver& s, std::shared_ptr<bool> done) -> Task<void> {
            co_await s.save("c1");
            *done = true;
        };
        spawn(loop, body(saver, finished));
        for (int step = 0; !*finished && step < 100000; ++step)
            loop.advance(0.001);
        const bool reused = *finished && transport.sent.size() == 1;
        transport.sent.clear();
        if (!reused) {
            state.SkipWithError("the save did not reuse the stored items");
            break;
        }
        longest = std::max(longest, loop.longest);
        longestCpu = std::max(longestCpu, loop.longestCpu);
    }
    // Wall time counts whatever else the machine does meanwhile; processor
    // time is the work of the slice itself.
    state.counters["longest_slice_ms"] = std::chrono::duration<double, std::milli>(longest).count();
    state.counters["longest_slice_cpu_ms"] =
        std::chrono::duration<double, std::milli>(longestCpu).count();
    state.counters["slices"] = double(loop.slices);
}
BENCHMARK(BM_CourseResave300StoredItems)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace tolvane
