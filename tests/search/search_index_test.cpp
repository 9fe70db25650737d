#include "core/config.hpp"
#include "courses/course_store.hpp"
#include "fakes/memory_secret_store.hpp"
#include "fakes/temp_folder.hpp"
#include "fakes/test_loop.hpp"
#include "search/page_text.hpp"
#include "search/search_index.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tolvane::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;

struct Post {
    std::string name, username;
    std::int64_t number;
    std::string cooked;
};

// An index over a store of its own, and ways to fill the store as the savers do.
class SearchIndexTest : public ::testing::Test {
protected:
    TempFolder folder;
    MemorySecretStore keychain;
    Secrets secrets{keychain};
    TestLoop loop;
    Store store{secrets, loop, folder.path};
    CourseStore courses{store};
    SearchIndex index{store, secrets, loop};

    static Json topicJson(const std::vector<Post>& posts) {
        Json list = Json::array();
        for (const auto& p : posts)
            list.push_back({{"name", p.name},
                            {"username", p.username},
                            {"post_number", p.number},
                            {"cooked", p.cooked}});
        return {{"post_stream", {{"posts", list}}}};
    }
    void saveTopic(std::int64_t id, std::string title, std::optional<std::string> group,
                   const std::vector<Post>& posts) {
        ASSERT_TRUE(store.save(id, std::move(title), std::int64_t(posts.size()), std::move(group),
                               json::dump(topicJson(posts))));
    }

    struct Item {
        std::string id, title, kind;
        bool saved;
        Json content;
    };
    // Items first, then the record, as a save of a new course writes them.
    void saveCourse(const std::string& id, const std::string& title,
                    const std::vector<Item>& items) {
        SavedCourse course{id, title, std::nullopt, {}, loop.now(), loop.now(), true};
        SavedCourse::Part part{"Part", {}};
        for (const auto& item : items) {
            part.items.push_back({item.id, item.title, item.kind, item.saved});
            if (item.saved)
                courses.setItem(id, item.id, item.content);
        }
        course.parts.push_back(std::move(part));
        ASSERT_TRUE(courses.setCourse(course));
    }
    static Json lesson(const std::string& html, const std::string& note = "") {
        Json item{{"lessonLanguages",
                   {{{"locale", "fr"}, {"content", "<p>marée</p>"}},
                    {{"locale", "en"}, {"content", html}}}}};
        if (!note.empty())
            item["note"] = note;
        return item;
    }

    // Builds the whole index, as the loop would in its idle turns.
    void build() {
        index.start();
        loop.runUntilIdle();
        ASSERT_EQ(index.status(), SearchIndex::Status::ready);
    }

    // The hits in the order shown: "7#3" for post 3 of topic 7, "c1/l1" for
    // item l1 of course c1; none when there was nothing to look for.
    std::vector<std::string> found(std::string_view query) {
        std::vector<std::string> out;
        const auto results = index.search(query);
        if (!results)
            return out;
        std::vector<std::string> topics, items;
        for (const auto& topic : results->topics)
            for (const auto& post : topic.posts)
                topics.push_back(std::to_string(topic.id) + "#" + std::to_string(post.number));
        for (const auto& course : results->courses)
            for (const auto& item : course.items)
                items.push_back(course.id + "/" + item.id);
        out = results->coursesFirst ? items : topics;
        auto& rest = results->coursesFirst ? topics : items;
        out.insert(out.end(), rest.begin(), rest.end());
        return out;
    }

    // A small saved store with what members write: markup, entities,
    // accents, scripts and text that looks like markup.
    void saveSample() {
        saveTopic(
            1, "Tide tables for the Solent", "Navigation",
            {{"Ines", "ines", 1, "<p>How do I read the <b>tide</b> tables?</p>"},
             {"", "tomas", 2, "<p>The range is the difference between high and low water.</p>"}});
        saveTopic(2, "Caf&eacute; meet-up &amp; Café social", "Social",
                  {{"Mira", "mira", 1,
                    "<p>Meet at the CAFÉ near the harbour. Crème brûlée for everyone.</p>"},
                   {"Dana", "dana", 2, "<p>Naïve question: is it open on Sundays?</p>"}});
        saveTopic(3, "Buoyage &amp; lights \"><script>alert(1)</script>", "Navigation",
                  {{"Mallory", "mallory", 1,
                    "<p>Red to port when <script>var anchorage = 1</script>returning.</p>"
                    "<p>&lt;b&gt;not bold&lt;/b&gt; and a \uE000 marker\uE001 here</p>"},
                   {"Team", "team", 4,
                    "<p>Leading lights <i>in</i> line.</p>"
                    "<img src=\"data:image/png;base64,QUFB\" alt=\"anchorage\">"}});
        saveCourse(
            "alm-pt", "ALM-PT: Harbour pilotage",
            {{"l-101", "Tides and the tide table", "lesson", true,
              lesson("<p>The <b>range</b> of a tide.</p>", "<p>Keep the chart at hand.</p>")},
             {"e-103", "Practice: tides", "exercise", true,
              Json{{"description", "<p>Three questions.</p>"},
                   {"questions",
                    {{{"title", "Which curve is the spring?"},
                      {"settings", {{"explanation", "It rises twice a day."}}},
                      {"options", {{{"label", "The blue one"}}, {{"label", "The flat one"}}}}}}}}},
             {"l-102", "Leading lights", "lesson", false, Json::object()}});
    }
};

