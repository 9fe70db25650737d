/*
 * Renders the offline search page from a small stored library and compares its HTML with what a
 * reader should get. The fixture saves one topic and one course, starts the index and runs the
 * clock until idle, so most tests begin with a finished index. Queries mostly travel as addresses
 * through `pages.respond`, which covers decoding, searching, escaping and the remembered query in
 * one pass. The last two tests build an index and pages of their own, to see the page while
 * indexing is unfinished and while the keyring is locked.
 */
#include "offline_fixture.hpp"
#include "support/encoding.hpp"

namespace tolvane::testing {
namespace {

const std::string searchHead = "<h1>Search saved topics and courses</h1>";

// The value goes in as given, so callers pass it already escaped: for the query `""` that is
// `&quot;&quot;`.
std::string formWith(const std::string& value) {
    return "<form class=\"search\" role=\"search\" method=\"get\" action=\"tqoffline://search\">"
           "<input type=\"search\" name=\"q\" value=\"" +
           value +
           "\" placeholder=\"Search saved topics and courses\" aria-label=\"Search saved topics "
           "and courses\"><button type=\"submit\">Search</button></form>";
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// A saved topic and a saved course, indexed.
class SearchPage : public OfflineFixture {
protected:
    // Everything is saved before `search.start()`, and the clock then runs until idle, so a test
    // can search at once without turning the loop itself.
    void SetUp() override {
        saveTopic(102, "Week 3 practice set: tide tables", 2, "Courses",
                  R"({"post_stream":{"posts":[
            {"name":"Ines","username":"ines","post_number":1,"cooked":"<p>Is the range of the tide the difference?</p>"},
            {"name":"","username":"tomas","post_number":2,"cooked":"<p>Yes, see the lesson.</p>"}]}})");
        // The id holds a space and a slash on purpose: links have to carry it as `alm%20pt%2F1`,
        // or the slash would split the path.
        SavedCourse course{
            "alm pt/1", "ALM-PT: Harbour pilotage", std::nullopt, {}, clock.now(), clock.now(),
            true};
        // The kinds given here choose the words in a hit: "lesson" is shown as "Lesson",
        // "exercise" as "Practice set".
        course.parts.push_back({"Week 1",
                                {{"l-101", "Harbour basics", "lesson", true},
                                 {"e-103", "Practice: currents", "exercise", true}}});
        // An item's text is stored apart from the course's outline, under the course id and the
        // item id. The bold tag around "range" checks that a snippet is made from the text without
        // its tags.
        courses.setItem(
            course.id, "l-101",
            Json{{"lessonLanguages",
                  {{{"locale", "en"},
                    {"content", "<p>The <b>range</b> of a tide is high less low.</p>"}}}}});
        // "flood" occurs in this question and nowhere else in the fixture, so searching for it
        // must lead to the exercise.
        courses.setItem(course.id, "e-103",
                        Json{{"questions", {{{"title", "Which way is the flood?"}}}}});
        courses.setCourse(course);
        search.start();
        clock.runUntilIdle();
    }
    std::string searchBody(const std::string& address) {
        return bodyOf(std::string(pages.respond(address).body));
    }
};

TEST_F(SearchPage, TextWithNothingToLookForShowsTheFormAlone) {
    // The second value is what the form shows, after decoding and escaping. Each `+` is a space,
    // so `+++` gives three, and `%3F%21+%2A` gives `?! *`: characters, but no word to look for.
    const std::pair<std::string, std::string> cases[] = {
        {"tqoffline://search", ""},
        {"tqoffline://search?q=", ""},
        {"tqoffline://search?q=+++", "   "},
        {"tqoffline://search?q=%3F%21+%2A", "?! *"},
        {"tqoffline://search?q=%22%22", "&quot;&quot;"},
    };
    for (const auto& [address, value] : cases) {
        const auto page = std::string(pages.respond(address).body);
        // Comparing the whole body also proves that no result heading and no "nothing matches"
        // text follows the form.
        EXPECT_EQ(bodyOf(page), searchHead + formWith(value)) << address;
        EXPECT_EQ(titleOf(page), "Search") << address;
    }
}

