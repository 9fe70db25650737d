/*
 * Feeds small JSON answers to the functions that turn the course site's replies into parts, listed
 * courses and request paths, and compares the whole result. They are called directly, without
 * transport or store, so each test stands alone. Leniency has two levels: a single bad field or
 * entry is skipped or given a default, but an array with a non-object in it is refused as a whole.
 * The path functions are strict and give no path for an id they cannot use.
 */
#include "courses/course_answers.hpp"

#include <gtest/gtest.h>

namespace tolvane::course_answers {
namespace {

using Item = SavedCourse::Item;
using Part = SavedCourse::Part;

// The text must be valid JSON, because the parse result is dereferenced without a check.
Json parsed(std::string_view text) {
    return *json::parse(text);
}

// Loose items form a last part, titled "More" when sections come before it and left untitled when
// it stands alone. An item without a text title is named after its kind, "Lesson" or "Practice
// set", so the number 7 as a title gives "Practice set". The Quizzes section vanishes because its
// one item has no known kind, which leaves it empty.
TEST(CourseAnswers, OutlineTurnsUngroupedAndLooseItemsIntoMore) {
    struct Case {
        const char* name;
        std::string content;
        std::vector<Part> parts;
    };
    const std::vector<Case> cases = {
        {"ungrouped section and loose items",
         R"({"sections":[{"title":"Ungrouped","items":[{"id":"1","type":"lesson","title":"One"},
                                                    {"id":"2","type":"lesson"}]}],
             "items":[{"id":"3","type":"exercise"},{"id":"4","type":"lesson","title":"Four"}]})",
         {{"More", {{"1", "One", "lesson", false}, {"2", "Lesson", "lesson", false}}},
          {"More", {{"3", "Practice set", "exercise", false}, {"4", "Four", "lesson", false}}}}},
        {"loose items only",
         R"({"items":[{"id":"a","type":"lesson","title":"A"}]})",
         {{"", {{"a", "A", "lesson", false}}}}},
        {"sections keep their titles; a missing one is empty; empty sections vanish",
         R"({"sections":[{"title":"Basics","items":[{"id":"1","type":"lesson"}]},
                         {"title":"Empty","items":[]},
                         {"title":"Quizzes","items":[{"id":"q","type":"quiz"}]},
                         {"items":[{"id":"2","type":"exercise","title":7}]}]})",
         {{"Basics", {{"1", "Lesson", "lesson", false}}},
          {"", {{"2", "Practice set", "exercise", false}}}}},
        {"a sections array with a non-object counts as absent",
         R"({"sections":[{"title":"S","items":[{"id":"1","type":"lesson"}]}, 3],
             "items":[{"id":"2","type":"lesson"}]})",
         {{"", {{"2", "Lesson", "lesson", false}}}}},
        {"items of a wrong type count as absent",
         R"({"sections":{"title":"S"},"items":"none"})",
         {}},
        {"no content at all", R"({})", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(outline(parsed(c.content)), c.parts) << c.name;
}

