/*
 * Tests the forum client from cookie choice to sign-out, with no real network or cookie store. A
 * test fills the fake cookie store, queues replies on the recording transport and drives one
 * coroutine to its end on the test loop. It then checks both sides: the value or error that came
 * back, and the request the transport recorded. Replies have to be set before the task runs, and
 * the record cleared between cases wherever only() is used. Transport failures are expected to
 * keep their type, except when a session is ended, which must not fail.
 */
#include "core/config.hpp"
#include "fakes/fake_cookie_source.hpp"
#include "fakes/recording_transport.hpp"
#include "fakes/test_loop.hpp"
#include "forum/forum.hpp"
#include "forum/run_task.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

namespace tolvane {
namespace {

using testing::FakeCookieSource;
using testing::RecordingTransport;
using testing::TestLoop;
using Reply = RecordingTransport::Reply;

// Gives each test its own loop, transport, cookie store and client, so no cookie, reply or
// recorded request passes from one test to the next.
class ForumTest : public ::testing::Test {
protected:
    template <class T> T run(Task<T> task) { return testing::result(loop, std::move(task)); }
    // Returns the stored error instead of throwing it, so a test can check the type and the text
    // separately. Callers assert that it is set first, because rethrowing a null exception_ptr is
    // undefined.
    template <class T> std::exception_ptr failure(Task<T> task) {
        auto out = testing::finish(loop, std::move(task));
        EXPECT_TRUE(out.done);
        return out.error;
    }
    const RecordingTransport::Sent& only() {
        // EXPECT notes a wrong count but carries on. With nothing recorded, at(0) then throws
        // instead of reading past the end.
        EXPECT_EQ(transport.sent.size(), 1u);
        return transport.sent.at(0);
    }