TEST_F(SearchPage, HitsAreGroupedByTopicAndCourseAndOpenThePostOrTheLesson) {
    const std::string m = "<mark>", e = "</mark>";
    // The words match in either order: the query says "tide range", the post "range of the tide".
    // A matching title is marked as well, while the second post and the exercise, which hold
    // neither word, give no hit.
    EXPECT_EQ(
        searchBody("tqoffline://search?q=tide+range"),
        searchHead + formWith("tide range") +
            "<h2>In saved topics</h2><div class=\"result\">"
            "<a class=\"head\" href=\"tqoffline://topic/102\"><b>Week 3 practice set: " +
            m + "tide" + e +
            " tables</b><span>Courses · saved topic</span></a>"
            "<a class=\"hit\" href=\"tqoffline://topic/102#post_1\"><span class=\"who\">Ines · "
            "post 1</span><span class=\"snip\">Is the " +
            m + "range" + e + " of the " + m + "tide" + e +
            " the difference?</span></a></div>"
            "<h2>In saved courses</h2><div class=\"result\">"
            "<a class=\"head\" href=\"tqoffline://course/alm%20pt%2F1\"><b>ALM-PT: Harbour "
            "pilotage</b><span>Saved course</span></a>"
            "<a class=\"hit\" href=\"tqoffline://course/alm%20pt%2F1/item/l-101\"><span "
            "class=\"who\">Lesson · Harbour basics</span><span class=\"snip\">The " +
            m + "range" + e + " of a " + m + "tide" + e + " is high less low.</span></a></div>");

    // The post's anchor is on the topic page, and a course best matched comes first.
    EXPECT_NE(pages.topicPage(102).find("<div class=\"post\" id=\"post_1\">"), std::string::npos);
    const auto flood = searchBody("tqoffline://search?q=flood");
    EXPECT_NE(flood.find("<h2>In saved courses</h2>"), std::string::npos);
    EXPECT_NE(flood.find("href=\"tqoffline://course/alm%20pt%2F1/item/e-103\"><span "
                         "class=\"who\">Practice set · Practice: currents</span>"),
              std::string::npos);
    // A group without hits leaves out its heading too.
    EXPECT_EQ(flood.find("In saved topics"), std::string::npos);
}

// Titles, posts and the query are the member's or the site's text: escaped,
// with the index's marks the only markup added.
TEST_F(SearchPage, SiteTextAndTheQueryAreEscapedAndOnlyMatchesAreMarked) {
    saveTopic(7, "<img src=x onerror=alert(1)> &amp; \"quoted\" buoy", 1, std::nullopt,
              R"({"post_stream":{"posts":[{"name":"<b>Eve</b>","post_number":1,
                  "cooked":"<p>&lt;mark&gt;fake&lt;/mark&gt; buoy \uE000not ours\uE001 &lt;script&gt;</p>"}]}})");
    const auto body = searchBody("tqoffline://search?q=buoy");
    EXPECT_EQ(body.find("<img"), std::string::npos);
    EXPECT_NE(
        body.find("&lt;img src=x onerror=alert(1)&gt; &amp; &quot;quoted&quot; <mark>buoy</mark>"),
        std::string::npos)
        << body;
    EXPECT_NE(body.find("&lt;b&gt;Eve&lt;/b&gt; · post 1"), std::string::npos) << body;
    // The post's `&lt;mark&gt;` is text, so it comes back escaped, and the private-use characters
    // leave no trace around "not ours".
    EXPECT_NE(body.find("&lt;mark&gt;fake&lt;/mark&gt; <mark>buoy</mark> not ours &lt;script&gt;"),
              std::string::npos)
        << body;
    // One mark is for the title and one for the post. The escaped `&lt;mark&gt;` does not match
    // the counted string.
    EXPECT_EQ(count(body, "<mark>"), 2u);
    EXPECT_EQ(count(body, "</mark>"), 2u);

    // The query decodes to `"><script>nowhere</script>`, whose first two characters would close
    // the input's value attribute if they were not escaped.
    const auto typed = searchBody("tqoffline://search?q=%22%3E%3Cscript%3Enowhere%3C%2Fscript%3E");
    EXPECT_EQ(typed.find("<script>"), std::string::npos);
    EXPECT_NE(typed.find("value=\"&quot;&gt;&lt;script&gt;nowhere&lt;/script&gt;\""),
              std::string::npos);
    // With no hits the query is shown a second time, between curly quotes in the message, and
    // needs the same escaping there.
    EXPECT_NE(typed.find("matches \u201C&quot;&gt;&lt;script&gt;nowhere&lt;/script&gt;\u201D"),
              std::string::npos)
        << typed;
}