// Case, diacritics, English stems and phrases; markup, script and picture
// addresses in posts; the engine's own syntax typed as text.
TEST_F(SearchIndexTest, QueriesFindWhatAMemberMeans) {
    saveSample();
    build();
    const std::pair<std::string_view, std::vector<std::string>> cases[] = {
        {"tides", {"1#1", "alm-pt/l-101", "alm-pt/e-103"}},
        {"TIDE", {"1#1", "alm-pt/l-101", "alm-pt/e-103"}},
        {"cafe", {"2#1"}},
        {"CREME brulee", {"2#1"}},
        {"naive", {"2#2"}},
        {"low high", {"1#2"}},
        {"\"high and low\"", {"1#2"}},
        {"\u201Chigh and low\u201D", {"1#2"}},
        {"\"low and high\"", {}},
        {"\"high and low", {"1#2"}},
        {"red port", {"3#1"}},
        {"not bold", {"3#1"}},
        {"marker", {"3#1"}},
        {"buoyage & lights", {"3#4"}},
        {"anchorage", {}},
        {"base64", {}},
        // Found by the title alone: the topic at its first post.
        {"alert", {"3#1"}},
        {"solent", {"1#1"}},
        {"tide*", {"1#1", "alm-pt/l-101", "alm-pt/e-103"}},
        {"-tables", {"1#1", "alm-pt/l-101"}},
        {"tide OR nothing", {}},
        {"NEAR(tide", {}},
        {"title:tide", {}},
        {"tomas", {"1#2"}},
        {"blue one", {"alm-pt/e-103"}},
        {"rises twice", {}},
        {"chart", {"alm-pt/l-101"}},
        {"maree", {}},
        {"harbour pilotage", {"alm-pt/l-101", "alm-pt/e-103"}},
    };
    for (const auto& [query, expected] : cases)
        EXPECT_THAT(found(query), UnorderedElementsAreArray(expected)) << query;
}

TEST_F(SearchIndexTest, TextWithNothingToLookForIsNoSearch) {
    saveSample();
    build();
    for (auto query : {"", "   ", "!?* ()", "\"\"", "\xFF"})
        EXPECT_FALSE(index.search(query).has_value()) << query;
}

TEST_F(SearchIndexTest, TitlesOutrankTextAndTheBestPostComesFirst) {
    std::string long_text;
    for (int i = 0; i < 50; ++i)
        long_text += "words ";
    saveTopic(1, "Notes", std::nullopt,
              {{"A", "a", 1, "<p>" + long_text + "about anchoring somewhere</p>"}});
    saveTopic(2, "Anchoring", std::nullopt,
              {{"B", "b", 1, "<p>Nothing to say</p>"}, {"C", "c", 2, "<p>Anchoring in sand</p>"}});
    build();
    EXPECT_THAT(found("anchoring"), ElementsAre("2#2", "1#1"));
}

TEST_F(SearchIndexTest, HitsCarryTheirNamesWithTheirWordsMarked) {
    saveSample();
    build();
    const auto results = index.search("tide");
    ASSERT_TRUE(results);
    ASSERT_EQ(results->topics.size(), 1u);
    const auto start = std::string(search::markStart), end = std::string(search::markEnd);
    const auto& topic = results->topics[0];
    EXPECT_EQ(topic.title, start + "Tide" + end + " tables for the Solent");
    EXPECT_EQ(topic.group, "Navigation");
    ASSERT_EQ(topic.posts.size(), 1u) << "post 2 shares the title's word, not its own";
    EXPECT_EQ(topic.posts[0].author, "Ines");
    EXPECT_EQ(topic.posts[0].snippet, "How do I read the " + start + "tide" + end + " tables?");
    const auto byAuthor = index.search("tomas");
    ASSERT_TRUE(byAuthor && byAuthor->topics.size() == 1);
    ASSERT_EQ(byAuthor->topics[0].posts.size(), 1u);
    EXPECT_EQ(byAuthor->topics[0].posts[0].number, 2);
    EXPECT_EQ(byAuthor->topics[0].posts[0].author, start + "tomas" + end)
        << "the username without a name";

    ASSERT_EQ(results->courses.size(), 1u);
    EXPECT_EQ(results->courses[0].title, "ALM-PT: Harbour pilotage");
    const auto& items = results->courses[0].items;
    auto l101 = std::find_if(items.begin(), items.end(), [](auto& i) { return i.id == "l-101"; });
    ASSERT_NE(l101, items.end());
    EXPECT_EQ(l101->title, start + "Tides" + end + " and the " + start + "tide" + end + " table");
    EXPECT_EQ(l101->kind, "lesson");
    EXPECT_EQ(l101->snippet,
              "The range of a " + start + "tide" + end + ". Keep the chart at hand.");

    // Only the index's marks are marks: the site's own mark characters are
    // gone, and text that looks like markup is text.
    const auto marker = index.search("marker");
    ASSERT_TRUE(marker && marker->topics.size() == 1);
    EXPECT_EQ(marker->topics[0].posts[0].snippet,
              "Red to port when returning. <b>not bold</b> and a " + start + "marker" + end +
                  " here");
    EXPECT_EQ(marker->topics[0].title, "Buoyage & lights \"><script>alert(1)</script>");
}

