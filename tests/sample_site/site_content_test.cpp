// What the hosts serve: courses, items and media, long topics, forum pages.
#include "sign_in_fixture.hpp"

#include <gmock/gmock.h>

namespace tolvane {
namespace {

using ::testing::HasSubstr;
using testing::Reply;
using testing::SampleSiteTest;
using ::testing::StartsWith;

// Sends no Cookie header, since fetch leaves it out by default, and expects 401 throughout: the
// style sheet, the image and the /lms page are held back just like the course data.
TEST_F(SampleSiteTest, TheLearningHostWantsTheSessionCookie) {
    for (const auto* path : {"/tq/my-courses", "/proxy/course/alm-pt", "/tq/static/brand.css",
                             "/media/tide.png", "/lms"})
        EXPECT_EQ(fetch(learn(path)).status, 401) << path;
}

TEST_F(SampleSiteTest, CoursesItemsAndMediaCarryWhatTheSaverReads) {
    const auto cookie = browserSession(signInApp());
    auto outline =
        json::parseObject(fetch(learn("/proxy/course/alm-pt"), "GET", "", "", cookie).body);
    ASSERT_TRUE(outline);
    EXPECT_EQ((*outline)["data"]["content"]["sections"].size(), 2u);
    auto lesson = json::parseObject(
        fetch(learn("/proxy/course/alm-pt/lesson/l-101"), "GET", "", "", cookie).body);
    ASSERT_TRUE(lesson);
    EXPECT_THAT((*lesson)["data"]["lessonLanguages"][0]["content"].get<std::string>(),
                HasSubstr("src=\"/media/tide.png\""));
    // l-101 was just read as a lesson, so the id exists; the kind in the path has to match as
    // well.
    EXPECT_EQ(fetch(learn("/proxy/course/alm-pt/exercise/l-101"), "GET", "", "", cookie).status,
              404)
        << "an item is only found under its own kind";

    struct Medium {
        const char* path;
        const char* type;
    };
    // The type is compared whole, so the charset of the style sheet counts too.
    for (auto [path, type] :
         {Medium{"/media/tide.png", "image/png"}, Medium{"/media/tide-reading.wav", "audio/wav"},
          Medium{"/tq/static/brand.css", "text/css; charset=utf-8"}}) {
        auto medium = fetch(learn(path), "GET", "", "", cookie);
        EXPECT_EQ(medium.status, 200) << path;
        EXPECT_EQ(medium.type, type) << path;
        EXPECT_FALSE(medium.body.empty());
    }
    // %2F decodes to a slash, which makes the name ../forum.json, a step out of /media. The cookie
    // is sent, so a missing session is not the reason for the refusal. Any error status will do,
    // but a request without an answer has status 0 and fails the check.
    EXPECT_GE(fetch(learn("/media/..%2Fforum.json"), "GET", "", "", cookie).status, 400);
}

TEST_F(SampleSiteTest, ALongTopicNeedsItsMissingPostsFetched) {
    auto topic = json::parseObject(fetch(forum("/t/102.json")).body);
    ASSERT_TRUE(topic);
    const auto& stream = (*topic)["post_stream"];
    EXPECT_EQ(stream["posts"].size(), 20u);
    // The topic carries 20 posts but lists 46 ids, so 26 posts are still to be fetched. The size
    // has to hold before index 20, the first id past the posts given, and index 45, the last, are
    // read.
    ASSERT_EQ(stream["stream"].size(), 46u);
    const auto wanted = std::vector<std::int64_t>{stream["stream"][20], stream["stream"][45]};
    // The key is written both raw and as post_ids%5B%5D, and both spellings have to count. Three
    // ids are asked for, but 101001 is not of this topic, so two posts come back, in the order
    // asked.
    auto more = json::parseObject(
        fetch(forum("/t/102/posts.json?post_ids[]=" + std::to_string(wanted[0]) +
                    "&post_ids%5B%5D=" + std::to_string(wanted[1]) + "&post_ids[]=101001"))
            .body);
    ASSERT_TRUE(more);
    const auto& posts = (*more)["post_stream"]["posts"];
    ASSERT_EQ(posts.size(), 2u) << "a post of another topic is not given";
    EXPECT_EQ(posts[0]["id"], wanted[0]);
    EXPECT_EQ(posts[1]["id"], wanted[1]);
    EXPECT_EQ(fetch(forum("/t/999.json")).status, 404);
}

// These pages open without a session. A topic is reached by its id alone or with a slug before it.
TEST_F(SampleSiteTest, ForumPagesHaveAnOutletThatRoutesInsideThePage) {
    for (const auto* path :
         {"/", "/latest", "/categories", "/chat", "/upcoming-events", "/my/notifications",
          "/search", "/t/welcome-to-tolvane/101", "/t/102"}) {
        auto page = fetch(forum(path));
        EXPECT_EQ(page.status, 200) << path;
        EXPECT_THAT(page.body, HasSubstr("<div id=\"main-outlet\">")) << path;
        EXPECT_THAT(page.body, HasSubstr("src=\"/assets/router.js\"")) << path;
    }
    auto script = fetch(forum("/assets/router.js"));
    EXPECT_EQ(script.status, 200);
    EXPECT_THAT(script.body, HasSubstr("history.pushState"));

    struct Case {
        const char* returnPath;
        const char* location;
    };
    // The return path is judged once decoded: %2F%2Felsewhere.example becomes //elsewhere.example,
    // which begins with a slash but names another host to a browser, so it leads to / just as the
    // full https address does.
    for (auto [back, location] :
         {Case{"%2Flatest", "/latest"}, Case{"%2Fchat", "/chat"},
          Case{"%2F%2Felsewhere.example", "/"}, Case{"https%3A%2F%2Felsewhere.example", "/"}}) {
        auto sso = fetch(forum(std::string("/session/sso?return_path=") + back));
        EXPECT_EQ(sso.status, 302);
        EXPECT_EQ(sso.location, location) << back;
    }
}

} // namespace
} // namespace tolvane