    // Members are built in this order and destroyed in reverse. The loop must come before the
    // transport that takes it, and both the transport and the cookies before the forum.
    TestLoop loop;
    RecordingTransport transport{loop};
    FakeCookieSource cookies;
    Forum forum{transport, cookies};
};

// An exception_ptr cannot be inspected directly, so the error is rethrown and its text copied out.
// It must not be null, and an error not derived from std::exception passes through to the caller.
std::string messageOf(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    }
}

// --- Cookie header -----------------------------------------------------------

TEST(ForumCookies, DomainMatching) {
    // Most cases are built from the configured hosts, with a variation on one side: a dot added, a
    // prefix without a dot, or a domain narrower than the host. In the last, "EXAMPLE" covers
    // "tolvane.example" as a parent domain once case is ignored.
    const auto& site = Config::siteHost();
    const auto& forumHost = Config::forumHost();
    const auto& learnHost = Config::learnHost();
    struct Case {
        std::string domain, host;
        bool sent;
    } cases[] = {
        {"." + site, forumHost, true},
        {"." + site, learnHost, true},
        {"." + site, site, true},
        {site, forumHost, true},
        {forumHost, forumHost, true},
        {"." + forumHost, forumHost, true},
        {forumHost, learnHost, false},
        {forumHost, site, false},     // a sub-host's cookie stays there
        {"evil" + site, site, false}, // a suffix without the dot is another domain
        {"x" + forumHost, forumHost, false},
        {"", site, false},
        {".", site, false},
        {".." + site, forumHost, false},      // only one leading dot is dropped
        {"EXAMPLE", "tolvane.example", true}, // host names have no case
    };
    // The match needs neither store nor loop, so this test does without the fixture.
    for (const auto& c : cases)
        EXPECT_EQ(Forum::cookieMatches(c.domain, c.host), c.sent) << c.domain << " -> " << c.host;
}

TEST_F(ForumTest, CookieHeaderKeepsStoreOrderAndJoinsWithSemicolons) {
    // The cookie that does not match sits in the middle, where a separator left behind would be
    // seen. "b" has an "=" in its value and "c" has no value at all; both must be written out as
    // stored.
    cookies.cookies = {{"a", "1", "." + Config::siteHost()},
                       {"other", "x", "elsewhere.example"},
                       {"b", "2=3", Config::forumHost()},
                       {"c", "", "." + Config::forumHost()}};
    EXPECT_EQ(run(forum.cookieHeader(Config::forumHost())), "a=1; b=2=3; c=");
    // A cookie of the forum host does not reach its sibling, which leaves "a" alone.
    EXPECT_EQ(run(forum.cookieHeader(Config::learnHost())), "a=1");
    // No match gives an empty string, which callers have to treat as no header.
    EXPECT_EQ(run(forum.cookieHeader("elsewhere.test")), "");
}

// --- fetch -------------------------------------------------------------------

TEST_F(ForumTest, FetchSendsExactlyTheHeadersForEachKindOfAddress) {
    // The site-wide cookie and the one for the forum host let each case tell three outcomes apart:
    // both cookies, the session alone, or none.
    cookies.cookies = {{"_t", "session", "." + Config::siteHost()},
                       {"forum_only", "f", Config::forumHost()}};
    // Has no trailing slash. Origin is expected to equal it, and Referer to equal it with "/"
    // added.
    const std::string origin = Config::learn();
    struct Case {
        std::string name, url, accept;
        std::optional<std::string> origin;
        HttpHeaders headers;
    } cases[] = {
        {"learning API with origin",
         Config::learn() + "/tq/my-courses",
         "application/json",
         origin,
         {{"Accept", "application/json"},
          {"Origin", origin},
          {"Referer", origin + "/"},
          {"Cookie", "_t=session"}}},
        {"forum host gets its own cookie too",
         Config::forum() + "/x",
         "*/*",
         std::nullopt,
         {{"Accept", "*/*"}, {"Cookie", "_t=session; forum_only=f"}}},
        {"site host itself",
         Config::site() + "/account",
         "*/*",
         std::nullopt,
         {{"Accept", "*/*"}, {"Cookie", "_t=session"}}},
        {"brackets in the query",
         Config::learn() + "/proxy/items?ids[]=1&ids[]=2",
         "*/*",
         std::nullopt,
         {{"Accept", "*/*"}, {"Cookie", "_t=session"}}},
        {"another host gets no cookies",
         "https://cdn.elsewhere.test/a.png",
         "*/*",
         std::nullopt,
         {{"Accept", "*/*"}}},
        {"a host that only ends like the site",
         "https://evil" + Config::siteHost() + "/",
         "*/*",
         std::nullopt,
         {{"Accept", "*/*"}}},
        {"credentials in the address do not fool the host check",
         "https://" + Config::siteHost() + "@cdn.elsewhere.test/",
         "*/*",
         std::nullopt,
         {{"Accept", "*/*"}}},
        {"plain HTTP never carries the session",
         "http://" + Config::learnHost() + "/m.mp3",
         "*/*",
         std::nullopt,
         {{"Accept", "*/*"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case sends one request, and only() below accepts just one on record.
        transport.sent.clear();
        // The reply is tied to the full address of the case, brackets and user info included.
        transport.on(c.url, Reply::ok(200, "ok", "text/plain"));
        auto response = run(forum.fetch(c.url, c.accept, c.origin));
        EXPECT_EQ(response.status, 200);
        const auto& sent = only().request;
        // The address must reach the transport unchanged; the brackets in the query, for instance,
        // are not percent-encoded.
        EXPECT_EQ(sent.url, c.url);
        EXPECT_EQ(sent.method, "GET");
        EXPECT_EQ(sent.timeout, std::chrono::seconds(60));
        // The full list is compared, so a Cookie sent to a foreign host fails the case even though
        // no case names it.
        EXPECT_EQ(sent.headers, c.headers);
    }
}

TEST_F(ForumTest, ARedirectCarriesTheCookiesOfTheAddressItLeadsTo) {
    cookies.cookies = {{"_t", "session", "." + Config::siteHost()},
                       {"forum_only", "f", Config::forumHost()}};
    const std::string learnUrl = Config::learn() + "/media/a.png";
    const std::string forumPath = "/t/1.json";
    // One reply for each of the two requests below, queued in advance.
    transport.next(Reply::ok(200, ""));
    transport.next(Reply::ok(200, ""));
    // The answers are dropped; what counts is the request each call leaves on record, one made
    // through fetch and one through get.
    run(forum.fetch(learnUrl));
    run(forum.get(forumPath));
    // Guards the loop below, which would check nothing if no request had been recorded.
    ASSERT_EQ(transport.sent.size(), 2u);
    struct Case {
        std::string to, cookie;
    } cases[] = {
        {"https://" + Config::forumHost() + "/uploads/a.png", "_t=session; forum_only=f"},
        {"https://" + Config::learnHost() + "/b.png", "_t=session"},
        {"https://" + Config::siteHost() + "/", "_t=session"},
        {"http://" + Config::learnHost() + "/b.png", ""}, // down to plain HTTP
        {"http://" + Config::forumHost() + "/x", ""},
        {"https://cdn.elsewhere.test/b.png", ""},
        {"https://evil" + Config::siteHost() + "/", ""},
        {"https://" + Config::siteHost() + "@cdn.elsewhere.test/", ""},
        {"not an address", ""},
    };
    // Every target is tried on both requests, as the result must depend on the target alone. A
    // request that began on the learning host gains forum_only when led to the forum host, and one
    // that began on the forum host loses it when led away.
    for (const auto& sent : transport.sent) {
        // An unset callback must not be called, so the test ends here in that case. The calls
        // below come after both requests have finished, and the callback has to work then too.
        ASSERT_TRUE(sent.request.redirectCookie) << sent.request.url;
        for (const auto& c : cases)
            EXPECT_EQ(sent.request.redirectCookie(c.to), c.cookie)
                << sent.request.url << " -> " << c.to;
    }
}

TEST_F(ForumTest, ARequestThatStartsOutsideTheSiteNeverGainsCookies) {
    cookies.cookies = {{"_t", "session", "." + Config::siteHost()}};
    // A foreign host over HTTPS, then a site host over plain HTTP. Spelling the first as
    // std::string gives both elements one type, without which the loop could not deduce its list.
    for (const std::string& url : {std::string("https://cdn.elsewhere.test/a.png"),
                                   "http://" + Config::learnHost() + "/a.png"}) {
        transport.sent.clear();
        transport.next(Reply::ok(200, ""));
        run(forum.fetch(url));
        EXPECT_FALSE(only().request.header("Cookie")) << url;
        // The missing callback matters as much as the missing header: a redirect from such a start
        // to a site address then has no way to pick up the session.
        EXPECT_FALSE(only().request.redirectCookie) << url;
    }
}

TEST_F(ForumTest, FetchHandsItsBodyLimitToTheTransport) {
    const std::string url = Config::learn() + "/clip.mp3";
    // The body is 11 bytes long, which fits the first limit exactly and exceeds the second by one.
    transport.on(url, Reply::ok(200, std::string(11, 'a'), "audio/mpeg"));
    std::vector<std::string> heads;
    // Collects the content type of each head and says yes to audio, so a refused body below can
    // only be due to its length.
    auto wanted = [&](const HttpResponse& head) {
        heads.push_back(head.contentType);
        return head.contentType.starts_with("audio/");
    };
    // A body exactly as long as the limit is still whole.
    auto whole = run(forum.fetch(url, "*/*", std::nullopt, {11, wanted}));
    EXPECT_EQ(whole.bodyRead, HttpResponse::BodyRead::whole);
    EXPECT_EQ(whole.body.size(), 11u);
    // With a limit of 10 the result is tooLong, and the body comes back empty instead of cut
    // short.
    auto over = run(forum.fetch(url, "*/*", std::nullopt, {10, wanted}));
    EXPECT_EQ(over.bodyRead, HttpResponse::BodyRead::tooLong);
    EXPECT_TRUE(over.body.empty());
    // The callback ran once for each request, before the length decided the second one.
    EXPECT_EQ(heads, (std::vector<std::string>{"audio/mpeg", "audio/mpeg"}));
    // The limit also travels on the request, which is where the transport finds it.
    EXPECT_EQ(transport.sent.back().request.maxBodyBytes, 10u);
}

TEST_F(ForumTest, FetchSendsNoEmptyCookieHeader) {
    // A cookie for another host only. The store has something in it, yet nothing applies to the
    // site.
    cookies.cookies = {{"elsewhere", "1", "elsewhere.test"}};
    transport.next(Reply::ok(204, ""));
    run(forum.fetch(Config::site() + "/"));
    // Checks that the header is absent, which is not the same as present with an empty value.
    EXPECT_FALSE(only().request.header("Cookie"));
}

TEST_F(ForumTest, FetchReturnsTheAnswerAsReceived) {
    const std::string url = Config::learn() + "/media/a.png";
    // The explicit length keeps the zero byte and what follows it; a plain literal would stop
    // after four bytes. The status is 404 to show that fetch returns such answers instead of
    // throwing.
    transport.on(url, Reply::ok(404, std::string("\x89PNG\0\x01", 6), "image/png"));
    auto response = run(forum.fetch(url));
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(response.body, std::string("\x89PNG\0\x01", 6));
    EXPECT_EQ(response.contentType, "image/png");
}

TEST_F(ForumTest, FetchPassesTransportFailuresThroughAndRefusesBadAddresses) {
    transport.next(Reply::fail("Could not connect to server"));
    auto error = failure(forum.fetch(Config::learn() + "/x"));
    ASSERT_TRUE(error);
    // Type and text are checked apart, so neither may change between transport and caller.
    EXPECT_THROW(std::rethrow_exception(error), TransportError);
    EXPECT_EQ(messageOf(error), "Could not connect to server");

    // Drops the record of the first fetch, so the empty check at the end concerns only the bad
    // addresses.
    transport.sent.clear();
    // These lack a scheme, lack a host, or have a blank in the host. Each is refused with the same
    // error type as a failed connection, so callers need only one handler.
    for (std::string bad : {"not a url", "/relative/path", "https://exa mple.test/"}) {
        auto refused = failure(forum.fetch(bad));
        ASSERT_TRUE(refused) << bad;
        EXPECT_THROW(std::rethrow_exception(refused), TransportError);
    }
    EXPECT_TRUE(transport.sent.empty());
}

// --- get and json ------------------------------------------------------------

TEST_F(ForumTest, GetAsksTheForumForJsonWithTheForumCookiesOnly) {
    // Each kind of host has one cookie here. The forum gets the site-wide one and its own, in
    // store order, and not the one of the learning host.
    cookies.cookies = {{"_t", "s", "." + Config::siteHost()},
                       {"learn", "l", Config::learnHost()},
                       {"f", "1", Config::forumHost()}};
    // Neither the 503 nor the HTML type is an error to get, although it asks for JSON.
    transport.next(Reply::ok(503, "down", "text/html"));
    auto response = run(forum.get("/srv/status"));
    EXPECT_EQ(response.status, 503);
    EXPECT_EQ(response.body, "down");
    const auto& sent = only().request;
    // get takes a path and puts the forum address in front of it.
    EXPECT_EQ(sent.url, Config::forum() + "/srv/status");
    EXPECT_EQ(sent.timeout, std::chrono::seconds(60));
    EXPECT_EQ(sent.headers, (HttpHeaders{{"Accept", "application/json"}, {"Cookie", "_t=s; f=1"}}));
}

TEST_F(ForumTest, GetNeverLeadsTheForumCookiesToAnotherHost) {
    cookies.cookies = {{"_t", "s", "." + Config::siteHost()}};
    // Without a leading slash, a path can change the host it is joined to. "@evil.test/" leaves
    // the forum host as mere user info, and ".evil.test/" makes it the start of a longer name.
    for (std::string path : {"@evil.test/", ".evil.test/", "x.evil.test/"}) {
        auto error = failure(forum.get(path));
        ASSERT_TRUE(error) << path;
        EXPECT_THROW(std::rethrow_exception(error), TransportError);
    }
    // An error alone would not be enough: nothing may have been sent when it is thrown.
    EXPECT_TRUE(transport.sent.empty());
}

TEST_F(ForumTest, JsonGivesTheObjectOrNamesTheStatus) {
    // The status is named for each unusable answer, even 200, which is how "[...]", HTML, a bare
    // string and an empty body are reported. For 404 the forum's own "errors" list does not reach
    // the message.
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
        // Each case queues one reply and uses it up; the record need not be cleared, since only()
        // is not called.
        transport.next(Reply::ok(c.status, c.body));
        // finish does not throw, so the expected message can decide afterwards which half of the
        // outcome to read.
        auto out = testing::finish(loop, forum.json("/latest.json"));
        if (!c.message) {
            EXPECT_EQ(out.get(), Json::parse(c.body));
            continue;
        }
        ASSERT_TRUE(out.error);
        try {
            std::rethrow_exception(out.error);
        } catch (const AppError& e) {
            // The same text must be reachable through the field and through what().
            EXPECT_EQ(e.message, *c.message);
            EXPECT_STREQ(e.what(), c.message->c_str());
        }
    }
}

TEST_F(ForumTest, JsonPassesTransportFailuresUnchanged) {
    // The text must arrive as it is, without "The forum answered", since there was no answer.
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
    // How the count is found: the total is used if numeric, so 5 stands against a sum of 3. If it
    // is missing or text, the partial counts are added, with any non-number taken as 0: 2.0 and
    // "1" give 2. The int64 maximum plus 1 stays at the maximum instead of wrapping. A name of 7
    // becomes nullopt, an empty name stays empty, and a username that is not text means no user.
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
        // Keeps a single request on record for the address check below.
        transport.sent.clear();
        transport.next(Reply::ok(c.status, c.body));
        // HTML, an array or a 403 all count as nobody signed in; none of them throws.
        EXPECT_EQ(run(forum.currentUser()), c.user);
        EXPECT_EQ(only().request.url, Config::forum() + "/session/current.json");
    }
}

TEST_F(ForumTest, CurrentUserThrowsTransportFailures) {
    // Unlike an unreadable answer, a request that failed says nothing about who is signed in, so
    // it must throw.
    transport.next(Reply::fail());
    auto error = failure(forum.currentUser());
    ASSERT_TRUE(error);
    EXPECT_THROW(std::rethrow_exception(error), TransportError);
}

// --- login tickets -----------------------------------------------------------

TEST_F(ForumTest, TicketRequestIsAJsonPostWithoutCookies) {
    // A session cookie valid for the site host is in the store on purpose, so that the exact
    // header list below can prove it was not added.
    cookies.cookies = {{"_t", "s", "." + Config::siteHost()}};
    transport.next(Reply::json({{"ticket", "T1"}}));
    // The token contains a quote, which has to be escaped in the JSON body.
    run(forum.ticketURL("tok\"en", Config::forumSso("/")));
    const auto& sent = only().request;
    EXPECT_EQ(sent.url, Config::site() + "/login/app");
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.timeout, std::chrono::seconds(60));
    // There is no Cookie in the list; the token in the body is what identifies the caller.
    EXPECT_EQ(sent.headers,
              (HttpHeaders{{"Content-Type", "application/json"}, {"Accept", "application/json"}}));
    EXPECT_EQ(sent.body, R"({"token":"tok\"en"})");
}