// Matching ignores case and looks for the word inside the value, so "Video_Lesson" is a lesson.
// When both words occur exercise wins, as in "lesson-exercise". A word wrapped in an object or an
// array still counts.
TEST(CourseAnswers, ItemKindFromTheTypeValue) {
    struct Case {
        std::string type; // JSON text; "" for no type at all
        std::optional<std::string> kind;
    };
    const std::vector<Case> cases = {
        {R"("lesson")", "lesson"},
        {R"("Video_Lesson")", "lesson"},
        {R"("lesson-exercise")", "exercise"},
        {R"("EXERCISE")", "exercise"},
        {R"("quiz")", std::nullopt},
        {R"(3)", std::nullopt},
        {R"({"name":"Lesson"})", "lesson"},
        {R"(["exercise"])", "exercise"},
        {R"(null)", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        // Keeps two cases apart: the text null parses to a JSON null that is passed by address,
        // while an empty text stands for a missing type and is passed as nullptr.
        auto value = c.type.empty() ? std::nullopt : json::parse(c.type);
        EXPECT_EQ(itemKind(value ? &*value : nullptr), c.kind) << c.type;
    }
}

TEST(CourseAnswers, ItemsWithoutTextIdsOrKnownTypesAreSkipped) {
    auto parts = outline(parsed(R"({"items":[{"id":12,"type":"lesson"},{"type":"lesson"},
                                             {"id":"ok","type":"lesson"},"not an object"]})"));
    EXPECT_TRUE(parts.empty()) << "an items array with a non-object counts as absent";

    // The same items without the stray string. Now the array is read, and only the entries with a
    // numeric id and with no id drop out.
    parts = outline(parsed(R"({"items":[{"id":12,"type":"lesson"},{"type":"lesson"},
                                        {"id":"ok","type":"lesson"}]})"));
    EXPECT_EQ(parts, (std::vector<Part>{{"", {{"ok", "Lesson", "lesson", false}}}}));
}

// An entry needs a text id and a text title, so 3 and c4 are left out. The other fields fall back:
// "yes" is not a Boolean and reads as not enrolled, and the slug 5 reads as absent.
TEST(CourseAnswers, CourseListReadsLenientlyButNeedsItsCoursesArray) {
    auto list = courseList(parsed(R"({"courses":[
        {"id":"c1","title":"One","slug":"one","enrolled":true},
        {"id":"c2","title":"Two","enrolled":"yes"},
        {"id":3,"title":"Three"},
        {"id":"c4"},
        {"id":"c5","title":"Five","slug":5}]})"));
    ASSERT_TRUE(list);
    EXPECT_EQ(*list, (std::vector<ListedCourse>{{"c1", "One", "one", true},
                                                {"c2", "Two", std::nullopt, false},
                                                {"c5", "Five", std::nullopt, false}}));

    for (auto text :
         {R"({})", R"({"courses":{}})", R"({"courses":[{"id":"a","title":"A"},1]})", R"([])"})
        EXPECT_FALSE(courseList(parsed(text))) << text;
    // An empty array is a valid answer with no courses, distinct from the refusals above.
    EXPECT_EQ(courseList(parsed(R"({"courses":[]})")), std::vector<ListedCourse>{});
}

// The envelope is removed only when data is an object. With an array there the whole answer is
// kept, its other fields included.
TEST(CourseAnswers, EnvelopeGivesTheDataObjectWhenThereIsOne) {
    EXPECT_EQ(unwrapped(parsed(R"({"data":{"title":"T"},"ok":true})")), parsed(R"({"title":"T"})"));
    EXPECT_EQ(unwrapped(parsed(R"({"data":[1],"title":"T"})")),
              parsed(R"({"data":[1],"title":"T"})"));
    EXPECT_EQ(unwrapped(parsed(R"({"title":"T"})")), parsed(R"({"title":"T"})"));
}

TEST(CourseAnswers, IdsMustStayOnePlainPathSegment) {
    EXPECT_EQ(coursePath("c-7_x.y~z"), "/course/c-7_x.y~z");
    EXPECT_EQ(itemPath("7", "lesson", "i:1@2"), "/course/7/lesson/i:1@2");
    // Besides separators, the list covers dot segments, which would move to another path, and
    // their percent-encoded form. The last string is given its length of 3 because a plain literal
    // would end at the zero byte and leave just "a".
    for (const std::string& bad :
         std::vector<std::string>{"", ".", "..", "a/b", "a?b", "a#b", "a b", "%2e%2e", "é", "a\"b",
                                  std::string("a\0b", 3)}) {
        EXPECT_FALSE(coursePath(bad)) << bad;
        EXPECT_FALSE(itemPath("7", "lesson", bad)) << bad;
    }
}

} // namespace
} // namespace tolvane::course_answers
