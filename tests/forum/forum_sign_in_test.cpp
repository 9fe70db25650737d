// Login tickets, the login answer and ending the site session.
#include "core/config.hpp"
#include "forum/forum_fixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tolvane {
namespace {

using testing::ForumTest;
using testing::RecordingTransport;
using Reply = RecordingTransport::Reply;

// --- login tickets -----------------------------------------------------------

TEST_F(ForumTest, TicketRequestIsAJsonPostWithoutCookies) {
    // This cookie matches the site host, so it would be sent if the request went by the same rule
    // as fetch. The exact header list below shows that it is not.
    cookies.cookies = {{"_t", "s", "." + Config::siteHost()}};
    transport.next(Reply::json({{"ticket", "T1"}}));
    // The quote in the token tests the escaping: the body must hold it as \" to remain valid JSON.
    run(forum.ticketURL("tok\"en", Config::forumSso("/")));
    const auto& sent = only().request;
    EXPECT_EQ(sent.url, Config::site() + "/login/app");
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.timeout, std::chrono::seconds(60));
    EXPECT_EQ(sent.headers,
              (HttpHeaders{{"Content-Type", "application/json"}, {"Accept", "application/json"}}));
    EXPECT_EQ(sent.body, R"({"token":"tok\"en"})");
}

TEST_F(ForumTest, TicketAddressEncodesBothValuesByHand) {
    const std::string next = Config::forumSso("/");
    // Letters and "~", "_", "." and "-" stay as they are. A space becomes %20 rather than "+", a
    // real "+" becomes %2B, and "é" becomes its two UTF-8 bytes, %C3%A9.
    transport.next(Reply::json({{"ticket", "a b+c/d~e_f.g-h=é"}}));
    auto address = run(forum.ticketURL("tok", next));
    // The next address already holds an encoded slash, %2F. Encoding the whole value again turns
    // its percent sign into %25, hence %252F; decoding once gives the original address back.
    EXPECT_EQ(address, Config::site() + "/login/app?ticket=a%20b%2Bc%2Fd~e_f.g-h%3D%C3%A9&next=" +
                           "https%3A%2F%2F" + Config::forumHost() +
                           "%2Fsession%2Fsso%3Freturn_path%3D%252F");
}

TEST_F(ForumTest, TicketAnswersBecomeTheRightErrors) {
    using Kind = Forum::TicketError::Kind;
    const std::string site = Config::siteHost();
    // A 401 means ended, whatever its text. Otherwise a non-empty "error" text becomes the
    // message, and failing that the host and status do: 422 with an object as "error" gives
    // "answered 422."
    struct Case {
        std::string name;
        int status;
        std::string body;
        Kind kind;
        std::string message; // for `other`
    } cases[] = {
        {"ended", 401, R"({"error":"Token expired."})", Kind::ended, ""},
        {"refused with a reason", 403, R"({"error":"This account is suspended."})", Kind::other,
         "This account is suspended."},
        {"server error page", 500, "<html><h1>Internal Server Error</h1></html>", Kind::other,
         site + " answered 500."},
        {"200 without a ticket", 200, R"({"ok":true})", Kind::other, site + " answered 200."},
        {"ticket not text", 200, R"({"ticket":42})", Kind::other, site + " answered 200."},
        {"error not text", 422, R"({"error":{"code":1}})", Kind::other, site + " answered 422."},
        {"empty error text", 403, R"({"error":""})", Kind::other, site + " answered 403."},
        {"not HTTP", 0, "", Kind::other, site + " answered 0."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        transport.next(Reply::ok(c.status, c.body));
        auto error = failure(forum.ticketURL("tok", "https://next.test/"));
        ASSERT_TRUE(error);
        try {
            std::rethrow_exception(error);
        } catch (const Forum::TicketError& e) {
            EXPECT_EQ(e.kind(), c.kind);
            // The text is left unchecked for ended, where the kind alone is compared.
            if (c.kind == Kind::other) {
                EXPECT_EQ(e.message(), c.message);
            }
        } catch (...) {
            // Reports a wrong type under the name of its case and lets the remaining cases run.
            ADD_FAILURE() << "not a TicketError: " << messageOf(error);
        }
    }
}

TEST_F(ForumTest, TicketExchangePassesTransportFailures) {
    // No answer came, so the error stays a TransportError and is not turned into a TicketError.
    transport.next(Reply::fail("A server with the specified hostname could not be found."));
    auto error = failure(forum.ticketURL("tok", "https://next.test/"));
    ASSERT_TRUE(error);
    EXPECT_THROW(std::rethrow_exception(error), TransportError);
}

TEST_F(ForumTest, LoginAnswerIsAnObjectWhateverTheBody) {
    // Only the last body is a JSON object. The others must still give an object, so callers can
    // look up fields without checking the type first.
    for (std::string body : {"", "[1,2]", "<html>", R"({"ticket":"x"})"}) {
        transport.next(Reply::ok(200, body));
        auto answer = run(forum.loginApp(Json{{"token", "t"}}));
        EXPECT_EQ(answer.status, 200);
        EXPECT_TRUE(answer.answer.is_object()) << body;
    }
}

TEST_F(ForumTest, LoginRefusesATokenThatIsNotText) {
    // The bytes 0xff and 0xfe never occur in UTF-8, so no valid JSON text can hold them. The call
    // must fail before anything is sent.
    auto error = failure(forum.loginApp(Json{{"token", std::string("\xff\xfe")}}));
    EXPECT_TRUE(error);
    EXPECT_TRUE(transport.sent.empty());
}

// Gives a void task a value to check: an exception from the awaited task would skip co_return, so
// true means it ended normally.
Task<bool> completes(Task<void> task) {
    co_await std::move(task);
    co_return true;
}

TEST_F(ForumTest, EndSessionTellsTheSiteAndNeverFails) {
    // An error page, a transport failure and a success, taken in this order by the three calls.
    transport.next(Reply::ok(500, "<html>"));
    transport.next(Reply::fail());
    transport.next(Reply::json({{"ok", true}}));
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(run(completes(forum.endSession("tok"))));
    ASSERT_EQ(transport.sent.size(), 3u);
    for (const auto& sent : transport.sent) {
        EXPECT_EQ(sent.request.url, Config::site() + "/login/app");
        EXPECT_EQ(sent.request.method, "POST");
        // Compared as parsed JSON, so key order is free. The logout flag is what sets this body
        // apart from a ticket request to the same address.
        EXPECT_EQ(Json::parse(sent.request.body), (Json{{"token", "tok"}, {"logout", true}}));
    }
}

} // namespace
} // namespace tolvane
