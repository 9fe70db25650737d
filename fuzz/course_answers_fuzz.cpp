// Feeds the learning site's answers to the course saver. The first byte of an
// input picks what the rest is; its pieces (see fuzz_input.hpp):
//   0: the course list of "/tq/my-courses", then the brand style sheet
//   1: a course id, the course's outline, then the answer for each of its
//      items in the outline's order (lessons and practice sets, whose
//      pictures and audio are put inside)
#include "core/config.hpp"
#include "courses/course_answers.hpp"
#include "courses/course_saver.hpp"
#include "courses/course_store.hpp"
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

using namespace tolvane;
using namespace tolvane::fuzzing;
using testing::RecordingTransport;

namespace {

struct World : SiteWorld {
    CourseSaver saver{forum, store, loop};
    CourseStore courses{store};

    World() { store.wipe(); }
};

// A picture of one pixel, as the learning site sends its media.
const std::string& pixel() {
    static const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\1\0\0\0\1\x08\x06\0\0\0", 24);
    return png;
}

void list(const std::vector<std::string_view>& input) {
    World w;
    w.transport.on(Config::learn() + "/tq/my-courses",
                   RecordingTransport::Reply::ok(200, std::string(input[0])));
    if (input.size() > 1)
        w.transport.on(Config::learn() + "/tq/static/brand.css",
                       RecordingTransport::Reply::ok(200, std::string(input[1]), "text/css"));
    const auto refreshed = runOnLoop(w.loop, w.saver.refreshList());
    if (!refreshed.finished || refreshed.threw)
        fail("refreshing the course list threw or never ended");
    // A list taken is stored as the answer gave it.
    const auto answer = json::parseObject(input[0]);
    const auto read = answer ? course_answers::courseList(*answer) : std::nullopt;
    if (*refreshed.value && (!read || w.courses.list() != *read))
        fail("a course list stored other than the answer gave it");
    if (!*refreshed.value && !w.courses.list().empty())
        fail("a course list stored although the refresh failed");
    (void)w.courses.lessonCSS();
}

void course(const std::vector<std::string_view>& input) {
    if (input.size() < 2)
        return;
    World w;
    const std::string id(input[0]);
    const auto path = course_answers::coursePath(id);
    if (path)
        w.transport.on(Config::learn() + "/proxy" + *path,
                       RecordingTransport::Reply::ok(200, std::string(input[1])));
    // Each item's answer in the outline's order, as the saver will ask.
    std::size_t items = 0;
    if (auto answer = json::parseObject(input[1])) {
        const Json outline = course_answers::unwrapped(std::move(*answer));
        const Json* content = json::object(outline, "content");
        std::size_t next = 2;
        for (const auto& part : course_answers::outline(content ? *content : Json::object())) {
            for (const auto& item : part.items) {
                ++items;
                auto itemPath = course_answers::itemPath(id, item.kind, item.id);
                if (itemPath && next < input.size())
                    w.transport.once(
                        Config::learn() + "/proxy" + *itemPath,
                        RecordingTransport::Reply::ok(200, std::string(input[next++])));
            }
        }
    }
    // Media: a few pictures, then nothing.
    for (int i = 0; i < 4; ++i)
        w.transport.next(RecordingTransport::Reply::ok(200, pixel(), "image/png"));

    const auto saved = runOnLoop(w.loop, w.saver.save(id));
    if (!saved.finished || w.saver.progress())
        fail("a course save never ended or left its progress behind");
    if (saved.threw)
        return;
    // A save that went through has its record with every item of the outline,
    // and the content of each item it calls saved.
    const auto record = w.courses.course(id);
    if (!record || record->items().size() != items)
        fail("a saved course without its outline");
    for (const auto& item : record->items()) {
        if (item.saved && !w.courses.item(id, item.id))
            fail("an item called saved whose content does not read back");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const auto input = pieces(text(data + 1, size - 1));
    if (data[0] % 2 == 0)
        list(input);
    else
        course(input);
    return 0;
}
