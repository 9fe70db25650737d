/*
 * Checks the list of saved topics and the page of a single topic, mostly by comparing whole HTML
 * bodies. Each test writes topics with `saveTopic`, or blobs straight into the store, and renders
 * at once, so the page must reflect what is stored at that moment. The last argument of
 * `saveTopic` is the copy's age in seconds. Tests that loop over cases save under the same id
 * again, each save replacing the one before.
 */
#include "core/config.hpp"
#include "offline_fixture.hpp"

namespace tolvane::testing {
namespace {

using TopicPages = OfflineFixture;

// Ends where the list begins: either the rows or the "Nothing is saved yet" line follows directly.
const std::string homeHead =
    "<h1>Saved topics</h1>" + emptySearchForm +
    "<p class=\"note\">Kept on this computer for reading with no connection. The "
    "latest topics and the topics you open are saved automatically. Replies and new posts need a "
    "connection.</p>";
const std::string back = "<a class=\"back\" href=\"tqoffline://home\">‹ Saved topics</a>";
// One body serves every reason a topic can't be shown, whether it was never saved or its stored
// copy can't be read.
const std::string notSavedBody =
    back + "<h1>This topic is not saved on this computer</h1><p class=\"note\">"
           "Open it once while online and it is kept for later.</p>";

TEST_F(TopicPages, EmptyStoreListsNothingYet) {
    std::string doc = pages.homePage();
    EXPECT_EQ(titleOf(doc), "Saved topics");
    EXPECT_EQ(bodyOf(doc), homeHead + "<p class=\"empty\">Nothing is saved yet. Topics are saved "
                                      "while you are online.</p>");
    EXPECT_FALSE(hasBrandBlock(doc));
}

TEST_F(TopicPages, ListsNewestFirstWithCountGroupAndAge) {
    // The expected order is 2, 1, 3, which is neither the order of the ids nor that of saving: the
    // ages are 10 seconds, 2 hours and 3 days. Ten seconds is rounded up to "1 minute ago".
    saveTopic(1, "One post", 1, std::nullopt, "{}", 7200);
    saveTopic(2, "Tom &amp; Jerry", 0, "News & <Views>", "{}", 10);
    // A group that is empty but present keeps its separator, so this row begins with " · 2 posts";
    // with no group, as in topic 1, the separator goes too.
    saveTopic(3, "Two", 2, "", "{}", 3 * 86400);
    EXPECT_EQ(bodyOf(pages.homePage()),
              homeHead + "<a class=\"row\" href=\"tqoffline://topic/2\"><b>Tom &amp; Jerry</b>"
                         "<span>News &amp; &lt;Views&gt; · 0 posts · saved 1 minute ago</span></a>"
                         "<a class=\"row\" href=\"tqoffline://topic/1\"><b>One post</b>"
                         "<span>1 post · saved 2 hours ago</span></a>"
                         "<a class=\"row\" href=\"tqoffline://topic/3\"><b>Two</b>"
                         "<span> · 2 posts · saved 3 days ago</span></a>");
}

TEST_F(TopicPages, AgeIsNeverNowNorInTheFuture) {
    // An age of zero and a date one day ahead, as after a clock was set back, both read "1 minute
    // ago", the smallest age shown.
    saveTopic(1, "Just now", 1, std::nullopt, "{}", 0);
    saveTopic(2, "Tomorrow", 1, std::nullopt, "{}", -86400);
    // 400 days come out as one whole year, and a negative count is printed as it is stored.
    saveTopic(3, "Long ago", -5, std::nullopt, "{}", 400 * 86400.0);
    std::string body = bodyOf(pages.homePage());
    EXPECT_NE(body.find("<b>Just now</b><span>1 post · saved 1 minute ago</span>"),
              std::string::npos);
    EXPECT_NE(body.find("<b>Tomorrow</b><span>1 post · saved 1 minute ago</span>"),
              std::string::npos);
    EXPECT_NE(body.find("<b>Long ago</b><span>-5 posts · saved 1 year ago</span>"),
              std::string::npos);
}

TEST_F(TopicPages, SavedDatesOutsideTheCalendarDoNotBreakTheList) {
    Json index = Json::array();
    // The index is written by hand to hold these dates. 1e300 and -1e300 fit no 64-bit integer, so
    // converting them unchecked would be undefined behaviour in C++; -1e15 does fit but still lies
    // far outside ordinary dates.
    for (double at : {1e300, -1e300, -1e15})
        index.push_back(
            {{"id", int(index.size()) + 1}, {"title", "T"}, {"posts", 1}, {"savedAt", at}});
    store.setBlob("index", json::dump(index));
    std::string body = bodyOf(pages.homePage());
    EXPECT_NE(body.find("tqoffline://topic/3"), std::string::npos);
}

TEST_F(TopicPages, TopicShowsHeadAndPosts) {
    // Each post covers one fallback. The first has everything; the second has an empty name and so
    // shows its username; the third has no usable name, date or text and becomes "Member" with
    // empty fields; the fourth puts markup in its name. None has a `post_number`, so the anchors
    // follow the position.
    saveTopic(42, "Q&A <live>", 3, "Help & Support", R"({"post_stream":{"posts":[
        {"name":"Ada L","username":"ada","created_at":"2024-03-05T10:20:30.123Z",
         "cooked":"<p>Hi <a href=\"/u/bob\">@bob</a></p>"},
        {"name":"","username":"bob","created_at":"2024-03-05T10:20:30Z","cooked":"<img src=\"/uploads/x.png\">"},
        {"username":null,"created_at":12,"cooked":5},
        {"name":"<Eve>","username":"","cooked":"<a href=\"//cdn.example/a\">a</a><img src=\"//cdn.example/p.png\"><a href=\"https://else.example/\">b</a>"}
    ]}})");
    const std::string& forum = Config::forum();
    std::string doc = pages.topicPage(42);
    EXPECT_EQ(titleOf(doc), "Q&amp;A &lt;live&gt;");
    // The second post's time stays empty: its date lacks the fraction of a second that the first
    // one has. The gap before "AM" is a narrow no-break space, U+202F, and an ordinary space would
    // fail the comparison.
    EXPECT_EQ(bodyOf(doc),
              back +
                  "<h1>Q&amp;A &lt;live&gt;</h1><p class=\"note\">Saved copy · Help &amp; Support"
                  " · <a href=\"" +
                  forum +
                  "/t/42\">Open on the forum</a></p>"
                  "<div class=\"post\" id=\"post_1\"><span class=\"who\">Ada L</span>"
                  "<span class=\"when\">Mar 5, 2024, 10:20\u202fAM</span><div class=\"cooked\">"
                  "<p>Hi <a href=\"" +
                  forum +
                  "/u/bob\">@bob</a></p></div></div>"
                  "<div class=\"post\" id=\"post_2\"><span class=\"who\">bob</span><span "
                  "class=\"when\"></span>"
                  "<div class=\"cooked\"><img src=\"" +
                  forum +
                  "/uploads/x.png\"></div></div>"
                  "<div class=\"post\" id=\"post_3\"><span class=\"who\">Member</span><span "
                  "class=\"when\"></span>"
                  "<div class=\"cooked\"></div></div>"
                  "<div class=\"post\" id=\"post_4\"><span class=\"who\">&lt;Eve&gt;</span><span "
                  "class=\"when\"></span>"
                  "<div class=\"cooked\"><a href=\"https://cdn.example/a\">a</a>"
                  "<img src=\"https://cdn.example/p.png\"><a href=\"https://else.example/\">b</a>"
                  "</div></div>");
}