TEST_F(SearchPage, AddressBytesThatAreNotUtf8GiveAUtf8Page) {
    // 0xFF can't occur in UTF-8, and 0xC3 opens a two-byte sequence that never gets its second
    // byte. Each is replaced by one U+FFFD, hence two after "tide".
    const auto page = std::string(pages.respond("tqoffline://search?q=tide%FF%C3").body);
    EXPECT_TRUE(isValidUtf8(page));
    EXPECT_NE(page.find("value=\"tide\uFFFD\uFFFD\""), std::string::npos);
}

TEST_F(SearchPage, TheLastQueryIsKeptUntilTheStoreIsWiped) {
    EXPECT_EQ(pages.lastQuery(), "");
    // Answering a search address also stores its query, in decoded form: `+` becomes a space and
    // `%26` an ampersand.
    pages.respond("tqoffline://search?q=tide+%26+more");
    EXPECT_EQ(pages.lastQuery(), "tide & more");
    // The link writes a space as `%20` where the typed address had `+`; both decode to the same
    // query, so the link brings back the same search.
    const auto again = OfflinePages::searchLink(pages.lastQuery());
    EXPECT_EQ(again, "tqoffline://search?q=tide%20%26%20more");
    EXPECT_NE(searchBody(again).find("value=\"tide &amp; more\""), std::string::npos);
    EXPECT_EQ(OfflinePages::searchLink(""), "tqoffline://search");

    // Wiping must clear the remembered query as well as the indexed text: "tide" matched before
    // and finds nothing now.
    store.wipe();
    EXPECT_EQ(pages.lastQuery(), "");
    EXPECT_NE(
        searchBody("tqoffline://search?q=tide").find("Nothing saved on this computer matches"),
        std::string::npos);
}

TEST_F(SearchPage, WhileTheIndexIsBuildingThePageSaysSo) {
    // The next run's index, before the loop has given it a turn.
    SearchIndex fresh{store, secrets, clock};
    // These pages share the fixture's store but search through the fresh index, so the topic is
    // saved while its text is not yet indexed.
    OfflinePages freshPages{store, CourseStore(store),        fresh,
                            clock, DateTexts("en_US", "UTC"), facts};
    const auto body = bodyOf(freshPages.searchPage("tide"));
    EXPECT_NE(body.find("<p class=\"note\">Still indexing what is saved on this computer"),
              std::string::npos)
        << body;
    // The test never calls `fresh.start()`: once a page has been asked for, running the clock is
    // enough to finish the index and drop the note.
    clock.runUntilIdle();
    const auto done = bodyOf(freshPages.searchPage("tide"));
    EXPECT_EQ(done.find("Still indexing"), std::string::npos);
    EXPECT_NE(done.find("href=\"tqoffline://topic/102#post_1\""), std::string::npos);
}

TEST_F(SearchPage, WithTheKeyringLockedThePageSaysWhenSearchWorks) {
    // The keyring is locked before the second store and index are built, so both meet it locked.
    // They use the same folder as the fixture's store, which was built earlier.
    keychain.locked = true;
    Store locked{secrets, clock, folder.path};
    SearchIndex lockedIndex{locked, secrets, clock};
    OfflinePages lockedPages{locked, CourseStore(locked),       lockedIndex,
                             clock,  DateTexts("en_US", "UTC"), facts};
    // The form stays and keeps the query, with the explanation in place of results.
    const auto body = bodyOf(lockedPages.searchPage("tide"));
    EXPECT_EQ(body, searchHead + formWith("tide") +
                        "<p class=\"empty\">Saved topics and courses can be searched once the "
                        "keyring is unlocked.</p>");
}

} // namespace
} // namespace tolvane::testing
