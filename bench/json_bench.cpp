// Reading JSON on the window's thread: a saved course item is one object with a
// single string of several MB (lesson HTML with its media inline), a saved topic
// is many small posts. Each is read by nlohmann's own parser and by json::parse.
#include "support/json.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace tolvane {
namespace {

// About 5 MB of lesson HTML in one string: paragraphs with quoted attributes
// (escaped in JSON) and large pictures and audio as data: URIs.
const std::string& courseItemText() {
    static const std::string text = [] {
        const std::string paragraph =
            "<p class=\"body\">Listen, then repeat: <b>\u00e9t\u00e9</b> \u2014 "
            "<a href=\"/course/7/lesson/12\">earlier lesson</a>.</p>\n";
        std::string base64;
        for (int i = 0; base64.size() < 200 * 1000; ++i)
            base64 += "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwAD";
        std::string html;
        while (html.size() < 5 * 1000 * 1000) {
            for (int p = 0; p < 20; ++p)
                html += paragraph;
            html += "<img alt=\"Figure\" src=\"data:image/png;base64,";
            html += base64;
            html += "\">\n";
        }
        Json item = {{"id", "lesson-12"}, {"type", "lesson"}, {"title", "Pictures and audio"},
                     {"position", 3},     {"html", html},     {"savedAt", 797810102.3457826}};
        return json::dump(item);
    }();
    return text;
}

// About 1 MB of topic: 2500 short posts with their usual fields.
const std::string& topicText() {
    static const std::string text = [] {
        Json posts = Json::array();
        Json stream = Json::array();
        for (int i = 0; posts.size() < 2500; ++i) {
            // Appended rather than added to a literal, which trips GCC 12's -Wrestrict at -O3.
            std::string number = std::to_string(i);
            std::string name = "Member ", username = "m";
            name += number;
            username += number;
            posts.push_back({{"id", 5000 + i},
                             {"post_number", i + 1},
                             {"name", name},
                             {"username", username},
                             {"avatar_template", "/user_avatar/forum/m/{size}/12_2.png"},
                             {"created_at", "2024-03-05T10:20:30.123Z"},
                             {"cooked", "<p>Thanks, that <a href=\"/t/other/12\">helped</a> a "
                                        "lot. I tried it on the third exercise too.</p>"},
                             {"reply_count", i % 3},
                             {"reads", 40 + i % 17},
                             {"score", 0.2 * i},
                             {"yours", false},
                             {"reply_to_post_number", nullptr},
                             {"actions_summary", Json::array({{{"id", 2}, {"count", i % 5}}})}});
            stream.push_back(5000 + i);
        }
        Json topic = {{"id", 77},
                      {"title", "A long topic"},
                      {"category_id", 4},
                      {"posts_count", 2500},
                      {"post_stream", {{"posts", posts}, {"stream", stream}}}};
        return json::dump(topic);
    }();
    return text;
}

void BM_JsonCourseItemNlohmann(benchmark::State& state) {
    const auto& text = courseItemText();
    state.counters["MB"] = double(text.size()) / 1e6;
    for (auto _ : state)
        benchmark::DoNotOptimize(Json::parse(text, nullptr, false));
    state.SetBytesProcessed(state.iterations() * std::int64_t(text.size()));
}
BENCHMARK(BM_JsonCourseItemNlohmann)->Unit(benchmark::kMillisecond);

void BM_JsonCourseItemReader(benchmark::State& state) {
    const auto& text = courseItemText();
    for (auto _ : state)
        benchmark::DoNotOptimize(json::parse(text));
    state.SetBytesProcessed(state.iterations() * std::int64_t(text.size()));
}
BENCHMARK(BM_JsonCourseItemReader)->Unit(benchmark::kMillisecond);

void BM_JsonTopicNlohmann(benchmark::State& state) {
    const auto& text = topicText();
    state.counters["MB"] = double(text.size()) / 1e6;
    for (auto _ : state)
        benchmark::DoNotOptimize(Json::parse(text, nullptr, false));
    state.SetBytesProcessed(state.iterations() * std::int64_t(text.size()));
}
BENCHMARK(BM_JsonTopicNlohmann)->Unit(benchmark::kMillisecond);

void BM_JsonTopicReader(benchmark::State& state) {
    const auto& text = topicText();
    for (auto _ : state)
        benchmark::DoNotOptimize(json::parse(text));
    state.SetBytesProcessed(state.iterations() * std::int64_t(text.size()));
}
BENCHMARK(BM_JsonTopicReader)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace tolvane
