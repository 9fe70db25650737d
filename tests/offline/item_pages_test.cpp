/*
 * Checks the pages for a single saved lesson or exercise, first as whole framed pages and then
 * piece by piece. The fixture tests write a course and its items through `courses`, and `pages`
 * reads them back from the same underlying store, so the data must be in place before a page is
 * asked for. The later tests call the static builders lessonBody, rich and exerciseBody straight
 * on JSON or text, with no store at all. The expected HTML is spelled out tag by tag, so a change
 * to the markup has to be repeated here.
 */
#include "offline_fixture.hpp"

namespace tolvane::testing {
namespace {

class ItemPages : public OfflineFixture {
protected:
    // Course "c" with saved items a, c and d around an unsaved b.
    void SetUp() override {
        SavedCourse c{"c", "Course <C>", std::nullopt, {}, clock.now(), clock.now(), true};
        c.parts.push_back(
            {"One", {{"a", "First", "lesson", true}, {"b", "Skipped", "lesson", false}}});
        // c opens a second part, so the step from a to c crosses a part border as well as the
        // unsaved b.
        c.parts.push_back(
            {"Two", {{"c", "Middle", "exercise", true}, {"d", "Last & least", "lesson", true}}});
        courses.setCourse(c);
        // b gets no content, in line with its false flag. Flag and content are stored separately,
        // so a test can set one without the other.
        for (std::string_view id : {"a", "d"})
            courses.setItem("c", id, Json{{"note", "<p>Note " + std::string(id) + "</p>"}});
        courses.setItem("c", "c", Json{{"questions", Json::array()}});
    }
};

// The angle brackets of the title come out as entities, while the link's own tag stays markup.
const std::string back = "<a class=\"back\" href=\"tqoffline://course/c\">‹ Course &lt;C&gt;</a>";

// d is the last item, so its navigation holds a Back link and an empty span where Next would be.
// The body is compared whole, so nothing else may stand between the two copies of the navigation.
TEST_F(ItemPages, LessonPageHasHeadContentAndNavigationTwice) {
    std::string doc = pages.itemPage("c", "d");
    EXPECT_EQ(titleOf(doc), "Last &amp; least");
    const std::string nav =
        "<div class=\"nav\"><a class=\"btn\" href=\"tqoffline://course/c/item/c\">"
        "‹ Back</a><span></span></div>";
    EXPECT_EQ(bodyOf(doc), back + nav +
                               "<h1>Last &amp; least</h1>"
                               "<div class=\"lesson\"><p>Note d</p></div>" +
                               nav);
    // The built-in sheet has the same dark @media text, so the helper compares positions: one that
    // comes before the built-in sheet can only belong to the brand block.
    EXPECT_TRUE(hasBrandBlock(doc));
}

TEST_F(ItemPages, NavigationSkipsUnsavedItemsAndUsesPlaceholdersAtTheEnds) {
    struct Case {
        std::string_view item, nav;
    };
    // From a, Next leads to c and not to the unsaved b, and an empty span holds the place of Back.
    // c has saved neighbours on both sides and gets both links.
    const Case cases[] = {
        {"a", "<div class=\"nav\"><span></span><a class=\"btn main\" "
              "href=\"tqoffline://course/c/item/c\">Next ›</a></div>"},
        {"c", "<div class=\"nav\"><a class=\"btn\" href=\"tqoffline://course/c/item/a\">‹ Back</a>"
              "<a class=\"btn main\" href=\"tqoffline://course/c/item/d\">Next ›</a></div>"},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(bodyOf(pages.itemPage("c", c.item)).starts_with(back + std::string(c.nav)))
            << c.item;

    // y stands second, but the item before it is not saved, so it has no neighbour on either side
    // and both places are empty spans.
    SavedCourse only{"solo", "Solo", std::nullopt, {}, clock.now(), clock.now(), true};
    only.parts.push_back({"", {{"x", "X", "exercise", false}, {"y", "Y", "lesson", true}}});
    courses.setCourse(only);
    // An empty object is still readable content, so y gets a page of its own instead of falling
    // back to the course contents.
    courses.setItem("solo", "y", Json::object());
    EXPECT_EQ(bodyOf(pages.itemPage("solo", "y")),
              "<a class=\"back\" href=\"tqoffline://course/solo\">‹ Solo</a>"
              "<div class=\"nav\"><span></span><span></span></div><h1>Y</h1>"
              "<p class=\"empty\">This lesson has no written part.</p>"
              "<div class=\"nav\"><span></span><span></span></div>");
}

TEST_F(ItemPages, MissingUnsavedOrUnreadableItemsShowTheCourse) {
    // Cut-off JSON takes the place of d's content while the course still lists d as saved, so the
    // trouble shows only when the content is parsed.
    store.setBlob(CourseStore::itemName("c", "d"), "{\"note\": ");
    const std::string contents = pages.coursePage("c");
    // In turn: listed but not saved, not in the course, an empty id, and saved with unreadable
    // content.
    for (std::string_view item : {"b", "zz", "", "d"})
        EXPECT_EQ(pages.itemPage("c", item), contents) << item;
    // Content alone is not enough. The course still marks b as unsaved, and that flag decides.
    courses.setItem("c", "b", Json{{"note", "stored anyway"}});
    EXPECT_EQ(pages.itemPage("c", "b"), contents);
    // This parses as JSON, but an item has to be an object, so an array counts as unreadable.
    store.setBlob(CourseStore::itemName("c", "a"), "[1]");
    EXPECT_EQ(pages.itemPage("c", "a"), contents);
    EXPECT_EQ(pages.itemPage("nope", "a"), pages.coursePage("nope"));
}

TEST_F(ItemPages, LapsedCourseShowsTheLockedPage) {
    // The page reads the stored course, so the changed copy has to be written back. The
    // dereference relies on SetUp having stored the course.
    auto course = *courses.course("c");
    // A validation exactly this far behind the clock already counts as lapsed. Item a is still
    // saved and readable, so the lock takes precedence over its content.
    course.validatedAt = clock.now() - 2592000;
    courses.setCourse(course);
    EXPECT_EQ(pages.itemPage("c", "a"), pages.locked(course));
}

// The body is joined from up to three pieces in this order: a note on the number of videos, the
// text of one language, and the item's own note unless it equals that text. The "no written part"
// sentence appears only when all three are missing, so a video alone keeps it away.
TEST(LessonBody, PrefersEnglishAndCountsVideos) {
    struct Case {
        std::string_view name;
        Json item;
        std::string body;
    };
    // "three videos" offers four candidates: videoUrl, a link, a url, and an entry with an empty
    // link beside a url. The last is not counted in spite of its url, which gives 3. In "wrong
    // types" the braces build videos as an object, because a list of string-keyed pairs becomes an
    // object and not an array. In the last case a single stray string or number discards its whole
    // array, so only videoUrl is counted and the English text is gone.
    const Case cases[] = {
        {"english preferred",
         Json{{"lessonLanguages",
               {{{"locale", "de"}, {"content", "<p>Hallo</p>"}},
                {{"locale", "en"}, {"content", "<p>Hi</p>"}}}}},
         "<div class=\"lesson\"><p>Hi</p></div>"},
        {"else the first",
         Json{{"lessonLanguages",
               {{{"locale", "de"}, {"content", "<p>Hallo</p>"}},
                {{"locale", "fr"}, {"content", "Salut"}}}}},
         "<div class=\"lesson\"><p>Hallo</p></div>"},
        {"three videos",
         Json{{"videoUrl", "https://v/1"},
              {"videos",
               {{{"link", "https://v/2"}},
                {{"url", "https://v/3"}},
                {{"link", ""}, {"url", "https://v/4"}}}},
              {"lessonLanguages", {{{"locale", "en"}, {"content", "<p>Body</p>"}}}}},
         "<p class=\"note\">This lesson has 3 videos, which play with a connection.</p>"
         "<div class=\"lesson\"><p>Body</p></div>"},
        {"one video only", Json{{"videoUrl", ""}, {"videos", {{{"url", "https://v/1"}}}}},
         "<p class=\"note\">This lesson has a video, which plays with a connection.</p>"},
        {"note equal to content",
         Json{{"lessonLanguages", {{{"locale", "en"}, {"content", "<p>Same</p>"}}}},
              {"note", "<p>Same</p>"}},
         "<div class=\"lesson\"><p>Same</p></div>"},
        {"note after content",
         Json{{"lessonLanguages", {{{"locale", "en"}, {"content", "<p>A</p>"}}}},
              {"note", "<p>B</p>"}},
         "<div class=\"lesson\"><p>A</p></div><div class=\"lesson\"><p>B</p></div>"},
        {"wrong types",
         Json{{"lessonLanguages", "en"},
              {"videoUrl", 3},
              {"videos", {{"link", 4}}},
              {"note", Json::array()}},
         "<p class=\"empty\">This lesson has no written part.</p>"},
        {"content not text", Json{{"lessonLanguages", {{{"locale", "en"}, {"content", 12}}}}},
         "<p class=\"empty\">This lesson has no written part.</p>"},
        {"arrays holding a non-object",
         Json{{"lessonLanguages", {{{"locale", "en"}, {"content", "<p>Hi</p>"}}, "de"}},
              {"videoUrl", "https://v/1"},
              {"videos", {{{"link", "https://v/2"}}, 5}}},
         "<p class=\"note\">This lesson has a video, which plays with a connection.</p>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OfflinePages::lessonBody(c.item), c.body) << c.name;
}

// Text is kept or escaped as a whole. It passes as HTML when "<" or "</" is followed directly by a
// letter and a ">" comes later. "1 <2> 3" fails on the digit, "< b>" on the space and "<b" on the
// missing ">".
TEST(Rich, KeepsHtmlAndEscapesPlainText) {
    struct Case {
        std::string_view in, out;
    };
    const Case cases[] = {
        {"<b>bold</b>", "<b>bold</b>"},
        {"line<br>", "line<br>"},
        {"x </p> y", "x </p> y"},
        {"a < b", "a &lt; b"},
        {"1 <2> 3", "1 &lt;2&gt; 3"},
        {"< b>", "&lt; b&gt;"},
        {"\"quoted\" & more", "&quot;quoted&quot; &amp; more"},
        {"<b", "&lt;b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OfflinePages::rich(c.in), c.out) << c.in;
}

// The sentence appears even for an exercise without usable questions, so 0 is a valid argument and
// takes the plural.
std::string noteOf(int n) {
    return "<p class=\"note\">" + std::to_string(n) + (n == 1 ? " question" : " questions") +
           ". Practise here with no connection; marked attempts are taken on the course site.</p>";
}

TEST(ExerciseBody, OrdersQuestionsAndShowsAnswers) {
    // Stored with orders 2, 1 and none. A missing order sorts as 0, so the questions appear as
    // None, One, Two and are numbered by their place after sorting, not by the stored value.
    Json item = Json::parse(R"({
        "description": "Read 1 < 2 carefully",
        "questions": [
            {"order": 2, "title": "Two", "options": [{"label": "x", "isCorrect": true}]},
            {"order": 1, "question": "One <b>bold</b>",
             "settings": {"description": "More", "correctValue": 42,
                          "imageUrls": ["https://x/p.png", "data:image/png;base64,AAA=", "data:text/html,x"]},
             "options": [{"label": "a < b"}, {"label": "<i>b</i>", "isCorrect": true},
                         {"label": "c"}, {"label": "d", "isCorrect": true}]},
            {"title": "None", "settings": {"correctAnswers": [1, 2], "feedback": "Because"}}
        ]})");
    // The second and fourth options are correct, hence B and D, and correctValue 42 follows them
    // in the same answer block. Of the three picture addresses only the data:image one is shown;
    // the https address and the data:text/html one are dropped.
    EXPECT_EQ(
        OfflinePages::exerciseBody(item),
        "<div class=\"lesson\">Read 1 &lt; 2 carefully</div>" + noteOf(3) +
            "<div class=\"q\"><div class=\"n\">Question 1 of 3</div><div><b>None</b></div>"
            "<details><summary>Show answer</summary><div class=\"ans\">1, 2</div>"
            "<div>Because</div></details></div>"
            "<div class=\"q\"><div class=\"n\">Question 2 of 3</div><div><b>One <b>bold</b></b>"
            "</div><div>More</div><img alt=\"\" src=\"data:image/png;base64,AAA=\">"
            "<ol type=\"A\"><li>a &lt; b</li><li><i>b</i></li><li>c</li><li>d</li></ol>"
            "<details><summary>Show answer</summary><div class=\"ans\">B. <i>b</i><br>D. d"
            "<br>42</div></details></div>"
            "<div class=\"q\"><div class=\"n\">Question 3 of 3</div><div><b>Two</b></div>"
            "<ol type=\"A\"><li>x</li></ol><details><summary>Show answer</summary>"
            "<div class=\"ans\">A. x</div></details></div>");
}

// Only whole numbers that fit count as an order. The string "0", 1.5 and 1e300 read as 0, just
// like a missing one. That gives t at -3, then q, r, s, v at 0 and p, u at 1, with ties left in
// stored order, which needs a stable sort.
TEST(ExerciseBody, EqualAndMissingOrdersKeepStoredOrder) {
    Json item = Json::parse(R"({"questions": [
        {"order": 1, "title": "p"}, {"title": "q"}, {"order": "0", "title": "r"},
        {"order": 1.5, "title": "s"}, {"order": -3, "title": "t"}, {"order": 1, "title": "u"},
        {"order": 1e300, "title": "v"}]})");
    std::string body = OfflinePages::exerciseBody(item);
    std::string order;
    // The marker is 8 characters long, so at + 8 is the first character of each question's
    // heading, and the one-letter titles spell out the order.
    for (auto at = body.find("<div><b>"); at != std::string::npos;
         at = body.find("<div><b>", at + 1))
        order += body[at + 8];
    EXPECT_EQ(order, "tqrsvpu");
    EXPECT_TRUE(body.starts_with(noteOf(7)));
}

TEST(ExerciseBody, AnswerLettersRunPastZAsNumbers) {
    Json options = Json::array();
    // Indexes 25 and 26 are correct: the 26th option is the last to get a letter, Z, and the 27th
    // is the first to be shown by its number.
    for (int k = 0; k < 28; ++k)
        options.push_back(
            {{"label", "o" + std::to_string(k + 1)}, {"isCorrect", k == 25 || k == 26}});
    std::string body =
        OfflinePages::exerciseBody(Json{{"questions", {{{"title", "Q"}, {"options", options}}}}});
    EXPECT_NE(body.find("<div class=\"ans\">Z. o26<br>27. o27</div>"), std::string::npos);
}

// The block appears when there is an answer or a text explanation, even an empty one. The cases
// fix what counts as present, which differs between the fields.
TEST(ExerciseBody, AnswerBlockNeedsAnAnswerOrAnExplanation) {
    struct Case {
        std::string_view name;
        Json settings;
        std::string block;
    };
    // A null explanation is absent, but a null correctValue is an answer and prints as "null". An
    // explanation that is not text gives way to feedback, and correctAnswers counts only as an
    // array. Answer values are escaped outright and not passed through the HTML test, so "<x> & y"
    // shows its brackets although it looks like a tag. The list is joined with commas, nested JSON
    // included.
    const Case cases[] = {
        {"empty explanation", Json{{"explanation", ""}},
         "<details><summary>Show answer</summary></details>"},
        {"explanation wins over feedback", Json{{"explanation", "<b>E</b>"}, {"feedback", "F"}},
         "<details><summary>Show answer</summary><div><b>E</b></div></details>"},
        {"explanation not text", Json{{"explanation", 3}, {"feedback", "F & G"}},
         "<details><summary>Show answer</summary><div>F &amp; G</div></details>"},
        {"nothing", Json{{"explanation", nullptr}, {"correctAnswers", "x"}}, ""},
        {"values as text",
         Json{{"correctValue", "<x> & y"},
              {"correctAnswers", {"a", 2.5, true, nullptr, {{"k", 1}}}}},
         "<details><summary>Show answer</summary><div class=\"ans\">&lt;x&gt; &amp; y<br>"
         "a, 2.5, true, null, {&quot;k&quot;:1}</div></details>"},
        {"null value", Json{{"correctValue", nullptr}},
         "<details><summary>Show answer</summary><div class=\"ans\">null</div></details>"},
        {"empty list", Json{{"correctAnswers", Json::array()}},
         "<details><summary>Show answer</summary><div class=\"ans\"></div></details>"},
    };
    for (const auto& c : cases) {
        Json item{{"questions", {{{"title", "Q"}, {"settings", c.settings}}}}};
        EXPECT_EQ(OfflinePages::exerciseBody(item),
                  noteOf(1) +
                      "<div class=\"q\"><div class=\"n\">Question 1 of 1</div><div><b>Q</b>"
                      "</div>" +
                      c.block + "</div>")
            << c.name;
    }
}

// Whatever the shape, the result is still a page body: the note with a count of 0. In the last
// text the numeric description is left out as well.
TEST(ExerciseBody, BadShapesGiveNoQuestions) {
    for (std::string_view text : {R"({})", R"({"questions": {}})", R"({"questions": "q"})",
                                  R"({"questions": [1, null, []], "description": 7})"}) {
        EXPECT_EQ(OfflinePages::exerciseBody(Json::parse(text)), noteOf(0)) << text;
    }
    // Wrong types inside a question read as absent.
    Json odd = Json::parse(R"({"questions": [{"title": 1, "question": ["x"], "settings": [1],
                                               "options": [{"label": 2, "isCorrect": "yes"}]}]})");
    // The heading and the option label come out blank, but the question and its option are still
    // listed. "yes" is not the boolean true, so no option is correct and there is no answer block.
    EXPECT_EQ(OfflinePages::exerciseBody(odd),
              noteOf(1) +
                  "<div class=\"q\"><div class=\"n\">Question 1 of 1</div><div><b></b></div>"
                  "<ol type=\"A\"><li></li></ol></div>");
}

// One element of the wrong type discards its whole array, not just itself. The good question
// beside the 1 is lost, and so the count is 0.
TEST(ExerciseBody, ArraysHoldingOtherTypesCountAsAbsent) {
    EXPECT_EQ(OfflinePages::exerciseBody(Json::parse(R"({"questions": [{"title": "Q"}, 1]})")),
              noteOf(0));
    // Neither the correct option a nor the usable picture survives its neighbour, so only the
    // heading remains, without an answer block.
    Json item = Json::parse(R"({"questions": [{"title": "Q",
        "options": [{"label": "a", "isCorrect": true}, "b"],
        "settings": {"imageUrls": ["data:image/png;base64,AAA=", null]}}]})");
    EXPECT_EQ(OfflinePages::exerciseBody(item),
              noteOf(1) +
                  "<div class=\"q\"><div class=\"n\">Question 1 of 1</div><div><b>Q</b></div>"
                  "</div>");
}

TEST(ExerciseBody, InlinePictureCannotLeaveItsAttribute) {
    // This address starts with data:image/ and so is accepted as a picture. Its quote and angle
    // brackets must be written as entities, or the quote would end the src attribute and the rest
    // would become markup.
    Json item{
        {"questions",
         {{{"title", "Q"},
           {"settings", {{"imageUrls", {"data:image/png,\"><a href=\"https://x\">y</a>"}}}}}}}};
    std::string body = OfflinePages::exerciseBody(item);
    EXPECT_NE(
        body.find("<img alt=\"\" src=\"data:image/png,&quot;&gt;&lt;a href=&quot;https://x&quot;"
                  "&gt;y&lt;/a&gt;\">"),
        std::string::npos);
}

} // namespace
} // namespace tolvane::testing
