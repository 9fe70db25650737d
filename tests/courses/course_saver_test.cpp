/*
 * Checks which requests CourseSaver sends for a course, at what pace, which failures end a save,
 * and what the store holds afterwards. A test registers answers with the transport, drives the
 * save on the test loop, and compares the requests, the announced progress and the stored record.
 * Times are seconds on the loop's clock. The fixture's observer collects progress in `seen`. A
 * test that checks the requests of a later save clears transport.sent first, since the list goes
 * on growing from one save to the next.
 */
#include "courses/saver_fixture.hpp"

#include <gtest/gtest.h>

#include <set>

namespace tolvane {
namespace {

using Progress = CourseSaver::Progress;

// The pause in seconds after each fetched item. In a save that fetches everything, item k goes out
// at (k - 1) * gap, so item 7 goes out at 4.2 s. The first test below also spells these times out
// as plain numbers.
constexpr double gap = 0.7;
const std::string stopped = "Saving was stopped. What was saved so far is kept.";

class CourseSaverTest : public testing::SaverTest {
protected:
    // The saver keeps one observer: a test that calls observe again replaces this one, and has to
    // fill `seen` itself if it wants to check it.
    CourseSaverTest() {
        saver.observe([this] { seen.push_back(saver.progress()); });
    }

    static Json lessons(int from, int to) {
        Json items = Json::array();
        for (int i = from; i <= to; ++i)
            items.push_back({{"id", std::to_string(i)},
                             {"type", "lesson"},
                             {"title", "L" + std::to_string(i)}});
        return items;
    }
    // Serves course `id` whose loose items are `items`, and each item's content.
    void serveCourse(const std::string& id, Json items, const std::string& title = "Spanish") {
        Json content = {{"items", items}};
        Json course = {{"title", title}, {"slug", "spanish"}, {"content", content}};
        // Registering an address again replaces its earlier answer. Tests rely on this to change a
        // course between two saves, or to make single items fail after this helper has served
        // them.
        transport.on(api("/course/" + id), Reply::json({{"data", course}}));
        // Each item needs a string "id" and a string "type", or the conversion throws. The type
        // becomes part of the address, as in /course/c1/lesson/3.
        for (const auto& item : items) {
            std::string itemId = item["id"];
            std::string kind = item["type"];
            transport.on(api("/course/" + id + "/" + kind + "/" + itemId),
                         Reply::json({{"id", itemId}, {"text", "content of " + itemId}}));
        }
    }
    // These are paths as the transport records them, with "/proxy" in front. They fit lessons
    // only; practice sets have "exercise" in that place.
    std::vector<std::string> itemPaths(const std::string& id, int from, int to) {
        std::vector<std::string> out;
        for (int i = from; i <= to; ++i)
            out.push_back("/proxy/course/" + id + "/lesson/" + std::to_string(i));
        return out;
    }
    // Throws when there is no record, so a missing course fails the test instead of looking like
    // one with nothing saved.
    std::vector<std::string> savedItemIds(const std::string& id) {
        std::vector<std::string> out;
        for (const auto& item : courses.course(id).value().items()) {
            if (item.saved)
                out.push_back(item.id);
        }
        return out;
    }
    std::vector<double> sendTimes() const {
        std::vector<double> out;
        for (const auto& s : transport.sent)
            out.push_back(s.at);
        return out;
    }
    static std::vector<std::string> ids(int from, int to) {
        std::vector<std::string> out;
        for (int i = from; i <= to; ++i)
            out.push_back(std::to_string(i));
        return out;
    }

