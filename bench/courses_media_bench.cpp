// Putting media inside a saved lesson runs on the window's one thread between
// network waits: the scan of the lesson's HTML, the Base64 of every medium and
// the rewrite of the HTML must each stay short.
#include "core/config.hpp"
#include "courses/course_saver.hpp"
#include "courses/media_pattern.hpp"
#include "courses/media_types.hpp"
#include "fakes/fake_cookie_source.hpp"
#include "fakes/memory_secret_store.hpp"
#include "fakes/recording_transport.hpp"
#include "fakes/temp_folder.hpp"
#include "fakes/test_loop.hpp"
#include "forum/forum.hpp"
#include "storage/store.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

namespace tolvane {
namespace {

namespace fs = std::filesystem;

// Sets both the number of figures written into the lesson and the number the scan and the inlining
// expect back, so changing it keeps the checks in step.
constexpr int pictures = 50;
constexpr std::size_t pictureSize = 50 * 1000;
constexpr std::size_t lessonSize = 1000 * 1000;
constexpr std::size_t audioSize = 15 * 1000 * 1000;

// Gives the src in the HTML, the key in the replacement map and, after the learn address, the URL
// the fake transport answers. The three must stay the same text, or pictures go unmatched.
std::string picturePath(int i) {
    return "/media/picture-" + std::to_string(i) + ".png";
}

// About 1 MB of lesson HTML: paragraphs with links and emphasis, and the 50
// pictures spread evenly through it.
std::string lessonHtml() {
    const std::string paragraph =
        "<p class=\"body\">Read the sentence <b>aloud</b>, then compare it with the "
        "<a href=\"/course/7/lesson/12\">earlier lesson</a> and note <i>every</i> "
        "difference.</p>\n";
    std::string html;
    // The text ends less than one paragraph past the target, so the spare 4096 bytes avoid a
    // reallocation.
    html.reserve(lessonSize + 4096);
    // 1,000,000 / 50 gives a figure about every 20,000 bytes.
    const std::size_t stride = lessonSize / pictures;
    for (int i = 0; i < pictures; ++i) {
        html +=
            "<figure><img alt=\"Figure\" class=\"wide\" src=\"" + picturePath(i) + "\"></figure>\n";
        // The bound is counted from the start of the text, so overshoot does not add up: after
        // picture 0 it fills to 20,000 bytes, after picture 1 to 40,000.
        while (html.size() < stride * std::size_t(i + 1))
            html += paragraph;
    }
    return html;
}

// Repeatable filler that looks like binary data: each byte depends on its index alone, so every
// run encodes the same input. Index 0 gives 0 and index 1 gives 187.
std::string bytes(std::size_t size) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        out[i] = char((i * 2654435761u) >> 13);
    return out;
}

void BM_CoursesSrcPatternScan1MB(benchmark::State& state) {
    const auto html = lessonHtml();
    const auto& pattern = CourseSaver::srcPattern();
    for (auto _ : state) {
        auto found = pattern.find(html);
        benchmark::DoNotOptimize(found);
        // The paragraphs' href links must not count as sources, so exactly the 50 img tags may
        // match.
        if (found.size() != pictures)
            state.SkipWithError("wrong number of matches");
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(html.size()));
}
BENCHMARK(BM_CoursesSrcPatternScan1MB)->Unit(benchmark::kMillisecond);

void BM_CoursesAudioDataURI15MB(benchmark::State& state) {
    const auto audio = bytes(audioSize);
    const auto url = *media::mediaUrl("/media/clip.mp3");
    for (auto _ : state) {
        auto uri = media::dataURIFor(audio, "audio/mpeg", url, media::audioLimit);
        benchmark::DoNotOptimize(uri);
    }
    // Counts the raw audio, not the 20,000,000 Base64 characters it turns into.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(audio.size()));
}
BENCHMARK(BM_CoursesAudioDataURI15MB)->Unit(benchmark::kMillisecond);

void BM_CoursesReplaceSources1MB(benchmark::State& state) {
    const auto html = lessonHtml();
    media::Replacements uris;
    const auto picture = bytes(pictureSize);
    const auto url = *media::mediaUrl(picturePath(0));
    // The map is filled before timing starts, so only the rewrite is measured. The limit equals
    // the picture's size and the result is dereferenced unchecked, so dataURIFor has to accept a
    // medium exactly at its limit.
    for (int i = 0; i < pictures; ++i)
        uris.emplace(picturePath(i), *media::dataURIFor(picture, "image/png", url, pictureSize));
    for (auto _ : state) {
        auto out = media::replaceSources(html, uris);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(html.size()));
}
BENCHMARK(BM_CoursesReplaceSources1MB)->Unit(benchmark::kMillisecond);

// The whole of inlineMedia for the lesson, with the 50 pictures answered at
// once by a fake transport: scan, 50 fetches through the forum client, 50
// encodings and the rewrite. Bytes counted: the HTML and the pictures.
void BM_CoursesInlineLesson(benchmark::State& state) {
    // Declared outside the block so that the store and the saver are destroyed while their folder
    // still exists.
    testing::TempFolder root;
    {
        testing::TestLoop loop;
        testing::MemorySecretStore keychain;
        Secrets secrets{keychain};
        Store store{secrets, loop, root.path};
        testing::RecordingTransport transport{loop};
        testing::FakeCookieSource cookies;
        Forum forum{transport, cookies};
        CourseSaver saver{forum, store, loop};
        const auto picture = bytes(pictureSize);
        for (int i = 0; i < pictures; ++i)
            transport.on(Config::learn() + picturePath(i),
                         testing::RecordingTransport::Reply::ok(200, picture, "image/png"));
        const auto html = lessonHtml();

        for (auto _ : state) {
            auto out = std::make_shared<std::string>();
            // The lambda captures nothing: the coroutine keeps its parameters in its own frame,
            // including a share of the result string. Taking the HTML by value gives each pass an
            // unchanged lesson, at the cost of a timed copy.
            auto body = [](CourseSaver& s, std::string in,
                           std::shared_ptr<std::string> result) -> Task<void> {
                *result = co_await s.inlineMedia(std::move(in));
            };
            spawn(loop, body(saver, html, out));
            loop.runUntilIdle();
            // The scripted replies stay for the next pass; only the record of requests is emptied,
            // so it does not grow with the iterations.
            transport.sent.clear();
            // A lower bound: Base64 turns 50,000 bytes into 66,668 characters, so 50 pictures add
            // about 3.3 MB where 2.5 MB is asked for.
            if (out->size() < html.size() + pictures * pictureSize)
                state.SkipWithError("pictures were not put inside");
        }
        state.SetBytesProcessed(std::int64_t(state.iterations()) *
                                std::int64_t(html.size() + pictures * pictureSize));
    }
}
BENCHMARK(BM_CoursesInlineLesson)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace tolvane
