// Offline pages are built on the window's thread while the member waits for
// them, so each must take well under one frame (16 ms): a long saved topic, a
// full saved-courses page and a lesson with its media inside.
#include "courses/course_store.hpp"
#include "fakes/memory_secret_store.hpp"
#include "fakes/temp_folder.hpp"
#include "fakes/test_loop.hpp"
#include "offline/offline_pages.hpp"
#include "storage/secrets.hpp"
#include "storage/store.hpp"
#include "support/encoding.hpp"
#include "support/random.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

namespace tolvane {
namespace {

namespace fs = std::filesystem;

constexpr int topicPosts = 200;
constexpr std::size_t postSize = 4096;
constexpr int savedCourses = 50;
constexpr std::size_t lessonMedia = 5 * 1000 * 1000;

// A store of its own in a temporary folder, with the pages over it.
struct OfflineBench {
    testing::TempFolder folder;
    testing::MemorySecretStore keychain;
    Secrets secrets{keychain};
    testing::TestLoop clock;
    std::unique_ptr<Store> store;
    std::unique_ptr<SearchIndex> search;
    std::unique_ptr<OfflinePages> pages;
    // A signed-in member, online, with no course being saved.
    struct SignedIn final : OfflinePages::Context {
        bool memberSignedIn() const override { return true; }
        bool networkUp() const override { return true; }
        std::optional<OfflinePages::Saving> courseBeingSaved() const override { return {}; }
    } context;

    OfflineBench() {
        store = std::make_unique<Store>(secrets, clock, folder.path);
        search = std::make_unique<SearchIndex>(*store, secrets, clock);
        pages = std::make_unique<OfflinePages>(*store, CourseStore(*store), *search, clock,
                                               DateTexts("en_US", "UTC"), context);
    }
};

// One post's HTML of about `size` bytes: paragraphs with relative links and a
// picture, as the forum cooks them.
std::string cookedPost(std::size_t size) {
    const std::string paragraph =
        "<p>See <a href=\"/t/some-topic/123\">the earlier topic</a> and "
        "<a href=\"//cdn.example/x\">this</a>; <img src=\"/uploads/default/p.png\"> "
        "&amp; the <code>code</code> that follows.</p>";
    std::string html;
    while (html.size() + paragraph.size() <= size)
        html += paragraph;
    html.append(size - html.size(), '.');
    return html;
}

void BM_OfflineTopicPage(benchmark::State& state) {
    OfflineBench bench;
    Json posts = Json::array();
    for (int i = 0; i < topicPosts; ++i) {
        const std::string n = std::to_string(i);
        posts.push_back({{"name", std::string("Member ").append(n)},
                         {"username", std::string("m").append(n)},
                         {"created_at", "2024-03-05T10:20:30.123Z"},
                         {"cooked", cookedPost(postSize)}});
    }
    Json topic{{"id", 77}, {"post_stream", {{"posts", posts}}}};
    bench.store->save(77, "A long topic", topicPosts, "General", json::dump(topic));
    auto url = *Url::parse("tqoffline://topic/77");
    for (auto _ : state)
        benchmark::DoNotOptimize(bench.pages->respond(url));
}
BENCHMARK(BM_OfflineTopicPage)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);

void BM_OfflineSavedCoursesPage(benchmark::State& state) {
    OfflineBench bench;
    CourseStore courses(*bench.store);
    std::vector<ListedCourse> listed;
    for (int c = 0; c < savedCourses; ++c) {
        std::string id = "course-" + std::to_string(c);
        SavedCourse course{id,        "Course " + std::to_string(c),  std::nullopt,
                           {},        bench.clock.now() - 3600.0 * c, bench.clock.now() - 86400,
                           c % 3 != 0};
        for (int p = 0; p < 6; ++p) {
            SavedCourse::Part part{"Part " + std::to_string(p), {}};
            for (int i = 0; i < 8; ++i) {
                part.items.push_back(
                    {std::to_string(p * 10 + i), "Item", i % 3 ? "lesson" : "exercise", i != 7});
            }
            course.parts.push_back(std::move(part));
        }
        courses.setCourse(course);
        listed.push_back({id, course.title, std::nullopt, true});
        listed.push_back(
            {"other-" + std::to_string(c), "Other " + std::to_string(c), std::nullopt, c % 2 == 0});
    }
    courses.setList(listed);
    auto url = *Url::parse("tqoffline://courses");
    for (auto _ : state)
        benchmark::DoNotOptimize(bench.pages->respond(url));
}
BENCHMARK(BM_OfflineSavedCoursesPage)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);

