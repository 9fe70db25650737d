/*
 * Checks how a tqoffline address becomes a response: the host picks the kind of page, the path
 * components give its ids, and respond wraps the page in a status and header fields. Expected
 * bodies come from calling the page methods directly, so these tests cover the routing and not the
 * content of the pages. The parsing of topic ids is also tested alone, through the static topicId.
 */
#include "core/config.hpp"
#include "offline_fixture.hpp"

namespace tolvane::testing {
namespace {

class Routing : public OfflineFixture {
protected:
    void SetUp() override {
        saveTopic(12, "Twelve", 1, std::nullopt, R"({"post_stream":{"posts":[]}})");
        SavedCourse course{"c7", "Course Seven", std::nullopt, {}, clock.now(), clock.now(), true};
        course.parts.push_back({"Part", {{"i3", "Item three", "lesson", true}}});
        courses.setCourse(course);
        courses.setItem("c7", "i3", Json{{"note", "<p>hi</p>"}});
    }
    std::string bodyAt(std::string_view address) { return pages.respond(address).body; }
};

TEST_F(Routing, ChoosesPageByHostAndPath) {
    const std::string home = pages.homePage();
    const std::string item = pages.itemPage("c7", "i3");
    const std::string course = pages.coursePage("c7");
    const std::string topic12 = pages.topicPage(12);
    const std::string topic0 = pages.topicPage(0);
    // Page is a reference, yet some cases bind it to a temporary. That works because brace
    // initialisation of an aggregate keeps such a temporary alive as long as the array; a
    // constructor taking the reference would leave it dangling.
    struct Case {
        std::string_view address;
        const std::string& page;
    };
    // An unknown host leads home. Empty path components are skipped, so "topic//12" is topic 12,
    // and surplus ones at the end are ignored. An id that is missing or not a number becomes topic
    // 0, which is not saved. An item needs the literal word "item" between the two ids; without it
    // the course page is shown.
    const Case cases[] = {
        {"tqoffline://", home},
        {"tqoffline:", home},
        {"tqoffline://home", home},
        {"tqoffline://nothing/at/all", home},
        {"tqoffline://Topic/12", home}, // hosts compare exactly
        {"tqoffline://topic/12", topic12},
        {"tqoffline://topic/+12", topic12},
        {"tqoffline://topic//12", topic12},
        {"tqoffline://topic/12/more", topic12},
        {"tqoffline://topic/abc", topic0},
        {"tqoffline://topic/12x", topic0},
        {"tqoffline://topic", topic0},
        {"tqoffline://topic/", topic0},
        {"tqoffline://courses", pages.coursesPage()},
        {"tqoffline://course/c7/item/i3", item},
        {"tqoffline://course/c7/item/i3/extra/parts", item},
        {"tqoffline://course/c7/lesson/i3", course},
        {"tqoffline://course/c7/item", course},
        {"tqoffline://course/c7", course},
        {"tqoffline://course", pages.coursePage("")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(bodyAt(c.address), c.page) << c.address;
}

TEST_F(Routing, PathComponentsArePercentDecoded) {
    // The id holds a quote, a slash, angle brackets and a space. The path must be split before it
    // is decoded, or the slash from %2F would cut the id in two.
    SavedCourse odd{"a\"b/<c> d", "Odd", std::nullopt, {}, clock.now(), clock.now(), true};
    odd.parts.push_back({"", {{"x/y", "XY", "exercise", true}}});
    courses.setCourse(odd);
    courses.setItem(odd.id, "x/y", Json{{"questions", Json::array()}});
    EXPECT_EQ(bodyAt("tqoffline://course/a%22b%2F%3Cc%3E%20d"), pages.coursePage(odd.id));
    EXPECT_EQ(bodyAt("tqoffline://course/a%22b%2F%3Cc%3E%20d/item/x%2Fy"),
              pages.itemPage(odd.id, "x/y"));
}

// Zero doubles as the failure value, so callers cannot tell an unreadable id from a real 0. One
// sign is allowed, and white space is not. Values outside 64 bits give 0 instead of being clamped:
// 9223372036854775807 is read, and one more is refused.
TEST(TopicId, ReadsSignedDecimalAndGivesZeroForAnythingElse) {
    struct Case {
        std::string_view text;
        std::int64_t id;
    };
    const Case cases[] = {
        {"12", 12},
        {"+12", 12},
        {"-12", -12},
        {"007", 7},
        {"9223372036854775807", 9223372036854775807},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", 0},
        {"99999999999999999999999", 0},
        {"", 0},
        {"+", 0},
        {"-", 0},
        {"+-1", 0},
        {"1 2", 0},
        {" 12", 0},
        {"12x", 0},
        {"abc", 0},
        {"١٢", 0}, // digits of another script
    };
    for (const auto& c : cases)
        EXPECT_EQ(OfflinePages::topicId(c.text), c.id) << c.text;
}

TEST_F(Routing, AnswersWithStatusVersionAndExactlyFourHeaderFields) {
    auto response = pages.respond("tqoffline://topic/12");
    EXPECT_EQ(response.url, "tqoffline://topic/12");
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.httpVersion, "HTTP/1.1");
    using Header = std::pair<std::string, std::string>;
    // The whole list is compared, so an added field or a changed order fails too. The policy
    // starts from 'none' and opens only what the pages use: inline styles, pictures from data: or
    // the three configured hosts, embedded media and fonts, and the search form.
    EXPECT_EQ(response.headers,
              (std::vector<Header>{
                  {"Content-Type", "text/html; charset=utf-8"},
                  {"Content-Length", std::to_string(response.body.size())},
                  {"Cache-Control", "no-store"},
                  {"Content-Security-Policy",
                   "default-src 'none'; style-src 'unsafe-inline'; img-src data: https://" +
                       Config::forumHost() + " https://" + Config::learnHost() + " https://" +
                       Config::siteHost() +
                       "; media-src data:; font-src data:; base-uri 'none'; "
                       "form-action tqoffline://search"},
              }));
}

TEST_F(Routing, ContentLengthCountsBytesOfMultiByteText) {
    saveTopic(5, "Ünïcödé ‹›", 1, "Grüße", "{\"post_stream\":{\"posts\":[{\"cooked\":\"€\"}]}}");
    auto response = pages.respond("tqoffline://topic/5");
    std::size_t characters = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx, so counting the other bytes counts
    // characters. "€" has three bytes but adds one.
    for (unsigned char c : response.body)
        characters += (c & 0xC0) != 0x80;
    ASSERT_LT(characters, response.body.size()); // the page does hold multi-byte text
    EXPECT_EQ(response.header("Content-Length"), std::to_string(response.body.size()));
}

TEST_F(Routing, EveryAddressIsAnswered) {
    // What a browser lets stand in an address and a strict reading refuses
    // still reaches the page it names, or that page's "not saved" answer.
    const std::string notSavedTopic = pages.topicPage(0);
    const std::string home = pages.homePage();
    struct Case {
        std::string_view address;
        std::string page;
    };
    // A malformed escape such as %zz is kept as written and becomes the course id. A query is
    // ignored, so "?x=[1]" still reaches the item. An unknown item such as "i|3" gives the course
    // page, as it does elsewhere. An address with a second "#" goes home, even though its path
    // names topic 12.
    const Case cases[] = {
        {"tqoffline://topic/1|2", notSavedTopic},
        {"tqoffline://topic/[12]", notSavedTopic},
        {"tqoffline://topic/12^", notSavedTopic},
        {"tqoffline://topic/1 2", notSavedTopic},
        {"tqoffline://topic/12`", notSavedTopic},
        {"tqoffline://topic/\xc3\xa9", notSavedTopic},
        {"tqoffline://course/c^7", pages.coursePage("c^7")},
        {"tqoffline://course/%zz", pages.coursePage("%zz")},
        {"tqoffline://course/c7/item/i|3", pages.coursePage("c7")},
        {"tqoffline://course/c7/item/i3?x=[1]", pages.itemPage("c7", "i3")},
        {"tqoffline://home|x", home},
        {"tqoffline://[bad", home},
        {"tqoffline://topic/12#a#b", home},
        {"::::", home},
    };
    for (const auto& c : cases) {
        auto response = pages.respond(c.address);
        EXPECT_EQ(response.body, c.page) << c.address;
        // A page saying that something is not saved is still a full answer with status 200, not an
        // error.
        EXPECT_EQ(response.status, 200) << c.address;
        EXPECT_EQ(response.header("Content-Length"), std::to_string(response.body.size()));
    }
}

} // namespace
} // namespace tolvane::testing