// Search hits open a topic at a post: "#post_5" finds the post numbered 5.
TEST_F(TopicPages, EachPostCarriesTheAnchorOfItsNumber) {
    // A whole number is used as it stands, here 1 and 5. The third post has none and the fourth
    // has a string, so both fall back to their position, giving 3 and 4 rather than 9.
    saveTopic(7, "T", 4, std::nullopt, R"({"post_stream":{"posts":[
        {"post_number":1,"cooked":"a"},{"post_number":5,"cooked":"b"},
        {"cooked":"c"},{"post_number":"9","cooked":"d"}]}})");
    const std::string body = bodyOf(pages.topicPage(7));
    std::vector<std::string> anchors;
    for (auto at = body.find(" id=\""); at != std::string::npos; at = body.find(" id=\"", at + 1))
        anchors.push_back(body.substr(at + 5, body.find('"', at + 5) - at - 5));
    EXPECT_EQ(anchors, (std::vector<std::string>{"post_1", "post_5", "post_3", "post_4"}));
}

// Every `href="/` and `src="/` of a post points at the forum, also where the
// attribute's name ends a longer one, next to another or at the very end;
// other spellings and quotes stay as they are.
TEST_F(TopicPages, RelativeAddressesInPostsPointAtTheForum) {
    const std::string forum = Config::forum();
    struct Case {
        std::string_view cooked;
        std::string shown;
    };
    const Case cases[] = {
        {R"(<a href="/t/1">)", "<a href=\"" + forum + "/t/1\">"},
        {R"(<img src="//cdn.example/p">)", R"(<img src="https://cdn.example/p">)"},
        {R"(<img data-src="/lazy" xhref="/z">)",
         "<img data-src=\"" + forum + "/lazy\" xhref=\"" + forum + "/z\">"},
        {R"(href="/href="//src="/src="//)",
         "href=\"" + forum + "/href=\"https://src=\"" + forum + "/src=\"https://"},
        {R"(src="///three)", R"(src="https:///three)"},
        {R"(ends in href="/)", "ends in href=\"" + forum + "/"},
        {R"(ends in src="//)", R"(ends in src="https://)"},
        {R"(ends in href=")", R"(ends in href=")"},
        {R"(HREF="/a" href='/b' srcset="/c" =/ ="/d)",
         R"(HREF="/a" href='/b' srcset="/c" =/ ="/d)"},
    };
    for (const auto& c : cases) {
        // The JSON is built with `json::dump` because the cases are full of quotes, which have to
        // be escaped inside the string.
        saveTopic(8, "T", 1, std::nullopt,
                  json::dump(Json{{"post_stream", {{"posts", {{{"cooked", c.cooked}}}}}}}));
        const std::string body = bodyOf(pages.topicPage(8));
        // 20 is the length of `<div class="cooked">`, so `start` is the first character of the
        // post's own text. With a single post, the last `</div></div>` on the page closes that
        // text and the post.
        const auto start = body.find("<div class=\"cooked\">") + 20;
        EXPECT_EQ(body.substr(start, body.rfind("</div></div>") - start), c.shown) << c.cooked;
    }
}

TEST_F(TopicPages, TitleEntitiesAreDecodedBeforeTheyAreEscaped) {
    struct Case {
        std::string stored, shown;
    } cases[] = {
        {"SANDBOX &ndash; it is reset", "SANDBOX \u2013 it is reset"},
        {"Tom &amp; Jerry", "Tom &amp; Jerry"},
        {"&lt;script&gt;alert(1)&lt;/script&gt;", "&lt;script&gt;alert(1)&lt;/script&gt;"},
        {"&amp;lt;b&amp;gt; &quot;x&quot;", "&lt;b&gt; &quot;x&quot;"},
        {"Q&A <live>", "Q&amp;A &lt;live&gt;"},
        {"&nbsp;kept", "&amp;nbsp;kept"},
    };
    for (const auto& c : cases) {
        saveTopic(5, c.stored, 0, std::nullopt, "{}");
        const std::string doc = pages.topicPage(5);
        EXPECT_EQ(titleOf(doc), c.shown) << c.stored;
        // Just the start is compared, as the note with the forum link follows the heading.
        EXPECT_TRUE(bodyOf(doc).starts_with(back + "<h1>" + c.shown + "</h1>")) << c.stored;
    }
}

TEST_F(TopicPages, ATopicSavedInPartEndsWithANote) {
    const std::string onForum = "<a href=\"" + Config::forum() + "/t/6\">Open on the forum</a></p>";
    struct Case {
        std::string name, postStream;
        // The note appears when `stream` lists more ids than there are posts: three ids and one
        // post give "the first 1 of 3". The last case has two entries for one post, but the string
        // "2" is no id, so the stream is not counted at all.
        std::string end;
    } cases[] = {
        {"more ids than posts", R"({"posts": [{"name": "A"}], "stream": [1, 2, 3]})",
         "</div></div><p class=\"note\">This saved copy holds the first 1 of 3 posts. " + onForum},
        {"no posts at all", R"({"posts": [], "stream": [1, 2]})",
         "<p class=\"note\">This saved copy holds the first 0 of 2 posts. " + onForum},
        {"as many ids as posts", R"({"posts": [{"name": "A"}], "stream": [1]})", "</div></div>"},
        {"no stream", R"({"posts": [{"name": "A"}]})", "</div></div>"},
        {"a stream that is not all ids", R"({"posts": [{"name": "A"}], "stream": [1, "2"]})",
         "</div></div>"},
    };
    for (const auto& c : cases) {
        saveTopic(6, "T", 1, std::nullopt, R"({"post_stream": )" + c.postStream + "}");
        const std::string body = bodyOf(pages.topicPage(6));
        EXPECT_TRUE(body.ends_with(c.end)) << c.name << ": " << body;
        // Both sides are true for a complete copy and both false for a partial one, so the note
        // has to be absent in the first case and present in the second.
        EXPECT_EQ(body.find("This saved copy holds") == std::string::npos, c.end == "</div></div>")
            << c.name;
    }
}

TEST_F(TopicPages, PostsOfUnexpectedShapeGiveTheHeadAlone) {
    const std::string head = "<h1>T</h1><p class=\"note\">Saved copy · <a href=\"" +
                             Config::forum() + "/t/7\">Open on the forum</a></p>";
    // The posts are taken whole or not at all: in the last case a good post stands beside the
    // number 1, and even the good one is not shown. The head still appears because the topic
    // itself is an object and can be read.
    for (std::string_view json :
         {R"({})", R"({"post_stream":[]})", R"({"post_stream":{"posts":{}}})",
          R"({"post_stream":{"posts":[1,"two",null,[]]}})", R"({"post_stream":{"posts":"x"}})",
          R"({"post_stream":{"posts":[{"name":"A","cooked":"<p>x</p>"},1]}})"}) {
        saveTopic(7, "T", 1, std::nullopt, json);
        EXPECT_EQ(bodyOf(pages.topicPage(7)), back + head) << json;
    }
}

TEST_F(TopicPages, TopicNotReadableGivesNotSavedPage) {
    // Topic 8 is JSON cut short, topic 9 is valid JSON but an array where an object is needed, and
    // topic 10 is still in the index after its blob was removed.
    saveTopic(8, "Broken", 1, std::nullopt, "{\"post_stream\": [");
    saveTopic(9, "Array", 1, std::nullopt, "[1,2]");
    saveTopic(10, "Deleted", 1, std::nullopt, "{}");
    store.removeBlobs(Store::topicName(10));
    store.setBlob(Store::topicName(11), "{}"); // a blob with no index entry
    // 0, -1 and INT64_MAX were never saved; they check that unusual ids lead to the same page.
    for (std::int64_t id : std::vector<std::int64_t>{0, 8, 9, 10, 11, -1, INT64_MAX}) {
        std::string doc = pages.topicPage(id);
        EXPECT_EQ(titleOf(doc), "Not saved") << id;
        EXPECT_EQ(bodyOf(doc), notSavedBody) << id;
    }
}

} // namespace
} // namespace tolvane::testing