void BM_OfflineLessonPage(benchmark::State& state) {
    OfflineBench bench;
    CourseStore courses(*bench.store);
    SavedCourse course{"c1", "Media course", std::nullopt, {}, bench.clock.now(), bench.clock.now(),
                       true};
    course.parts.push_back({"Part",
                            {{"l0", "Before", "lesson", true},
                             {"l1", "Pictures and audio", "lesson", true},
                             {"l2", "After", "lesson", true}}});
    courses.setCourse(course);
    // Ten pictures and one audio clip put inside the lesson as data addresses.
    std::string html = "<h2>Listen and look</h2>";
    std::size_t each = lessonMedia / 11;
    for (int i = 0; i < 10; ++i)
        html += "<p>Figure " + std::to_string(i) + "</p><img src=\"data:image/png;base64," +
                base64Encode(randomBytes(each * 3 / 4)) + "\">";
    html += "<audio controls src=\"data:audio/mpeg;base64," +
            base64Encode(randomBytes(each * 3 / 4)) + "\"></audio>";
    courses.setItem("c1", "l1",
                    Json{{"lessonLanguages", {{{"locale", "en"}, {"content", html}}}},
                         {"videoUrl", "https://video.example/1"}});
    std::string css;
    for (int i = 0; i < 200; ++i)
        css += ".card" + std::to_string(i) + "{color:#123;padding:4px}\n.dark .card" +
               std::to_string(i) + "{color:#eee}\n";
    bench.store->setBlob(CourseStore::cssName, css);
    auto url = *Url::parse("tqoffline://course/c1/item/l1");
    for (auto _ : state)
        benchmark::DoNotOptimize(bench.pages->respond(url));
}
BENCHMARK(BM_OfflineLessonPage)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);

// A brand sheet's selector list of about `size` bytes that names no ".dark"
// class: every white space in it is a place where a dark rule could begin.
std::string selectorList(std::size_t size) {
    std::string css;
    for (int i = 0; css.size() < size; ++i)
        css.append(".course-card-").append(std::to_string(i)).append(" .title, ");
    css += ".last{color:#123}\n";
    return css;
}

// A brand sheet of about `size` bytes as a site's build writes one: plain
// rules, their ".dark" twins, grouped selectors, media blocks and comments.
std::string brandSheet(std::size_t size) {
    std::string css;
    for (int i = 0; css.size() < size; ++i) {
        const std::string n = std::to_string(i);
        css.append("/* block ").append(n).append(" */\n");
        css.append(".card-")
            .append(n)
            .append(", .tile-")
            .append(n)
            .append(" > a:hover{color:#123;"
                    "padding:4px 8px}\n");
        css.append(".dark .card-")
            .append(n)
            .append(", .dark .tile-")
            .append(n)
            .append("{color:#eee;background:#0d2238}\n");
        if (i % 10 == 0) {
            css.append("@media (max-width:600px){.card-").append(n).append("{padding:0}}\n");
            for (int k = 0; k < 40; ++k)
                css.append(".grid-").append(n).append("-").append(std::to_string(k)).append(", ");
            css.append(".grid-end{display:grid}\n");
        }
    }
    return css;
}

// The dark rules are derived on every lesson page while the member waits.
void BM_DarkRulesOfSelectorList(benchmark::State& state) {
    const std::string css = selectorList(std::size_t(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(OfflinePages::darkRules(css));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(css.size()));
}
BENCHMARK(BM_DarkRulesOfSelectorList)
    ->Arg(32 * 1024)
    ->Arg(1024 * 1024)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_DarkRulesOfBrandSheet(benchmark::State& state) {
    const std::string css = brandSheet(std::size_t(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(OfflinePages::darkRules(css));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(css.size()));
}
BENCHMARK(BM_DarkRulesOfBrandSheet)
    ->Arg(32 * 1024)
    ->Arg(1024 * 1024)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

} // namespace
} // namespace tolvane