TEST_F(SearchIndexTest, ATopicShowsItsBestPostsOnlyAndTheBestTopicsOnly) {
    std::vector<Post> posts;
    for (int n = 1; n <= 10; ++n)
        posts.push_back({"M", "m", n, "<p>anchor " + std::string(std::size_t(n), 'x') + "</p>"});
    saveTopic(1, "Anchors", std::nullopt, posts);
    for (int id = 2; id < 40; ++id)
        saveTopic(id, "Topic " + std::to_string(id), std::nullopt, {{"M", "m", 1, "anchor"}});
    build();
    const auto results = index.search("anchor");
    ASSERT_TRUE(results);
    EXPECT_EQ(results->topics.size(), SearchIndex::maxTopics);
    for (const auto& topic : results->topics)
        EXPECT_LE(topic.posts.size(), SearchIndex::postsPerTopic);
}

TEST_F(SearchIndexTest, TopicsOfEveryIdAreFoundAsTopics) {
    for (std::int64_t id : {std::int64_t(0), std::int64_t(-7), std::int64_t(9007199254740993)})
        saveTopic(id, "Knots", std::nullopt, {{"A", "a", 1, "<p>reef knot</p>"}});
    build();
    EXPECT_THAT(found("reef"), UnorderedElementsAreArray({"0#1", "-7#1", "9007199254740993#1"}));
}

// Saved, replaced, evicted, removed and wiped: in the index or out of it as
// soon as the store's call returns, without a turn of the loop.
TEST_F(SearchIndexTest, TheIndexFollowsTheStoreAtOnce) {
    saveSample();
    build();

    saveTopic(9, "Mooring lines", std::nullopt, {{"Ada", "ada", 1, "<p>Bowline knots</p>"}});
    EXPECT_THAT(found("bowline"), ElementsAre("9#1"));
    saveTopic(9, "Mooring lines", std::nullopt, {{"Ada", "ada", 1, "<p>Cleat hitches</p>"}});
    EXPECT_THAT(found("bowline"), IsEmpty());
    EXPECT_THAT(found("cleat"), ElementsAre("9#1"));

    // Two hundred newer topics push the oldest ones out of the store.
    for (int id = 100; id < 300; ++id) {
        loop.shiftWallClock(1);
        saveTopic(id, "Filler", std::nullopt, {{"F", "f", 1, "filler"}});
    }
    EXPECT_EQ(store.entry(1), std::nullopt);
    EXPECT_THAT(found("solent"), IsEmpty());
    EXPECT_THAT(found("cleat"), IsEmpty());

    // A lesson saved again with new text, one removed, a whole course removed.
    courses.setItem("alm-pt", "l-101", lesson("<p>Slack water</p>"));
    EXPECT_THAT(found("slack"), ElementsAre("alm-pt/l-101"));
    EXPECT_THAT(found("chart"), IsEmpty());
    courses.removeItem("alm-pt", "l-101");
    EXPECT_THAT(found("slack"), IsEmpty());
    EXPECT_THAT(found("blue"), ElementsAre("alm-pt/e-103"));
    courses.remove("alm-pt");
    EXPECT_THAT(found("blue"), IsEmpty());

    store.wipe();
    EXPECT_THAT(found("filler"), IsEmpty());
    EXPECT_EQ(index.status(), SearchIndex::Status::ready);
    saveTopic(500, "After the wipe", std::nullopt, {{"A", "a", 1, "fresh"}});
    EXPECT_THAT(found("fresh"), ElementsAre("500#1"));
    loop.runUntilIdle();
    EXPECT_EQ(index.status(), SearchIndex::Status::ready);
}