TEST_F(ForumTest, TicketAddressEncodesBothValuesByHand) {
    const std::string next = Config::forumSso("/");
    // Mixes characters that stay ("~", "_", ".", "-") with ones that must be encoded. The space
    // has to become %20 and the plus %2B, as a bare "+" is often read as a space in a query.
    transport.next(Reply::json({{"ticket", "a b+c/d~e_f.g-h=é"}}));
    auto address = run(forum.ticketURL("tok", next));
    // The second value is encoded twice in one place: its return_path already holds %2F, whose
    // percent sign becomes %25, giving %252F.
    EXPECT_EQ(address, Config::site() + "/login/app?ticket=a%20b%2Bc%2Fd~e_f.g-h%3D%C3%A9&next=" +
                           "https%3A%2F%2F" + Config::forumHost() +
                           "%2Fsession%2Fsso%3Freturn_path%3D%252F");
}

TEST_F(ForumTest, TicketAnswersBecomeTheRightErrors) {
    using Kind = Forum::TicketError::Kind;
    // The fallback message starts with the host name, not the full address.
    const std::string site = Config::siteHost();
    // The order of choice is: 401 gives ended, then a non-empty "error" text is shown as it is,
    // then the host and status. A 200 whose ticket is missing or is the number 42 ends in the last
    // of these.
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
            // For ended the case holds no expected text, so only the kind is checked.
            if (c.kind == Kind::other) {
                EXPECT_EQ(e.message(), c.message);
            }
        } catch (...) {
            // Without this, an error of another type would end the test at its case and skip the
            // rest.
            ADD_FAILURE() << "not a TicketError: " << messageOf(error);
        }
    }
}

