// Feeds addresses of the app's own "tqoffline" scheme to the offline pages,
// over a store that holds a few topics and a course with a lesson and a
// practice set, indexed for search. Every address gets a whole page.
#include "courses/course_store.hpp"
#include "fakes/memory_secret_store.hpp"
#include "fakes/temp_folder.hpp"
#include "fuzz_input.hpp"
#include "offline/date_texts.hpp"
#include "offline/offline_pages.hpp"
#include "search/search_index.hpp"
#include "site_world.hpp"
#include "storage/secrets.hpp"
#include "storage/store.hpp"
#include "support/encoding.hpp"

using namespace tolvane;
using namespace tolvane::fuzzing;

namespace {

// Constant answers, so that a page depends on the address and the store alone. A save is reported
// as under way although no saver runs here, which lets pages that show one be reached.
struct Facts final : OfflinePages::Context {
    bool memberSignedIn() const override { return true; }
    bool networkUp() const override { return false; }
    std::optional<OfflinePages::Saving> courseBeingSaved() const override {
        return OfflinePages::Saving{"Leaves you can eat", 1, 3};
    }
};

// Members are built in the order they stand and destroyed in reverse. The store takes the secrets,
// the clock and the folder's path, and the index and the pages take the store, so a member moved
// above what it is built from would receive an object not yet constructed.
struct World {
    testing::TempFolder folder;
    testing::MemorySecretStore keychain;
    Secrets secrets{keychain};
    FixedClock clock;
    testing::TestLoop loop; // the search index's slices run on it
    Store store{secrets, clock, folder.path};
    CourseStore courses{store};
    Facts facts;
    SearchIndex search{store, secrets, loop};
    // The pages get a course store of their own over the same store that the constructor fills
    // through `courses`. Locale and time zone are fixed, so that dates do not vary with the
    // machine.
    OfflinePages pages{store, CourseStore(store), search, clock, DateTexts("en_US", "UTC"), facts};

    World() {
        // The second post has a null name and a time with an offset and a fraction:
        // 09:30:00.500+02:00 is 07:30:00.500 in UTC, before the first post's 08:00 although it
        // comes after it in the topic.
        const Json topic =
            Json::parse(R"({"id": 101, "title": "Welcome to Tolvane & the sample forum",
            "fancy_title": "Welcome to Tolvane &amp; the sample forum", "category_id": 1,
            "post_stream": {"posts": [
                {"id": 1, "username": "team", "name": "Tolvane Team", "post_number": 1,
                 "created_at": "2025-05-01T08:00:00.000Z",
                 "cooked": "<p>Welcome! <img src=\"/uploads/a.png\"></p>"},
                {"id": 2, "username": "dana", "name": null, "post_number": 2,
                 "created_at": "2025-05-01T09:30:00.500+02:00", "cooked": "<p>Glad to be here.</p>"}],
              "stream": [1, 2]}})");
        store.save(101, "Welcome to Tolvane &amp; the sample forum", 2, "Announcements",
                   json::dump(topic));
        // Two damaged topics: one with a negative id, raw angle brackets in its title and a string
        // where the list of posts belongs, and one whose text breaks off after the first brace.
        // Neither has a category.
        store.save(-7, "Odd <one>", 0, std::nullopt, R"({"post_stream": {"posts": "none"}})");
        store.save(102, "Not JSON", 1, std::nullopt, "{");

        // The second course is only listed: no record or items are stored for it below. Its title
        // is also the one that Facts reports as being saved.
        courses.setList({{"alm-pt", "ALM-PT: Harbour pilotage", "alm-pt", true},
                         {"leaves", "Leaves you can eat", std::nullopt, true}});
        SavedCourse course{"alm-pt",          "ALM-PT: Harbour pilotage", "alm-pt", {},
                           clock.now() - 600, clock.now() - 600,          false};
        // The last item is marked as not saved and gets no content, so an address can name an item
        // of the outline that has nothing to show.
        course.parts.push_back({"Week 1: Reading the harbour",
                                {{"l-101", "Tides and the tide table", "lesson", true},
                                 {"e-103", "Practice: tides", "exercise", true},
                                 {"l-102", "Leading lights", "lesson", false}}});
        // The space and the slash must be percent-encoded to stay within one path segment, as in
        // l%201%2Fx.
        course.parts.push_back({"More", {{"l 1/x", "Odd id", "lesson", true}}});
        courses.setCourse(course);
        courses.setItem("alm-pt", "l-101", Json::parse(R"({"id": "l-101", "title": "Tides",
            "lessonLanguages": [{"locale": "en", "content":
              "<p>The <b>range</b> of a tide.</p><img src=\"data:image/png;base64,iVBORw0KGgo=\">"}],
            "note": "<p>Keep the tide table at hand.</p>"})"));
        // The questions stand in reverse of their "order" values, and differ in form: one has a
        // plain title and a correct value, the other a title in HTML, a picture and options.
        courses.setItem("alm-pt", "e-103",
                        Json::parse(R"({"id": "e-103", "title": "Practice: tides",
            "description": "<p>Three questions about <i>tides</i>.</p>",
            "questions": [{"order": 2, "title": "What is the range?",
                           "settings": {"correctValue": "3.8 m", "explanation": "4.6 - 0.8"}},
                          {"order": 1, "title": "<p>Which curve?</p>",
                           "settings": {"imageUrls": ["data:image/png;base64,iVBORw0KGgo="]},
                           "options": [{"label": "Blue", "isCorrect": true},
                                       {"label": "Flat", "isCorrect": false}]}]})"));
        // An array where a lesson's object belongs.
        courses.setItem("alm-pt", "l 1/x", Json::array());
        store.setBlob(CourseStore::cssName, ".dark{color:#eee} .dark .card{background:#222}");
        // Started once everything is stored; running the loop until it is idle finishes the
        // indexing before the first address is answered.
        search.start();
        loop.runUntilIdle();
    }
};

// Built at the first input and kept for the whole run, as filling and indexing a store for each
// address would be slow. Whatever an input changed in it would stay for the next.
World& world() {
    static World w;
    return w;
}

} // namespace

// The bytes go to the pages as they are, with no parsing first, so an empty or malformed address
// counts as an address too.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto& w = world();
    const auto response = w.pages.respond(text(data, size));
    if (response.body.empty() || !response.body.starts_with("<!doctype html>"))
        fail("an address without a page");
    // The address may hold any bytes, so a page that repeated it unchanged could fail here.
    if (!isValidUtf8(response.body))
        fail("a page that is not UTF-8");
    bool lengthGiven = false;
    for (const auto& [name, value] : response.headers) {
        if (name == "Content-Length") {
            lengthGiven = true;
            if (value != std::to_string(response.body.size()))
                fail("a page whose length is not its own");
        }
    }
    // Needed besides the check in the loop, which passes when the header is absent.
    if (!lengthGiven)
        fail("a page without its length");
    return 0;
}
