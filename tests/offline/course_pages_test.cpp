/*
 * Renders the courses page, single course rows and a course's own page from a prepared state, and
 * compares the HTML with the expected text to the letter. A test first sets the facts (signed in,
 * online, being saved), the stored courses and the list of known ones, then asks for a page, which
 * shows the state of that moment. Ages are taken from the fixture's clock, so "saved 2 hours ago"
 * stays fixed.
 */
#include "offline_fixture.hpp"

namespace tolvane::testing {
namespace {

const std::string coursesHead =
    "<h1>Saved courses</h1>" + emptySearchForm +
    "<p class=\"note\">Save a course you are enrolled in and use it with no "
    "connection: every lesson and practice set, with its pictures and audio. Videos, marked "
    "attempts and your progress need a connection.</p>";
// Expected last on the page for a member who is signed in and online. The tests expect it to be
// absent when signed out, offline or during a save.
const std::string checkAgain =
    "<p><a class=\"btn\" href=\"tqoffline://do/refresh/all\">Check my courses again</a></p>";
const std::string backToCourses =
    "<a class=\"back\" href=\"tqoffline://courses\">‹ Saved courses</a>";

class CoursePages : public OfflineFixture {
protected:
    // A course with one saved lesson and one saved practice set, confirmed a day
    // ago and saved two hours ago.
    SavedCourse small(std::string id, std::string title, bool complete = true) {
        // The two times stand side by side and would compile if swapped: first when the copy was
        // saved, then when it was last confirmed. 7200 seconds give the "saved 2 hours ago" of the
        // rows.
        SavedCourse c{std::move(id),      std::move(title),    std::nullopt, {},
                      clock.now() - 7200, clock.now() - 86400, complete};
        // The last item is not saved. Rows count saved items only, so this part reads "1 lesson ·
        // 1 practice set".
        c.parts.push_back({"Basics",
                           {{"l1", "Welcome", "lesson", true},
                            {"e1", "Check", "exercise", true},
                            {"l2", "Later", "lesson", false}}});
        return c;
    }
    std::string body() { return bodyOf(pages.coursesPage()); }
};

// The width is the share in percent with its fraction dropped: 3 of 8 is 37.5 and shows 37, 2 of 3
// shows 66. A total of zero or less counts as unknown and gives "…" and an empty bar.
TEST_F(CoursePages, StatusShowsSavingProgressCutTowardZero) {
    struct Case {
        std::int64_t done, total;
        std::string_view status;
    };
    const Case cases[] = {
        {3, 8, "3 of 8 <div class=\"bar\"><i style=\"width:37%\">"},
        {0, 0, "0 of … <div class=\"bar\"><i style=\"width:0%\">"},
        {5, -2, "5 of … <div class=\"bar\"><i style=\"width:0%\">"},
        {2, 3, "2 of 3 <div class=\"bar\"><i style=\"width:66%\">"},
        {8, 8, "8 of 8 <div class=\"bar\"><i style=\"width:100%\">"},
        // Counts that make no sense still draw a bar within its bounds.
        {INT64_MAX, 1, "9223372036854775807 of 1 <div class=\"bar\"><i style=\"width:100%\">"},
        {-4, 8, "-4 of 8 <div class=\"bar\"><i style=\"width:0%\">"},
    };
    // Stays set through all cases: progress has to replace the message, not stand beside it.
    pages.setMessage("Hidden while saving");
    for (const auto& c : cases) {
        facts.saving = OfflinePages::Saving{"A <b> & C", c.done, c.total};
        std::string b = body();
        EXPECT_TRUE(b.starts_with(coursesHead +
                                  "<div class=\"status\">Saving <b>A &lt;b&gt; &amp; C</b>: " +
                                  std::string(c.status) + "</i></div></div>"))
            << c.done << "/" << c.total << ": " << b;
        EXPECT_EQ(b.find("Hidden"), std::string::npos);
    }
}

// The message is escaped, double quotes included. The connection is not set here, yet the online
// text is expected, so the test relies on the fixture starting online.
TEST_F(CoursePages, MessageShowsWhenNothingIsBeingSaved) {
    facts.signedIn = true;
    pages.setMessage("Saved \"Alpha\" <ok>");
    EXPECT_EQ(body(),
              coursesHead +
                  "<div class=\"status\">Saved &quot;Alpha&quot; &lt;ok&gt;</div>"
                  "<p class=\"empty\">Your courses are being looked up. Open Courses once if "
                  "this list stays empty.</p>" +
                  checkAgain);
}

// Sign-in is judged before the connection: signed out, both connection states give the same
// sentence. The button to check again needs both, so only the first case has it.
TEST_F(CoursePages, EmptyTextFollowsSignInAndConnection) {
    struct Case {
        bool signedIn, online;
        std::string tail;
    };
    const Case cases[] = {
        {true, true,
         "<p class=\"empty\">Your courses are being looked up. Open Courses once if this list "
         "stays empty.</p>" +
             checkAgain},
        {true, false,
         "<p class=\"empty\">No course is saved on this computer yet. Courses can be saved while "
         "you are online.</p>"},
        {false, true, "<p class=\"empty\">Sign in to see the courses in your plan.</p>"},
        {false, false, "<p class=\"empty\">Sign in to see the courses in your plan.</p>"},
    };
    for (const auto& c : cases) {
        facts.signedIn = c.signedIn;
        facts.online = c.online;
        EXPECT_EQ(body(), coursesHead + c.tail) << c.signedIn << c.online;
    }
}

// A saved course has its row under "On this computer". If enrolled, as s1 is, it is not repeated
// under "Your courses"; if not, as with s2, it appears again under "Other courses". So four listed
// courses give five rows.
TEST_F(CoursePages, ListsSavedYourAndOtherCourses) {
    facts.signedIn = true;
    courses.setCourse(small("s1", "Saved & enrolled"));
    // An incomplete copy adds "not complete yet" and turns the button into "Finish saving", but
    // the link is still do/update.
    courses.setCourse(small("s2", "Saved, not enrolled", false));
    courses.setList({{"o1", "Other <1>", std::nullopt, false},
                     {"s1", "Saved & enrolled", std::nullopt, true},
                     {"m1", "Mine", "mine", true},
                     {"s2", "Saved, not enrolled", std::nullopt, false}});
    EXPECT_EQ(body(),
              coursesHead +
                  "<h2>On this computer</h2>"
                  "<div class=\"row\"><b>Saved &amp; enrolled</b><span>1 lesson · 1 "
                  "practice set · saved 2 hours ago</span><div class=\"acts\">"
                  "<a class=\"btn main\" href=\"tqoffline://course/s1\">Open</a>"
                  "<a class=\"btn\" href=\"tqoffline://do/update/s1\">Update</a>"
                  "<a class=\"btn\" href=\"tqoffline://do/remove/s1\">Remove from this computer</a>"
                  "</div></div>"
                  "<div class=\"row\"><b>Saved, not enrolled</b><span>1 lesson · 1 "
                  "practice set · saved 2 hours ago · not complete yet</span>"
                  "<div class=\"acts\">"
                  "<a class=\"btn main\" href=\"tqoffline://course/s2\">Open</a>"
                  "<a class=\"btn\" href=\"tqoffline://do/update/s2\">Finish saving</a>"
                  "<a class=\"btn\" href=\"tqoffline://do/remove/s2\">Remove from this computer</a>"
                  "</div></div>"
                  "<h2>Your courses</h2>"
                  "<div class=\"row\"><b>Mine</b><span>Not saved yet</span><div class=\"acts\">"
                  "<a class=\"btn main\" href=\"tqoffline://do/save/m1\">Save for offline</a>"
                  "</div></div>"
                  "<h2>Other courses</h2>"
                  "<div class=\"row off\"><b>Other &lt;1&gt;</b><span>Not in your plan. "
                  "Enrolled courses can be saved.</span></div>"
                  "<div class=\"row off\"><b>Saved, not enrolled</b><span>Not in your plan. "
                  "Enrolled courses can be saved.</span></div>" +
                  checkAgain);
}

// The course being saved is recognised by title: progress is given "Busy" and no id, so s1, m1 and
// m2, which share it, all offer Stop. Update, Remove and Save go away during a save, which leaves
// Idle with Open alone and Waiting with an empty button area.
TEST_F(CoursePages, WhileSavingOnlyTheSavedCourseCanBeStopped) {
    facts.signedIn = true;
    courses.setCourse(small("s1", "Busy"));
    courses.setCourse(small("s2", "Idle"));
    courses.setList({{"m1", "Busy", std::nullopt, true},
                     {"m2", "Busy", std::nullopt, true},
                     {"m3", "Waiting", std::nullopt, true}});
    facts.saving = OfflinePages::Saving{"Busy", 1, 4};
    std::string b = body();
    const std::string rowsStart = "<h2>On this computer</h2>";
    // Compares up to the end of the page, so a button to check again would fail the test. If the
    // heading is missing, substr throws on npos.
    EXPECT_EQ(
        b.substr(b.find(rowsStart)),
        rowsStart +
            "<div class=\"row\"><b>Busy</b><span>1 lesson · 1 practice set · saved 2 hours "
            "ago</span><div class=\"acts\"><a class=\"btn main\" href=\"tqoffline://course/s1\">"
            "Open</a><a class=\"btn\" href=\"tqoffline://do/stop/s1\">Stop</a></div></div>"
            "<div class=\"row\"><b>Idle</b><span>1 lesson · 1 practice set · saved 2 hours "
            "ago</span><div class=\"acts\"><a class=\"btn main\" href=\"tqoffline://course/s2\">"
            "Open</a></div></div>"
            "<h2>Your courses</h2>"
            "<div class=\"row\"><b>Busy</b><span>Saving now</span><div class=\"acts\">"
            "<a class=\"btn\" href=\"tqoffline://do/stop/m1\">Stop</a></div></div>"
            "<div class=\"row\"><b>Busy</b><span>Saving now</span><div class=\"acts\">"
            "<a class=\"btn\" href=\"tqoffline://do/stop/m2\">Stop</a></div></div>"
            "<div class=\"row\"><b>Waiting</b><span>Not saved yet</span><div class=\"acts\">"
            "</div></div>");
}

// Update and Save need a connection. An unsaved course therefore keeps its row but has no button,
// and the button to check again is gone.
TEST_F(CoursePages, OfflineShowsOnlyOpenAndRemove) {
    facts.signedIn = true;
    facts.online = false;
    courses.setCourse(small("s1", "Here"));
    courses.setList({{"m1", "Elsewhere", std::nullopt, true}});
    EXPECT_EQ(body(),
              coursesHead +
                  "<h2>On this computer</h2>"
                  "<div class=\"row\"><b>Here</b><span>1 lesson · 1 practice set · saved "
                  "2 hours ago</span><div class=\"acts\">"
                  "<a class=\"btn main\" href=\"tqoffline://course/s1\">Open</a>"
                  "<a class=\"btn\" href=\"tqoffline://do/remove/s1\">Remove from this computer</a>"
                  "</div></div>"
                  "<h2>Your courses</h2>"
                  "<div class=\"row\"><b>Elsewhere</b><span>Not saved yet</span>"
                  "<div class=\"acts\"></div></div>");
}

// Only saved items of the kinds lesson and exercise count. Here a and b make 2 lessons, x is an
// exercise but not saved, and y is saved but a quiz, so practice sets stay at 0.
TEST_F(CoursePages, RowWordsFollowCounts) {
    SavedCourse c{"c", "Counts", std::nullopt, {}, clock.now() - 600, clock.now(), true};
    c.parts.push_back({"",
                       {{"a", "A", "lesson", true},
                        {"b", "B", "lesson", true},
                        {"x", "X", "exercise", false},
                        {"y", "Y", "quiz", true}}});
    std::string row = pages.savedRow(c, false);
    EXPECT_NE(row.find("<span>2 lessons · 0 practice sets · saved 10 minutes ago</span>"),
              std::string::npos);
}

// Thirty days are 2592000 seconds, and the limit itself is already too late: at 2591999 the course
// opens, at 2592000 it is locked. A confirmation dated a day ahead, as after the clock is set
// back, still counts.
TEST_F(CoursePages, ConfirmationLapsesAtThirtyDays) {
    auto course = small("c", "Lapsing");
    const std::string lapsed = "<span>Connect to the internet once to keep using this course "
                               "(saved courses are confirmed every 30 days).</span>";
    const std::string open = "<a class=\"btn main\" href=\"tqoffline://course/c\">Open</a>";
    struct Case {
        double confirmedAgo;
        bool usable;
    };
    for (auto [ago, usable] :
         {Case{2591999, true}, Case{2592000, false}, Case{4e6, false}, Case{-86400, true}}) {
        course.validatedAt = clock.now() - ago;
        // The row is made from the object, but the contents page looks the course up by id, so
        // each new date has to be stored first.
        courses.setCourse(course);
        std::string row = pages.savedRow(course, false);
        EXPECT_EQ(row.find(open) != std::string::npos, usable) << ago;
        EXPECT_EQ(row.find(lapsed) != std::string::npos, !usable) << ago;
        std::string contents = pages.coursePage("c");
        // Row and page must lapse at the same second, or Open would lead to a locked page.
        EXPECT_EQ(contents == pages.locked(course), !usable) << ago;
    }
}

// A part without a name gets no heading, so its quiz follows directly on the items of Basics,
// while a named part without items still gets one. The counts run over all parts and, unlike those
// in the rows, use the plural even for one.
TEST_F(CoursePages, ContentsListPartsAndItemsWithPluralCounts) {
    SavedCourse c = small("c-1", "Intro <1>", false);
    c.parts.push_back({"", {{"e2", "Quiz \"2\"", "exercise", true}}});
    c.parts.push_back({"More & more", {}});
    courses.setCourse(c);
    // Cuts the local object after storing it. The body below still has all three parts, so the
    // page must come from what was stored.
    c.parts.resize(1);
    std::string doc = pages.coursePage("c-1");
    EXPECT_EQ(titleOf(doc), "Intro &lt;1&gt;");
    EXPECT_EQ(
        bodyOf(doc),
        backToCourses +
            "<h1>Intro &lt;1&gt;</h1><p class=\"note\">Saved copy · 1 lessons · 2 practice sets"
            " · some items are not saved yet</p>"
            "<h2>Basics</h2>"
            "<a class=\"row\" href=\"tqoffline://course/c-1/item/l1\"><b>Welcome</b>"
            "<span>Lesson</span></a>"
            "<a class=\"row\" href=\"tqoffline://course/c-1/item/e1\"><b>Check</b>"
            "<span>Practice set</span></a>"
            "<div class=\"row off\"><b>Later</b><span>Lesson · not saved yet</span></div>"
            "<a class=\"row\" href=\"tqoffline://course/c-1/item/e2\"><b>Quiz &quot;2&quot;"
            "</b><span>Practice set</span></a>"
            "<h2>More &amp; more</h2>");
}

TEST_F(CoursePages, LockedAndNotSavedPages) {
    auto c = small("old", "Old & gone");
    c.validatedAt = clock.now() - 40 * 86400.0;
    courses.setCourse(c);
    std::string doc = pages.coursePage("old");
    EXPECT_EQ(titleOf(doc), "Old &amp; gone");
    EXPECT_EQ(bodyOf(doc), backToCourses +
                               "<h1>Old &amp; gone</h1><p class=\"note\">Connect to the internet "
                               "once to keep using this course. Saved courses are confirmed "
                               "against your plan every 30 days.</p>");
    // None of these may reach the stored course "old". The last two would if slashes and dots were
    // simply dropped from an id.
    for (std::string_view id : {"", "missing", "../old", "o/l/d"}) {
        doc = pages.coursePage(id);
        EXPECT_EQ(titleOf(doc), "Not saved") << id;
        EXPECT_EQ(bodyOf(doc), backToCourses + "<h1>This course is not saved on this computer</h1>")
            << id;
    }
}

// Ids go into links percent-encoded, so a quote cannot end the attribute and a slash cannot add a
// step to the path.
TEST_F(CoursePages, IdsWithOddCharactersStayInsideTheirLinks) {
    facts.signedIn = true;
    const std::string id = "x\"><script>alert(1)</script>&amp;/..";
    auto c = small(id, "Odd");
    c.parts[0].items[0].id = "i\" onclick=\"y";
    courses.setCourse(c);
    courses.setList({{"m\"1", "Listed", std::nullopt, true}});
    // The & of "&amp;" becomes %26, so what looks like an entity is kept as plain characters. Dots
    // stay as they are.
    const std::string encoded = "x%22%3E%3Cscript%3Ealert%281%29%3C%2Fscript%3E%26amp%3B%2F..";
    std::string list = body();
    EXPECT_NE(list.find("href=\"tqoffline://course/" + encoded + "\">Open</a>"), std::string::npos);
    EXPECT_NE(list.find("href=\"tqoffline://do/remove/" + encoded + "\">"), std::string::npos);
    EXPECT_NE(list.find("href=\"tqoffline://do/save/m%221\">"), std::string::npos);
    std::string contents = bodyOf(pages.coursePage(id));
    EXPECT_NE(
        contents.find("href=\"tqoffline://course/" + encoded + "/item/i%22%20onclick%3D%22y\">"),
        std::string::npos);
    for (const auto& page : {list, contents}) {
        EXPECT_EQ(page.find("<script>"), std::string::npos);
        EXPECT_EQ(page.find("\" onclick"), std::string::npos);
    }
}

// One unreadable record must not cost the page its other courses. A listed entry without
// "enrolled" gives no row, and the text for an empty list stays away because Good is still there.
TEST_F(CoursePages, UnreadableRecordsAreLeftOut) {
    facts.signedIn = true;
    courses.setCourse(small("good", "Good"));
    courses.setCourse(small("bad", "Bad"));
    // Put in after setCourse, so that the bad record is the one found. It is valid JSON, but its
    // title is a number.
    store.setBlob(CourseStore::indexName("bad"), R"({"id":"bad","title":5})");
    store.setBlob(CourseStore::listedName, R"([{"id":"a","title":"A"}])"); // lacks "enrolled"
    std::string b = body();
    EXPECT_NE(b.find("<b>Good</b>"), std::string::npos);
    EXPECT_EQ(b.find("<b>Bad</b>"), std::string::npos);
    EXPECT_EQ(b.find("<h2>Your courses</h2>"), std::string::npos);
    EXPECT_EQ(b.find("class=\"empty\""), std::string::npos);
}

} // namespace
} // namespace tolvane::testing