TEST_F(ForumTest, TicketExchangePassesTransportFailures) {
    // The exchange never got an answer, so it keeps the transport's error type; a TicketError is
    // for answers without a usable ticket.
    transport.next(Reply::fail("A server with the specified hostname could not be found."));
    auto error = failure(forum.ticketURL("tok", "https://next.test/"));
    ASSERT_TRUE(error);
    EXPECT_THROW(std::rethrow_exception(error), TransportError);
}

TEST_F(ForumTest, LoginAnswerIsAnObjectWhateverTheBody) {
    // An empty body, an array and HTML must all come back as an object, so a caller can look for
    // "ticket" straight away.
    for (std::string body : {"", "[1,2]", "<html>", R"({"ticket":"x"})"}) {
        transport.next(Reply::ok(200, body));
        auto answer = run(forum.loginApp(Json{{"token", "t"}}));
        EXPECT_EQ(answer.status, 200);
        EXPECT_TRUE(answer.answer.is_object()) << body;
    }
}

TEST_F(ForumTest, LoginRefusesATokenThatIsNotText) {
    // Neither byte can occur in UTF-8, so the token cannot be written as JSON text. The error type
    // is left open; what matters is that nothing was sent.
    auto error = failure(forum.loginApp(Json{{"token", std::string("\xff\xfe")}}));
    EXPECT_TRUE(error);
    EXPECT_TRUE(transport.sent.empty());
}

// run returns the task's value, and a void task has none to compare. This wrapper returns true
// only if the awaited task ends without an exception.
Task<bool> completes(Task<void> task) {
    co_await std::move(task);
    co_return true;
}

TEST_F(ForumTest, EndSessionTellsTheSiteAndNeverFails) {
    // The three calls meet a server error, a failed request and a success in turn; each must
    // complete.
    transport.next(Reply::ok(500, "<html>"));
    transport.next(Reply::fail());
    transport.next(Reply::json({{"ok", true}}));
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(run(completes(forum.endSession("tok"))));
    // All three are on record, the failed one included, so the loop below checks every attempt.
    ASSERT_EQ(transport.sent.size(), 3u);
    for (const auto& sent : transport.sent) {
        EXPECT_EQ(sent.request.url, Config::site() + "/login/app");
        EXPECT_EQ(sent.request.method, "POST");
        // Parsing first makes the check independent of key order. Ticket requests go to the same
        // address, and "logout" is what tells the two apart.
        EXPECT_EQ(Json::parse(sent.request.body), (Json{{"token", "tok"}, {"logout", true}}));
    }
}

} // namespace
} // namespace tolvane
