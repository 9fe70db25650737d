/*
 * Runs the saver's list refresh and API calls against scripted answers, then checks what was sent,
 * what is stored and how often the observer was told. A refresh asks for the course list first and
 * goes on to the style sheet once the list is accepted. An answer that cannot be used must leave
 * the list, the saved courses and the change count as they were. Answers are set before the call
 * that needs them and stay in force until replaced, so several refreshes can share one.
 */
#include "courses/saver_fixture.hpp"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

class CourseListTest : public testing::SaverTest {
protected:
    // The count shows both that observers are told and that they are told once per refresh, not
    // once per course.
    CourseListTest() {
        saver.observe([this] { ++changes; });
    }

    // Stores the course and its one item separately, as two records, so that tests can check that
    // both go when a course is dropped. Both times are the loop's current time.
    SavedCourse savedCourse(std::string id) {
        SavedCourse course;
        course.id = id;
        course.title = "Course " + id;
        course.parts = {{"", {{"i1", "Lesson", "lesson", true}}}};
        course.savedAt = loop.now();
        course.validatedAt = loop.now();
        course.complete = true;
        courses.setCourse(course);
        courses.setItem(id, "i1", Json::object());
        return course;
    }
    void answerList(const std::string& body, int status = 200) {
        transport.on(learn("/tq/my-courses"), Reply::ok(status, body));
    }
    void answerSheet(std::string css, int status = 200) {
        transport.on(learn("/tq/static/brand.css"), Reply::ok(status, std::move(css), "text/css"));
    }
    // Runs the loop until the refresh ends. A refusal is a false result; if the refresh ended
    // without a value, value() would throw and fail the test.
    bool refresh() { return run(saver.refreshList()).value.value(); }

    int changes = 0;
};

TEST_F(CourseListTest, ConfirmsEnrolledCoursesAndDropsTheOthersWithTheirItems) {
    savedCourse("a");
    savedCourse("b");
    savedCourse("c");
    savedCourse("a7");
    // Moves the clock on, so that a validatedAt equal to now proves the refresh renewed it rather
    // than left over from saving.
    loop.advance(1000);
    // Of the four saved courses only a survives. The site says b is not enrolled, c is missing
    // from the answer, and the text "true" for a7 is not a Boolean, so it counts as not enrolled.
    // The entry without an id is skipped and does not spoil the rest.
    answerList(R"({"courses":[{"id":"a","title":"A","slug":"a-slug","enrolled":true},
                              {"id":"b","title":"B","enrolled":false},
                              {"id":"a7","title":"A7","enrolled":"true"},
                              {"title":"no id"}]})");
    answerSheet("body { color: teal }");

    EXPECT_TRUE(refresh());
    EXPECT_EQ(courses.list(), (std::vector<ListedCourse>{{"a", "A", "a-slug", true},
                                                         {"b", "B", std::nullopt, false},
                                                         {"a7", "A7", std::nullopt, false}}));
    EXPECT_EQ(courses.savedIds(), std::vector<std::string>{"a"});
    EXPECT_EQ(courses.course("a")->validatedAt, loop.now());
    EXPECT_TRUE(courses.item("a", "i1"));
    for (auto gone : {"b", "c", "a7"}) {
        EXPECT_FALSE(courses.course(gone)) << gone;
        EXPECT_FALSE(courses.item(gone, "i1")) << gone;
    }
    EXPECT_EQ(courses.lessonCSS(), "body { color: teal }");
    // Three courses went and a new list and style sheet came in, yet the observer hears of it
    // once.
    EXPECT_EQ(changes, 1);

    // The list is requested before the style sheet, so the indexes below are fixed. The list
    // request carries an Origin, the style sheet request does not.
    ASSERT_EQ(transport.sent.size(), 2u);
    const auto& list = transport.sent[0].request;
    EXPECT_EQ(list.url, learn("/tq/my-courses"));
    EXPECT_EQ(list.header("Accept"), "application/json");
    EXPECT_EQ(list.header("Origin"), Config::learn());
    EXPECT_EQ(list.header("Referer"), Config::learn() + "/");
    const auto& sheet = transport.sent[1].request;
    EXPECT_EQ(sheet.header("Accept"), "*/*");
    EXPECT_FALSE(sheet.header("Origin"));
}

// An empty list is doubtful while a course is saved: the refresh reports false, keeps the list and
// stops after one request, without asking for the style sheet. Once nothing is saved the same
// answer is accepted, and it clears the list.
TEST_F(CourseListTest, AnEmptyListNeverTakesSavedCoursesAway) {
    courses.setList({{"a", "A", std::nullopt, true}});
    savedCourse("a");
    answerList(R"({"courses":[]})");
    answerSheet("css");
    EXPECT_FALSE(refresh());
    EXPECT_EQ(courses.list().size(), 1u);
    EXPECT_TRUE(courses.course("a"));
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(transport.sent.size(), 1u);

    courses.remove("a");
    EXPECT_TRUE(refresh());
    EXPECT_TRUE(courses.list().empty());
    EXPECT_EQ(changes, 1);
}