    // One entry for each announced change, in order; nullopt means that no save is running.
    std::vector<std::optional<Progress>> seen;
};

TEST_F(CourseSaverTest, FirstSaveFetchesEveryItemPacedAndWritesTheRecordEveryFiveItems) {
    // The list gives the title to show until the course itself has been answered; after that the
    // course's own title takes over.
    courses.setList({{"c1", "Spanish (listed)", std::nullopt, true}});
    // The section title "Ungrouped" is expected to come out as "More". The loose items form a
    // second part with that same title, and the quiz among them is neither fetched nor counted,
    // which leaves six items.
    Json ungrouped = {{"title", "Ungrouped"}, {"items", lessons(1, 4)}};
    Json content = {{"sections", Json::array({ungrouped})},
                    {"items", Json::array({{{"id", "p1"}, {"type", "exercise"}},
                                           {{"id", "p2"}, {"type", "lesson-exercise"}},
                                           {{"id", "q"}, {"type", "quiz"}}})}};
    transport.on(
        api("/course/c1"),
        Reply::json({{"data", {{"title", "Spanish"}, {"slug", "es"}, {"content", content}}}}));
    for (std::string path :
         {"/lesson/1", "/lesson/2", "/lesson/3", "/lesson/4", "/exercise/p1", "/exercise/p2"})
        transport.on(api("/course/c1" + path), Reply::json({{"data", {{"path", path}}}}));

    // Read from the store inside the observer, this shows that the record was already written when
    // "5 done" was announced, not just at the end of the save.
    std::optional<SavedCourse> recordAtFive;
    saver.observe([&] {
        seen.push_back(saver.progress());
        if (saver.progress() && saver.progress()->done == 5)
            recordAtFive = courses.course("c1");
    });
    const Date began = loop.now();
    auto ended = run(saver.save("c1"));

    ASSERT_EQ(testing::errorText(ended), "");
    EXPECT_EQ(paths(),
              (std::vector<std::string>{"/proxy/course/c1", "/proxy/course/c1/lesson/1",
                                        "/proxy/course/c1/lesson/2", "/proxy/course/c1/lesson/3",
                                        "/proxy/course/c1/lesson/4", "/proxy/course/c1/exercise/p1",
                                        "/proxy/course/c1/exercise/p2"}));
    // The course request and the first item both go out at 0, since a pause follows only a fetched
    // item. Items 2 to 6 follow 0.7 s apart, and the last pause ends the save at 4.2 s.
    EXPECT_EQ(sendTimes(), (std::vector<double>{0, 0, 0.7, 1.4, 2.1, 2.8, 3.5}));
    EXPECT_DOUBLE_EQ(ended.at, 6 * gap) << "a pause after the last item too";
    EXPECT_EQ(transport.sent[0].request.header("Accept"), "application/json");
    EXPECT_EQ(transport.sent[0].request.header("Origin"), Config::learn());

    // Items 1 to 4 announce nothing, and neither does item 6: progress is told at the start, after
    // each fifth item and at the end.
    EXPECT_EQ(seen,
              (std::vector<std::optional<Progress>>{Progress{"Spanish (listed)", 0, 0},
                                                    Progress{"Spanish", 5, 6}, std::nullopt}));
    ASSERT_TRUE(recordAtFive);
    EXPECT_FALSE(recordAtFive->complete);
    // These counts take in saved items only: four lessons and the exercise p1. The sixth item is
    // in the course but not yet saved, so the record is not complete.
    EXPECT_EQ(recordAtFive->lessons() + recordAtFive->exercises(), 5);

    auto record = courses.course("c1");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->title, "Spanish");
    EXPECT_EQ(record->slug, "es");
    EXPECT_TRUE(record->complete);
    // Both stamps hold the time at which the save began, not its end 4.2 s later.
    EXPECT_EQ(record->savedAt, began);
    EXPECT_EQ(record->validatedAt, began);
    ASSERT_EQ(record->parts.size(), 2u);
    EXPECT_EQ(record->parts[0].title, "More");
    EXPECT_EQ(record->parts[1].title, "More");
    // Items without a title become "Practice set", and "lesson-exercise" is stored as plain
    // "exercise", the same word its address used.
    EXPECT_EQ(record->parts[1].items,
              (std::vector<SavedCourse::Item>{{"p1", "Practice set", "exercise", true},
                                              {"p2", "Practice set", "exercise", true}}));
    EXPECT_EQ(courses.savedIds(), std::vector<std::string>{"c1"});
    // Only what was inside "data" is stored, not the wrapper.
    EXPECT_EQ(courses.item("c1", "p2"), Json::parse(R"({"path":"/exercise/p2"})"));
    EXPECT_FALSE(saver.progress());
}

TEST_F(CourseSaverTest, SavingAgainReusesStoredItemsAndRefreshFetchesThemAll) {
    serveCourse("c1", lessons(1, 12));
    ASSERT_EQ(testing::errorText(run(saver.save("c1"))), "");

    transport.sent.clear();
    seen.clear();
    double began = testing::loopSeconds(loop);
    auto again = run(saver.save("c1"));
    EXPECT_EQ(testing::errorText(again), "");
    // The course is asked for even when nothing else is needed, because only its answer tells
    // which items it has now.
    EXPECT_EQ(paths(), std::vector<std::string>{"/proxy/course/c1"});
    EXPECT_DOUBLE_EQ(again.at, began) << "no pause for reused items";
    EXPECT_TRUE(courses.course("c1")->complete);
    EXPECT_EQ(seen.size(), 4u) << "begun, 5th, 10th, ended";

    transport.sent.clear();
    began = testing::loopSeconds(loop);
    // The second argument asks for a refresh: stored items are fetched again instead of reused.
    auto update = run(saver.save("c1", true));
    EXPECT_EQ(testing::errorText(update), "");
    auto expected = itemPaths("c1", 1, 12);
    expected.insert(expected.begin(), "/proxy/course/c1");
    EXPECT_EQ(paths(), expected);
    // sent[0] is the course request, so sent[i] is item i. Item 12 goes out 11 * 0.7 = 7.7 s after
    // the start, and the save ends at 8.4 s. The start is not zero here, so the sums need a
    // tolerance.
    for (int i = 1; i <= 12; ++i)
        EXPECT_NEAR(transport.sent[i].at - began, (i - 1) * gap, 1e-9) << "item " << i;
    EXPECT_NEAR(update.at - began, 12 * gap, 1e-9);
    EXPECT_TRUE(courses.course("c1")->complete);
}

TEST_F(CourseSaverTest, SavingAgainGivesTheLoopTurnsBetweenStoredItems) {
    serveCourse("c1", lessons(1, 12));
    ASSERT_EQ(testing::errorText(run(saver.save("c1"))), "");
    transport.sent.clear();

    // Other work waiting on the loop, such as the window drawing: one turn at
    // a time, for as long as the save runs.
    int turns = 0;
    bool saving = true;
    // Posts itself again until the observer below sees the save end. Without `saving` the chain
    // would never stop.
    std::function<void()> turn = [&] {
        ++turns;
        if (saving)
            loop.postWhenIdle(turn);
    };
    std::vector<int> turnsAtChange;
    saver.observe([&] {
        turnsAtChange.push_back(turns);
        saving = saver.progress().has_value();
    });
    // With a larger budget, twelve stored items might fit into one slice, and the result would
    // depend on the speed of the machine.
    saver.setSliceBudget(std::chrono::nanoseconds(0)); // a turn before every item
    loop.postWhenIdle(turn);
    auto ended = run(saver.save("c1"));

    EXPECT_EQ(testing::errorText(ended), "");
    EXPECT_EQ(paths(), std::vector<std::string>{"/proxy/course/c1"}) << "every item reused";
    // Changes at the start, after items 5 and 10, and at the end.
    ASSERT_EQ(turnsAtChange.size(), 4u);
    // Items 6 to 10 lie between these two changes, hence at least five turns; between the last two
    // lie items 11 and 12, hence at least two.
    EXPECT_GE(turnsAtChange[2] - turnsAtChange[1], 5) << "no turn between stored items";
    EXPECT_GE(turnsAtChange[3] - turnsAtChange[2], 2);
    EXPECT_TRUE(courses.course("c1")->complete);
}

TEST_F(CourseSaverTest, AnItemMarkedSavedWhoseContentIsGoneIsFetchedAgain) {
    serveCourse("c1", lessons(1, 3));
    ASSERT_EQ(testing::errorText(run(saver.save("c1"))), "");
    // The record still marks item 2 as saved. A save that trusted the mark alone would leave the
    // course complete with a lesson missing.
    courses.removeItem("c1", "2");

    transport.sent.clear();
    auto ended = run(saver.save("c1"));
    EXPECT_EQ(testing::errorText(ended), "");
    EXPECT_EQ(paths(), (std::vector<std::string>{"/proxy/course/c1", "/proxy/course/c1/lesson/2"}));
    EXPECT_TRUE(courses.item("c1", "2"));
}

TEST_F(CourseSaverTest, FailedItemsStopTheSaveOnlyWhenTheyOutweighTheItemsHandled) {
    struct Case {
        const char* name;
        int items;
        std::set<int> failing;
        std::string error; // "" when the save succeeds
        std::size_t itemRequests;
    };
    // The first set holds items 11 to 19, the nine that follow ten good ones; the second adds item
    // 20.
    std::set<int> tenToNineteen, tenToTwenty;
    for (int i = 11; i <= 19; ++i)
        tenToNineteen.insert(i);
    tenToTwenty = tenToNineteen;
    tenToTwenty.insert(20);
    // The cases fit this rule: a save stops once six or more items have failed and the failures
    // are at least as many as the saved items. Six failures against none stop it, five do not.
    // After ten saved items, nine failures go on (9 < 10) and the tenth stops it (10 = 10). The
    // request counts show that the stop comes at once, after 6 of 12 items in the first case, and
    // that the last failure gives the error.
    const std::vector<Case> cases = {
        {"first six fail", 12, {1, 2, 3, 4, 5, 6}, "item 6 lost", 6},
        {"first five fail", 12, {1, 2, 3, 4, 5}, "", 12},
        {"ten saved, then nine fail", 19, tenToNineteen, "", 19},
        {"ten saved, then ten fail", 20, tenToTwenty, "item 20 lost", 20},
        {"last three fail", 12, {10, 11, 12}, "", 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A separate course for each case, so that no case can reuse items stored by the one
        // before.
        const std::string id = "k" + std::to_string(&c - cases.data());
        serveCourse(id, lessons(1, c.items));
        for (int i : c.failing)
            transport.on(api("/course/" + id + "/lesson/" + std::to_string(i)),
                         Reply::fail("item " + std::to_string(i) + " lost"));
        transport.sent.clear();
        seen.clear();

        auto ended = run(saver.save(id));
        EXPECT_EQ(testing::errorText(ended), c.error);
        EXPECT_EQ(transport.sent.size(), 1 + c.itemRequests);
        EXPECT_FALSE(saver.progress());
        EXPECT_EQ(seen.back(), std::nullopt);
        if (c.error.empty()) {
            auto record = courses.course(id);
            ASSERT_TRUE(record);
            // The save succeeded, but a failed item keeps the record incomplete, so a later save
            // can fetch what is missing.
            EXPECT_FALSE(record->complete);
            std::vector<std::string> expected;
            for (int i = 1; i <= c.items; ++i) {
                if (!c.failing.contains(i))
                    expected.push_back(std::to_string(i));
            }
            EXPECT_EQ(savedItemIds(id), expected);
        }
    }
}

TEST_F(CourseSaverTest, AStopKeepsTheRecordAsLastWrittenAndTheNextSaveGoesOn) {
    serveCourse("c1", lessons(1, 12));
    auto ended = start(saver.save("c1"));
    // The clock stands at 4.5 s and the pause would end at 4.9 s. Eight requests have gone out:
    // the course and seven items.
    loop.advance(6 * gap + 0.3); // the 7th item was fetched at 4.2 s; its pause runs
    ASSERT_EQ(transport.sent.size(), 8u);
    saver.cancel("c1");
    EXPECT_TRUE(saver.cancelled().contains("c1"));
    // Takes the clock to 5.5 s, past the moment at which item 8 would have been fetched.
    loop.advance(1);

    ASSERT_TRUE(ended->done);
    EXPECT_EQ(testing::errorText(*ended), stopped);
    EXPECT_EQ(transport.sent.size(), 8u) << "nothing asked after the stop";
    EXPECT_FALSE(saver.progress());
    EXPECT_EQ(seen.back(), std::nullopt);
    auto record = courses.course("c1");
    ASSERT_TRUE(record);
    EXPECT_FALSE(record->complete);
    // The record was last written after item 5. Items 6 and 7 are stored as content, but no record
    // marks them as saved.
    EXPECT_EQ(savedItemIds("c1"), ids(1, 5));
    EXPECT_TRUE(courses.item("c1", "6"));
    EXPECT_TRUE(courses.item("c1", "7"));

    transport.sent.clear();
    auto next = run(saver.save("c1"));
    EXPECT_EQ(testing::errorText(next), "");
    EXPECT_FALSE(saver.cancelled().contains("c1"));
    // Items 6 and 7 are fetched again although their content is there: an item is reused only when
    // the record marks it and its content exists.
    auto expected = itemPaths("c1", 6, 12);
    expected.insert(expected.begin(), "/proxy/course/c1");
    EXPECT_EQ(paths(), expected);
    EXPECT_TRUE(courses.course("c1")->complete);
}

TEST_F(CourseSaverTest, AnUpdateDeletesTheContentOfRemovedItemsByExactName) {
    serveCourse("c1", lessons(1, 1));
    // Replaces the course just served, whose helper call was needed for the content of item 1. Of
    // the new ids, "1" begins "12" and "12" begins "123", so deleting by the start of a name would
    // take too much.
    transport.on(api("/course/c1"),
                 Reply::json({{"content",
                               {{"items", Json::array({{{"id", "12"}, {"type", "lesson"}},
                                                       {{"id", "123"}, {"type", "lesson"}},
                                                       {{"id", "1"}, {"type", "lesson"}}})}}}}));
    for (auto id : {"12", "123"})
        transport.on(api("/course/c1/lesson/" + std::string(id)), Reply::json({{"id", id}}));
    ASSERT_EQ(testing::errorText(run(saver.save("c1"))), "");
    ASSERT_TRUE(courses.item("c1", "12"));

    serveCourse("c1", Json::array({{{"id", "123"}, {"type", "lesson"}},
                                   {{"id", "1"}, {"type", "lesson"}}}));
    // The refresh finds item 12 gone from the course and deletes its content; item 123 has to
    // survive that.
    ASSERT_EQ(testing::errorText(run(saver.save("c1", true))), "");
    EXPECT_FALSE(courses.item("c1", "12"));
    EXPECT_TRUE(courses.item("c1", "123"));
    EXPECT_TRUE(courses.item("c1", "1"));
}

TEST_F(CourseSaverTest, ASecondSaveWhileOneRunsFailsAndTheFirstGoesOn) {
    serveCourse("c1", lessons(1, 3));
    serveCourse("c2", lessons(1, 3));
    auto first = start(saver.save("c1"));
    // Runs to its end while the first save is still waiting between items, since the refusal needs
    // no request.
    auto second = run(saver.save("c2"));
    EXPECT_EQ(testing::errorText(second),
              "Another course is being saved. Please wait for it to finish.");
    // Three items take 2.1 s. The limit of 50 steps, 5 s in all, makes a save that never ends fail
    // the test instead of hanging it.
    for (int i = 0; i < 50 && !first->done; ++i)
        loop.advance(0.1);
    EXPECT_EQ(testing::errorText(*first), "");
    EXPECT_EQ(courses.savedIds(), std::vector<std::string>{"c1"});
}

TEST_F(CourseSaverTest, SavesThatEndBeforeTheItemsStoreNothing) {
    // A course with nothing but a quiz has no items to save, which counts as an error and not as
    // an empty course.
    Json quizOnly = {
        {"sections", Json::array({{{"title", "S"},
                                   {"items", Json::array({{{"id", "q"}, {"type", "quiz"}}})}}})}};
    transport.on(api("/course/quiz"), Reply::json({{"title", "Q"}, {"content", quizOnly}}));
    transport.on(api("/course/gone"), Reply::ok(404, "Not found", "text/html"));
    transport.on(api("/course/locked"), Reply::ok(403, ""));
    transport.on(api("/course/offline"),
                 Reply::fail("The Internet connection appears to be offline."));
    struct Case {
        std::string id;
        std::string error;
        std::size_t requests;
    };
    // The last two ids are refused before any request, since they cannot stand as one path
    // segment. A 403 gets its own message about signing in; the 404 is reported by its number.
    const std::vector<Case> cases = {
        {"quiz", "This course has no lessons or practice sets yet.", 1},
        {"gone", "The course site answered 404.", 1},
        {"locked", "The course site did not accept the sign-in. Open Courses once, then try again.",
         1},
        {"offline", "The Internet connection appears to be offline.", 1},
        {"../admin", "The course site sent an id that the app cannot use.", 0},
        {"a b", "The course site sent an id that the app cannot use.", 0},
    };
    for (const auto& c : cases) {
        transport.sent.clear();
        seen.clear();
        auto ended = run(saver.save(c.id));
        EXPECT_EQ(testing::errorText(ended), c.error) << c.id;
        EXPECT_EQ(transport.sent.size(), c.requests) << c.id;
        // Even a refused id announces a start and an end. The title is "Course" because the list
        // names none of these ids, and the save ends before a title from an answer is shown.
        EXPECT_EQ(seen,
                  (std::vector<std::optional<Progress>>{Progress{"Course", 0, 0}, std::nullopt}))
            << c.id;
        EXPECT_FALSE(courses.course(c.id)) << c.id;
    }
    EXPECT_TRUE(courses.savedIds().empty());
}

TEST_F(CourseSaverTest, AnItemIdThatIsNoPlainPathSegmentFailsThatItemOnly) {
    // The middle id would lead out of the course's own address. It is never requested and counts
    // as one failed item, whereas a course id of that kind ends the whole save.
    serveCourse("c1", Json::array({{{"id", "1"}, {"type", "lesson"}},
                                   {{"id", "../../tq/admin"}, {"type", "lesson"}},
                                   {{"id", "3"}, {"type", "lesson"}}}));
    auto ended = run(saver.save("c1"));
    EXPECT_EQ(testing::errorText(ended), "");
    EXPECT_EQ(paths(), (std::vector<std::string>{"/proxy/course/c1", "/proxy/course/c1/lesson/1",
                                                 "/proxy/course/c1/lesson/3"}));
    EXPECT_FALSE(courses.course("c1")->complete);
    EXPECT_EQ(savedItemIds("c1"), (std::vector<std::string>{"1", "3"}));
}

TEST_F(CourseSaverTest, HostileIdsReachTheStoreOnlyAsSafeNames) {
    // The characters : @ = ; are allowed in a URL path segment, so the saver takes these ids as
    // they are, and it is left to the store's names to escape them.
    const std::string id = "c:1@x";
    serveCourse(id, Json::array({{{"id", "i=1;x"}, {"type", "lesson"}}}));
    ASSERT_EQ(testing::errorText(run(saver.save(id))), "");
    EXPECT_TRUE(courses.item(id, "i=1;x"));
    for (const auto& file : std::filesystem::directory_iterator(folder())) {
        auto name = file.path().filename().string();
        EXPECT_EQ(name.find_first_of(":@=;"), std::string::npos) << name;
    }
}

} // namespace
} // namespace tolvane