// A course saved the way the saver saves one: items before the record that
// names them, the record rewritten as it goes, titles changed later.
TEST_F(SearchIndexTest, CourseItemsAreFoundOnceTheirRecordNamesThem) {
    build();
    courses.setItem("c1", "l1", lesson("<p>Sextant sights</p>"));
    EXPECT_THAT(found("sextant"), IsEmpty()) << "no record names it yet";

    SavedCourse course{"c1", "Celestial", std::nullopt, {}, loop.now(), loop.now(), false};
    course.parts.push_back({"Part", {{"l1", "Noon sight", "lesson", true}}});
    courses.setCourse(course);
    loop.runUntilIdle();
    EXPECT_THAT(found("sextant"), ElementsAre("c1/l1"));

    course.title = "Astro navigation";
    courses.setCourse(course);
    loop.runUntilIdle();
    EXPECT_THAT(found("astro"), ElementsAre("c1/l1"));
    EXPECT_THAT(found("celestial"), IsEmpty());
}

// Items the course pages would not open are not offered.
TEST_F(SearchIndexTest, OnlyItemsThatOpenAreFound) {
    saveCourse("c1", "Course",
               {{"l1", "Kept", "lesson", true, lesson("<p>gybe</p>")},
                {"l2", "Dropped", "lesson", true, lesson("<p>gybe</p>")}});
    build();
    EXPECT_THAT(found("gybe"), UnorderedElementsAreArray({"c1/l1", "c1/l2"}));

    // The record no longer counts l2 as saved, though its file is still there.
    SavedCourse course = *courses.course("c1");
    course.parts[0].items[1].saved = false;
    courses.setCourse(course);
    EXPECT_THAT(found("gybe"), ElementsAre("c1/l1"));

    // Not confirmed in the member's plan for thirty days: the course is locked.
    loop.shiftWallClock(Config::courseValidSeconds + 1);
    EXPECT_THAT(found("gybe"), IsEmpty());
}

TEST_F(SearchIndexTest, TopicsSavedBeforeTheBuildBeginsAreFoundWhenItRuns) {
    saveSample();
    EXPECT_THAT(found("solent"), IsEmpty()) << "the build has only begun";
    loop.runUntilIdle();
    EXPECT_THAT(found("solent"), ElementsAre("1#1"));
}

// The build gives the loop a turn between slices; a search in between answers
// from what is indexed and says that more is coming.
TEST_F(SearchIndexTest, TheBuildRunsInSlicesAndSearchesMeanwhileSaySo) {
    for (int id = 1; id <= 30; ++id)
        saveTopic(id, "Topic " + std::to_string(id), std::nullopt,
                  {{"A", "a", 1, "<p>common words here</p>"}, {"B", "b", 2, "more"}});
    index.setSliceBudget(std::chrono::nanoseconds(0)); // one step per slice
    index.start();
    EXPECT_EQ(index.status(), SearchIndex::Status::building);

    // Other work waiting for the loop's idle turns runs between the slices.
    int turns = 0;
    std::optional<SearchIndex::Results> midway;
    std::function<void()> other = [&] {
        if (++turns < 20)
            loop.postWhenIdle(other);
        else
            midway = index.search("common");
    };
    loop.postWhenIdle(other);
    loop.runUntilIdle();

    ASSERT_TRUE(midway);
    EXPECT_EQ(midway->status, SearchIndex::Status::building);
    EXPECT_GT(midway->topics.size(), 0u);
    EXPECT_LT(midway->topics.size(), 10u);
    EXPECT_EQ(index.status(), SearchIndex::Status::ready);
    EXPECT_GE(index.slices().count, 90u) << "a slice per topic and per post";
    EXPECT_EQ(index.search("common")->topics.size(), SearchIndex::maxTopics);
    EXPECT_EQ(index.search("common")->status, SearchIndex::Status::ready);
}

// With the keychain locked there is no key, so nothing can be read: no index
// until the keychain opens, and then all of it.
TEST_F(SearchIndexTest, ALockedKeychainMeansNoIndexUntilItOpens) {
    saveSample();
    Store later{secrets, loop, folder.path}; // the next run, keychain locked
    SearchIndex laterIndex{later, secrets, loop};
    keychain.locked = true;
    laterIndex.start();
    loop.runUntilIdle();
    const auto locked = laterIndex.search("tide");
    ASSERT_TRUE(locked);
    EXPECT_EQ(locked->status, SearchIndex::Status::locked);
    EXPECT_TRUE(locked->empty());

    keychain.unlock();
    loop.runUntilIdle();
    EXPECT_EQ(laterIndex.status(), SearchIndex::Status::ready);
    const auto open = laterIndex.search("solent");
    ASSERT_TRUE(open);
    EXPECT_EQ(open->topics.size(), 1u);
}

} // namespace
} // namespace tolvane::testing