TEST_F(CourseListTest, AnswersThatCannotBeUsedChangeNothing) {
    struct Case {
        const char* name;
        std::optional<std::string> body; // absent: a transport failure
        int status;
    };
    const std::vector<Case> cases = {
        {"no connection", std::nullopt, 0},
        {"server error", R"({"courses":[]})", 500},
        {"not JSON", "<html>Sign in</html>", 200},
        {"an array", R"([{"id":"x","title":"X"}])", 200},
        {"no courses", R"({"data":{"courses":[]}})", 200},
        {"courses with a non-object", R"({"courses":[{"id":"x","title":"X","enrolled":true},"y"]})",
         200},
    };
    // The cases run one after another on this same list and course, so damage done by one would
    // also show in those after it.
    courses.setList({{"a", "A", std::nullopt, true}});
    savedCourse("a");
    for (const auto& c : cases) {
        if (c.body)
            answerList(*c.body, c.status);
        else
            transport.on(learn("/tq/my-courses"), Reply::fail());
        EXPECT_FALSE(refresh()) << c.name;
        EXPECT_EQ(courses.list(), (std::vector<ListedCourse>{{"a", "A", std::nullopt, true}}))
            << c.name;
        EXPECT_TRUE(courses.course("a")) << c.name;
    }
    // Checked after the loop, so it covers every refused answer together.
    EXPECT_EQ(changes, 0);
}

// With no course saved an empty list is accepted, which lets each refresh reach the style sheet. A
// 404 and a failed connection both keep the old sheet, and neither makes the refresh itself fail.
TEST_F(CourseListTest, TheEarlierStyleSheetStaysWhenTheNewOneCannotBeHad) {
    store.setBlob(CourseStore::cssName, "old");
    answerList(R"({"courses":[]})");
    answerSheet("Not found", 404);
    EXPECT_TRUE(refresh());
    EXPECT_EQ(courses.lessonCSS(), "old");

    transport.on(learn("/tq/static/brand.css"), Reply::fail());
    EXPECT_TRUE(refresh());
    EXPECT_EQ(courses.lessonCSS(), "old");

    // An empty body with status 200 replaces the old sheet, so the status decides and not the
    // content.
    answerSheet("");
    EXPECT_TRUE(refresh());
    EXPECT_EQ(courses.lessonCSS(), "") << "a 200 answer is stored whatever its length";
}

TEST_F(CourseListTest, ApiUnwrapsTheEnvelopeAndNamesWhatWentWrong) {
    struct Case {
        int status;
        std::string body;
        std::string outcome; // the answer as JSON, or the error message
    };
    // A 200 is not enough by itself: the body must be a JSON object, or the message names the
    // status as for any other failure. Data that is text is not an envelope, so that answer is
    // returned whole. 401 and 403 share one message, and 429 has its own.
    const std::vector<Case> cases = {
        {200, R"({"data":{"title":"T"},"meta":1})", R"({"title":"T"})"},
        {200, R"({"data":"text","title":"T"})", R"({"data":"text","title":"T"})"},
        {200, R"([{"title":"T"}])", "The course site answered 200."},
        {200, "<html></html>", "The course site answered 200."},
        {401, "", "The course site did not accept the sign-in. Open Courses once, then try again."},
        {403, "{}",
         "The course site did not accept the sign-in. Open Courses once, then try again."},
        {429, "{}", "The course site asked the app to slow down. Please try again in a minute."},
        {404, "{}", "The course site answered 404."},
        {502, "{}", "The course site answered 502."},
    };
    for (const auto& c : cases) {
        transport.on(api("/course/7"), Reply::ok(c.status, c.body));
        auto ended = run(saver.api("/course/7"));
        // Folds both ways of ending into one string, so a single comparison also notices an error
        // where an answer was expected.
        std::string outcome = ended.value ? json::dump(*ended.value) : testing::errorText(ended);
        EXPECT_EQ(outcome, c.outcome) << c.status << " " << c.body;
    }
    const auto& sent = transport.sent.back().request;
    EXPECT_EQ(sent.url, Config::learn() + "/proxy/course/7");
    EXPECT_EQ(sent.header("Accept"), "application/json");
    EXPECT_EQ(sent.header("Origin"), Config::learn());

    // Emptied so that the last check can show that neither refused path led to a request. The
    // first path has a space in its id, and the second does not begin with a slash.
    transport.sent.clear();
    EXPECT_EQ(testing::errorText(run(saver.api("/course/a b"))),
              "The course site sent an id that the app cannot use.");
    EXPECT_EQ(testing::errorText(run(saver.api("@evil.example/x"))),
              "The course site sent an id that the app cannot use.");
    EXPECT_TRUE(transport.sent.empty());
}

} // namespace
} // namespace tolvane
