/*
 * Exercises the HTTP transport against a real server that shares its process and loop. The
 * fixture's `send` turns the loop until the request has ended, so the checks after it can compare
 * the response with what `server.received` recorded; a failure comes out as an exception, whose
 * text `failureOf` returns. `received` gains an entry for each request, followed redirects
 * included, so tests that count entries per case clear it first. The last test does without the
 * fixture because it has to destroy the loop while a request is still open.
 */
#include "soup_test_server.hpp"

namespace tolvane {
namespace {

using namespace std::chrono_literals;
using testing::get;
using testing::SoupTransportTest;
using testing::TestServer;

TEST_F(SoupTransportTest, SendsExactlyTheGivenHeadersAndReturnsTheAnswer) {
    HttpRequest request;
    // The repeated key and the bare brackets must arrive as written, neither merged nor escaped.
    request.url = server.url("/echo?post_ids[]=1&post_ids[]=2");
    request.headers = {{"Accept", "application/json"},
                       {"Origin", "https://learn.example"},
                       {"Referer", "https://learn.example/"},
                       {"Cookie", "a=1; b=2"}};
    // `send` takes its own copy, so `request` is still whole for the comparisons below.
    auto response = send(request);
    EXPECT_EQ(response.status, 200);
    // The length is given because the body has a zero byte after "hello", where a plain literal
    // would end.
    EXPECT_EQ(response.body, std::string("hello\0world", 11));
    EXPECT_EQ(response.contentType, "text/plain; charset=utf-8");

    ASSERT_EQ(server.received.size(), 1u);
    const auto& got = server.received[0];
    EXPECT_EQ(got.method, "GET");
    EXPECT_EQ(got.query, "post_ids[]=1&post_ids[]=2");
    // The given headers arrive in order with their values; besides them only
    // the protocol's own and the user agent.
    HttpHeaders given;
    // Sorting by name and then comparing whole lists also catches repeats: a second Accept would
    // land in `given` and make it differ from what was sent.
    for (const auto& [name, value] : got.headers) {
        if (request.header(name))
            given.emplace_back(name, value);
        else
            EXPECT_TRUE(name == "Host" || name == "User-Agent" || name == "Accept-Encoding" ||
                        name == "Connection")
                << "added by the transport: " << name;
    }
    EXPECT_EQ(given, request.headers);
    EXPECT_EQ(got.header("User-Agent"), Config::userAgent());
}

TEST_F(SoupTransportTest, PostsTheBodyWithItsOwnContentType) {
    HttpRequest request;
    request.url = server.url("/login/app");
    request.method = "POST";
    request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
    request.body = R"({"token":"t"})";
    // The server has no special answer for this path, so it falls through to the plain 200.
    EXPECT_EQ(send(request).status, 200);
    const auto& got = server.received.at(0);
    EXPECT_EQ(got.method, "POST");
    EXPECT_EQ(got.body, request.body);
    EXPECT_EQ(got.header("Content-Type"), "application/json");
    EXPECT_FALSE(got.header("Cookie"));
}

TEST_F(SoupTransportTest, StatusOtherThan200IsAnAnswerNotAFailure) {
    // An exception for the 404 would be rethrown by `send` and end the test here.
    auto response = send(get(server.url("/missing")));
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(response.body, R"({"error":"no"})");
    EXPECT_EQ(response.contentType, "application/json");
}

TEST_F(SoupTransportTest, KeepsNoCookiesOfItsOwn) {
    // The cookie is set with Path=/, so a client with a cookie jar would return it with the next
    // request to this host.
    send(get(server.url("/cookie")));
    send(get(server.url("/echo")));
    ASSERT_EQ(server.received.size(), 2u);
    EXPECT_FALSE(server.received[1].header("Cookie"));
}

TEST_F(SoupTransportTest, RedirectToAnotherHostLeavesTheCookiesBehind) {
    // 127.0.0.1 and localhost are the same server under two host names.
    const auto sameHost = server.url("/echo");
    const auto otherHost = server.url("/echo", "localhost");
    for (const auto& [target, keeps] : {std::pair{sameHost, true}, std::pair{otherHost, false}}) {
        server.received.clear();
        HttpRequest request = get(server.url("/redirect?to=" + target));
        request.headers = {{"Accept", "*/*"}, {"Cookie", "session=secret"}};
        EXPECT_EQ(send(request).status, 200) << target;
        // One entry for the redirect and one for its target: the transport follows the redirect
        // within a single `send`.
        ASSERT_EQ(server.received.size(), 2u);
        EXPECT_EQ(server.received[0].header("Cookie"), "session=secret");
        EXPECT_EQ(server.received[1].header("Cookie").has_value(), keeps) << target;
    }
}

TEST_F(SoupTransportTest, ARedirectTakesTheCookieHeaderTheCallerGivesForTheNewAddress) {
    const auto sameHost = server.url("/echo");
    const auto otherHost = server.url("/echo", "localhost");
    // `answer` is what the callback returns and `sent` the Cookie header expected at the target;
    // nullopt means no header at all, not an empty one.
    struct Case {
        std::string target, answer;
        std::optional<std::string> sent;
    } cases[] = {
        {otherHost, "s=for-localhost", "s=for-localhost"},
        {otherHost, "", std::nullopt},
        {sameHost, "", std::nullopt}, // the caller's word holds for the same host too
        {sameHost, "s=again", "s=again"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target + " -> " + c.answer);
        server.received.clear();
        std::vector<std::string> asked;
        HttpRequest request = get(server.url("/redirect?to=" + c.target));
        request.headers = {{"Cookie", "s=first"}};
        // The captured references stay valid because `send` returns only after the request has
        // ended.
        request.redirectCookie = [&](const std::string& url) {
            asked.push_back(url);
            return c.answer;
        };
        EXPECT_EQ(send(request).status, 200);
        ASSERT_EQ(server.received.size(), 2u);
        EXPECT_EQ(server.received[0].header("Cookie"), "s=first");
        EXPECT_EQ(server.received[1].header("Cookie"), c.sent);
        // One call, with the full target address: the callback is not consulted for the first
        // request.
        EXPECT_EQ(asked, std::vector<std::string>{c.target});
    }
}

TEST_F(SoupTransportTest, TheLimitCountsFromTheLastProgressNotFromTheStart) {
    // 300 ms without progress ends a request; the bodies take about a second.
    SoupTransport slowLine{loop, {Config::userAgent(), 25s, 300ms}};
    // Ten pieces 100 ms apart take about 1 s, over three times the 300 ms limit, yet no single gap
    // comes near it. They get through only if each piece starts the count anew. The third case
    // goes quiet after its second piece, at about 100 ms, and must be cut off.
    struct Case {
        std::string name, query;
        std::chrono::nanoseconds timeout;
        bool answered;
    } cases[] = {
        {"trickle within the transport's limit", "pieces=10&every=100&size=1000", 60s, true},
        {"trickle within the request's timeout", "pieces=10&every=100&size=1000", 300ms, true},
        {"stalls after two pieces", "pieces=10&every=50&size=1000&stall=2", 60s, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A short request timeout is tried on the fixture's transport, so that the 300 ms can come
        // only from the request; the other cases use `slowLine`, whose own limit is the short one.
        // `this->` is needed because the new local hides the member of the same name.
        auto* transport = c.timeout < 60s ? &this->transport : &slowLine;
        const auto request = get(server.url("/stream?" + c.query), c.timeout);
        if (c.answered) {
            auto response = send(request, transport);
            EXPECT_EQ(response.status, 200);
            EXPECT_EQ(response.body, std::string(10000, 'a'));
        } else {
            auto started = loop.monotonic();
            EXPECT_EQ(failureOf([&] { send(request, transport); }), "The request timed out.");
            // Generous for a slow machine, yet well under the 25 s and 60 s limits also in play,
            // so ending in time shows that the 300 ms one acted.
            EXPECT_LT(loop.monotonic() - started, 5s);
        }
    }
}

TEST_F(SoupTransportTest, ABodyOverTheLimitIsNeverReadWhole) {
    // The limit is inclusive: 4000 bytes pass a limit of 4000, while 3999 gives `tooLong` and an
    // empty body, not a cut one. Either way the status and content type are still reported.
    struct Case {
        std::string path;
        std::size_t limit;
        HttpResponse::BodyRead read;
        std::size_t size;
    } cases[] = {
        {"/large", 1'000'000, HttpResponse::BodyRead::tooLong, 0},   // told by its length
        {"/endless", 1'000'000, HttpResponse::BodyRead::tooLong, 0}, // found while reading
        {"/stream?pieces=4&every=1&size=1000", 4000, HttpResponse::BodyRead::whole, 4000},
        {"/stream?pieces=4&every=1&size=1000", 3999, HttpResponse::BodyRead::tooLong, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " " + std::to_string(c.limit));
        HttpRequest request = get(server.url(c.path));
        request.maxBodyBytes = c.limit;
        auto response = send(request);
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.contentType, "audio/mpeg");
        EXPECT_EQ(response.bodyRead, c.read);
        EXPECT_EQ(response.body.size(), c.size);
        // The connection left with part of a body is not used again.
        EXPECT_EQ(send(get(server.url("/echo"))).body, std::string("hello\0world", 11));
    }
    // The sum covers the streams of all cases, but the two short ones add at most 8000 bytes.
    // /endless sends pieces of 65536 bytes, so the sixteenth crosses the limit at 1048576; the
    // rest of the allowance is for data already under way.
    EXPECT_LT(server.streamedBytes(), 20'000'000u) << "the endless body was read on and on";
}

TEST_F(SoupTransportTest, AHeadThatIsNotWantedLeavesTheBodyUnread) {
    // Three kinds of body: long with a known length, short, and without an end.
    for (const std::string path : {"/large", "/missing", "/endless"}) {
        SCOPED_TRACE(path);
        std::optional<HttpResponse> head;
        HttpRequest request = get(server.url(path));
        // Copies the head as it stood at the moment of the decision, to compare it with the final
        // response.
        request.wantBody = [&](const HttpResponse& seen) {
            head = seen;
            return false;
        };
        auto response = send(request);
        // Empty if the callback was never asked; the checks below dereference it.
        ASSERT_TRUE(head);
        EXPECT_EQ(head->status, response.status);
        EXPECT_EQ(head->contentType, response.contentType);
        EXPECT_TRUE(head->body.empty());
        EXPECT_EQ(response.bodyRead, HttpResponse::BodyRead::unwanted);
        EXPECT_TRUE(response.body.empty());
    }
    HttpRequest wanted = get(server.url("/missing"));
    // The opposite answer, drawn from the status, which must therefore be filled in before the
    // callback runs.
    wanted.wantBody = [](const HttpResponse& head) { return head.status == 404; };
    EXPECT_EQ(send(wanted).body, R"({"error":"no"})");
}

TEST_F(SoupTransportTest, RefusedConnectionIsThrown) {
    int closedPort = 0;
    {
        // Borrows a port from the system and gives it back at the end of the block, leaving
        // nothing listening there.
        TestServer gone;
        closedPort = gone.port();
    }
    auto message =
        failureOf([&] { send(get("http://127.0.0.1:" + std::to_string(closedPort) + "/")); });
    // The wording comes from the layers below, so only its presence is checked.
    EXPECT_FALSE(message.empty());
}

TEST_F(SoupTransportTest, SilentServerEndsAtTheRequestTimeout) {
    auto started = loop.monotonic();
    // The request's 200 ms is the shortest limit here, and it gives the same message as a stalled
    // body.
    auto message = failureOf([&] { send(get(server.url("/silent"), 200ms)); });
    EXPECT_EQ(message, "The request timed out.");
    EXPECT_LT(loop.monotonic() - started, 5s);
}

TEST_F(SoupTransportTest, SilentServerEndsAtTheIoTimeout) {
    // The 1 s limit must act first: both the transport's no-progress limit and the request's
    // default timeout are 60 s.
    SoupTransport quick{loop, {Config::userAgent(), 1s, 60s}};
    auto started = loop.monotonic();
    auto message = failureOf([&] { send(get(server.url("/silent")), &quick); });
    EXPECT_FALSE(message.empty());
    EXPECT_NE(message, "The request timed out.") << "libsoup's own time-out, not the limit";
    EXPECT_LT(loop.monotonic() - started, 10s);
}

TEST_F(SoupTransportTest, UnsafeOrUnusableRequestsAreRefusedUnsent) {
    HttpRequest injected = get(server.url("/echo"));
    // Written out as it is, the line break would end the Cookie header and start a second one,
    // X-Evil.
    injected.headers = {{"Cookie", "a=1\r\nX-Evil: 1"}};
    HttpRequest badName = get(server.url("/echo"));
    badName.headers = {{"Bad Name", "x"}};
    HttpRequest badMethod = get(server.url("/echo"));
    // A space separates the parts of the request line, so this method would be read as two of
    // them.
    badMethod.method = "GE T";
    for (const auto& request :
         {injected, badName, get("not a url"), get("file:///etc/passwd"), badMethod}) {
        EXPECT_FALSE(failureOf([&] { send(request); }).empty()) << request.url;
    }
    // An exception alone could also come after sending; the empty record shows that nothing went
    // out.
    EXPECT_TRUE(server.received.empty());
}

TEST_F(SoupTransportTest, NoTransportLeavesGnuTlsToLoadTheWholeBundle) {
    // Once a transport has sent a request (the fixture's). A GnuTLS connection
    // takes the process's default database while it is made, before libsoup
    // gives it the session's: with GnuTLS's default, the first handshake would
    // parse the whole bundle all the same.
    EXPECT_EQ(send(get(server.url("/echo"))).status, 200);
    // The call hands over a reference of its own, which the wrapper releases.
    glib::Object<GTlsDatabase> fallback{
        g_tls_backend_get_default_database(g_tls_backend_get_default())};
    ASSERT_TRUE(fallback);
    // The type's name tells the transport's database from the one GnuTLS would supply.
    EXPECT_STREQ(G_OBJECT_TYPE_NAME(fallback.get()), "TolvaneSystemTrust");
}

TEST(SoupTransportLifetime, DestroyingTheLoopMidRequestCancelsIt) {
    // Declared outside the block, so that the server and its unanswered connection outlive the
    // loop and the transport.
    TestServer server;
    bool resumed = false;
    {
        GlibEventLoop loop;
        SoupTransport transport{loop, {Config::userAgent()}};
        auto body = [&]() -> Task<void> {
            co_await transport.send(get(server.url("/silent")));
            resumed = true;
        };
        spawn(loop, body());
        // Stops as soon as the server has recorded the request; /silent never answers, so the
        // coroutine is then still waiting.
        loop.runUntil([&] { return !server.received.empty(); });
    }
    // The cancelled request's callback arrives later and must find nothing to resume.
    for (int i = 0; i < 50; ++i)
        g_main_context_iteration(nullptr, FALSE);
    EXPECT_FALSE(resumed);
}

} // namespace
} // namespace tolvane
