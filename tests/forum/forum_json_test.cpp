// The forum's JSON answers: get, json and the signed-in member.
#include "core/config.hpp"
#include "forum/forum_fixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

namespace tolvane {
namespace {

using testing::ForumTest;
using testing::RecordingTransport;
using Reply = RecordingTransport::Reply;

// --- get and json ------------------------------------------------------------

TEST_F(ForumTest, GetAsksTheForumForJsonWithTheForumCookiesOnly) {
    // Of the three cookies, the one for the learning host must stay behind; the other two keep
    // their store order.
    cookies.cookies = {{"_t", "s", "." + Config::siteHost()},
                       {"learn", "l", Config::learnHost()},
                       {"f", "1", Config::forumHost()}};
    // get hands back a 503 with an HTML body untouched. Judging status and content is left to
    // json, tested below.
    transport.next(Reply::ok(503, "down", "text/html"));
    auto response = run(forum.get("/srv/status"));
    EXPECT_EQ(response.status, 503);
    EXPECT_EQ(response.body, "down");
    const auto& sent = only().request;
    EXPECT_EQ(sent.url, Config::forum() + "/srv/status");
    EXPECT_EQ(sent.timeout, std::chrono::seconds(60));
    EXPECT_EQ(sent.headers, (HttpHeaders{{"Accept", "application/json"}, {"Cookie", "_t=s; f=1"}}));
}

TEST_F(ForumTest, GetNeverLeadsTheForumCookiesToAnotherHost) {
    cookies.cookies = {{"_t", "s", "." + Config::siteHost()}};
    // None of these paths starts with a slash. Joined to the forum address, "@evil.test/" would
    // turn the forum host into user info and make evil.test the host, while the other two would
    // lengthen the host name into a different one.
    for (std::string path : {"@evil.test/", ".evil.test/", "x.evil.test/"}) {
        auto error = failure(forum.get(path));
        ASSERT_TRUE(error) << path;
        EXPECT_THROW(std::rethrow_exception(error), TransportError);
    }
    // The refusal must come before sending, since the session cookie would otherwise already have
    // left.
    EXPECT_TRUE(transport.sent.empty());
}

TEST_F(ForumTest, JsonGivesTheObjectOrNamesTheStatus) {
    // Success takes both status 200 and a JSON object. An array, a bare string, HTML or an empty
    // body with status 200 gives the same kind of message as a 404, with the status filled in.
    struct Case {
        int status;
        std::string body;
        std::optional<std::string> message; // absent: success
    } cases[] = {
        {200, R"({"a":1})", std::nullopt},
        {200, R"([{"a":1}])", "The forum answered 200."},
        {200, "<html><body>Maintenance</body></html>", "The forum answered 200."},
        {200, "", "The forum answered 200."},
        {200, "\"text\"", "The forum answered 200."},
        {404, R"({"errors":["not found"]})", "The forum answered 404."},
        {429, "", "The forum answered 429."},
        {0, "", "The forum answered 0."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        transport.next(Reply::ok(c.status, c.body));
        // finish keeps either outcome, so one loop can serve both: get() for the value, error for
        // the failure.
        auto out = testing::finish(loop, forum.json("/latest.json"));
        if (!c.message) {
            EXPECT_EQ(out.get(), Json::parse(c.body));
            continue;
        }
        ASSERT_TRUE(out.error);
        // Only AppError is caught. An error of another type escapes and fails the test.
        try {
            std::rethrow_exception(out.error);
        } catch (const AppError& e) {
            // The message field and what() must carry the same text.
            EXPECT_EQ(e.message, *c.message);
            EXPECT_STREQ(e.what(), c.message->c_str());
        }
    }
}

TEST_F(ForumTest, JsonPassesTransportFailuresUnchanged) {
    // No answer arrived, so there is no status to name; the transport's own type and text must
    // come through.
    transport.next(Reply::fail("The request timed out."));
    auto error = failure(forum.json("/site.json"));
    ASSERT_TRUE(error);
    EXPECT_THROW(std::rethrow_exception(error), TransportError);
    EXPECT_EQ(messageOf(error), "The request timed out.");
}

// --- currentUser -------------------------------------------------------------

TEST_F(ForumTest, CurrentUserReadsTheMemberLeniently) {
    using User = Forum::User;
    const auto max = std::numeric_limits<std::int64_t>::max();
    // The total wins when it is a number: 5, although 2 + 1 is 3. Without it the two partial
    // counts are added, giving 3. Text is not read as a number, so "5" and "1" are ignored and 2.0
    // counts as 2, giving 2. A sum past the int64 maximum stays at that maximum. A name that is
    // not text is dropped, while an empty name is kept.
    struct Case {
        std::string name;
        int status;
        std::string body;
        std::optional<User> user;
    } cases[] = {
        {"all counts", 200,
         R"({"current_user":{"username":"ana","name":"Ana B","all_unread_notifications_count":5,
             "unread_notifications":2,"unread_high_priority_notifications":1}})",
         User{"ana", "Ana B", 5}},
        {"sum without the total", 200,
         R"({"current_user":{"username":"ana","unread_notifications":2,
             "unread_high_priority_notifications":1}})",
         User{"ana", std::nullopt, 3}},
        {"no counts", 200, R"({"current_user":{"username":"ana","name":""}})", User{"ana", "", 0}},
        {"counts of the wrong type", 200,
         R"({"current_user":{"username":"ana","name":7,"all_unread_notifications_count":"5",
             "unread_notifications":2.0,"unread_high_priority_notifications":"1"}})",
         User{"ana", std::nullopt, 2}},
        {"a sum that would overflow", 200,
         R"({"current_user":{"username":"ana","unread_notifications":9223372036854775807,
             "unread_high_priority_notifications":1}})",
         User{"ana", std::nullopt, max}},
        {"nobody signed in", 200, R"({"current_user":null})", std::nullopt},
        {"no current_user", 200, R"({})", std::nullopt},
        {"username not text", 200, R"({"current_user":{"username":12}})", std::nullopt},
        {"not an object", 200, R"([{"current_user":{"username":"ana"}}])", std::nullopt},
        {"HTML", 200, "<html></html>", std::nullopt},
        {"status other than 200", 403, R"({"current_user":{"username":"ana"}})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Needed for only() below, which expects a single request per case.
        transport.sent.clear();
        transport.next(Reply::ok(c.status, c.body));
        // Without a readable username, or with a status other than 200, the result is nullopt and
        // not an error.
        EXPECT_EQ(run(forum.currentUser()), c.user);
        EXPECT_EQ(only().request.url, Config::forum() + "/session/current.json");
    }
}

TEST_F(ForumTest, CurrentUserThrowsTransportFailures) {
    // No text is given because only the type matters. A failed request must differ from nullopt,
    // which stands for nobody signed in.
    transport.next(Reply::fail());
    auto error = failure(forum.currentUser());
    ASSERT_TRUE(error);
    EXPECT_THROW(std::rethrow_exception(error), TransportError);
}

} // namespace
} // namespace tolvane
