// Feeds lesson HTML, and lesson and practice-set JSON, to the course saver's
// putting of pictures and audio inside as data URIs. The first byte of an
// input picks what the rest is (0: HTML, 1: a lesson, 2: a practice set); the
// second says, a bit for each media request in turn, whether it fails (the
// others answer a picture; requests after the eighth fail).
#include "core/config.hpp"
#include "courses/course_saver.hpp"
#include "courses/media_pattern.hpp"
#include "fakes/fake_cookie_source.hpp"
#include "fakes/memory_secret_store.hpp"
#include "fakes/recording_transport.hpp"
#include "fakes/temp_folder.hpp"
#include "fakes/test_loop.hpp"
#include "forum/forum.hpp"
#include "fuzz_input.hpp"
#include "run_on_loop.hpp"
#include "site_world.hpp"
#include "storage/secrets.hpp"
#include "storage/store.hpp"
#include "support/encoding.hpp"

#include <set>

using namespace tolvane;
using namespace tolvane::fuzzing;
using testing::RecordingTransport;

namespace {

struct World : SiteWorld {
    CourseSaver saver{forum, store, loop};
};

const std::string& pixel() {
    static const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\1\0\0\0\1\x08\x06\0\0\0", 24);
    return png;
}

// Only https addresses are fetched, and one that failed is not asked for again.
void checkRequests(const RecordingTransport& transport, std::uint8_t failing) {
    std::set<std::string> failed;
    for (std::size_t i = 0; i < transport.sent.size(); ++i) {
        const auto& url = transport.sent[i].request.url;
        if (!url.starts_with("https://"))
            fail("a medium fetched from an address that is not https");
        if (failed.contains(url))
            fail("a medium that failed fetched again");
        if (i >= 8 || (failing >> i) & 1)
            failed.insert(url);
    }
}

void html(World& w, std::string_view page, std::uint8_t failing) {
    const auto out = runOnLoop(w.loop, w.saver.inlineMedia(std::string(page)));
    if (!out.finished || out.threw)
        fail("inlining threw or never ended");
    checkRequests(w.transport, failing);
    const auto& result = *out.value;
    bool anyGiven = false;
    for (std::size_t i = 0; i < w.transport.sent.size() && i < 8; ++i)
        anyGiven = anyGiven || !((failing >> i) & 1);
    if (!anyGiven && result != page)
        fail("HTML changed although no medium came");
    if (isValidUtf8(page) && !isValidUtf8(result))
        fail("inlining made UTF-8 invalid");
}

void item(World& w, std::string_view text, const char* kind, std::uint8_t failing) {
    auto parsed = json::parse(text);
    if (!parsed)
        return;
    const bool wasObject = parsed->is_object();
    const auto out = runOnLoop(w.loop, w.saver.withMediaInside(std::move(*parsed), kind));
    if (!out.finished || out.threw)
        fail("putting media inside an item threw or never ended");
    checkRequests(w.transport, failing);
    if (out.value->is_object() != wasObject)
        fail("an item changed its type");
    (void)json::dump(*out.value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    const std::uint8_t failing = data[1];
    World w;
    for (int i = 0; i < 8; ++i) {
        if ((failing >> i) & 1)
            w.transport.next(RecordingTransport::Reply::fail());
        else
            w.transport.next(RecordingTransport::Reply::ok(200, pixel(), "image/png"));
    }
    const auto rest = text(data + 2, size - 2);
    switch (data[0] % 3) {
    case 0:
        html(w, rest, failing);
        break;
    case 1:
        item(w, rest, "lesson", failing);
        break;
    default:
        item(w, rest, "exercise", failing);
        break;
    }
    return 0;
}
