// Which cookies each address gets, and what fetch sends and gives back.
#include "core/config.hpp"
#include "forum/forum_fixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tolvane {
namespace {

using testing::ForumTest;
using testing::RecordingTransport;
using Reply = RecordingTransport::Reply;

// --- Cookie header -----------------------------------------------------------

TEST(ForumCookies, DomainMatching) {
    // Hosts are read from Config, so the table follows whatever hosts it names. The last case
    // spells its host out instead: "EXAMPLE" has no leading dot, yet still covers the sub-host
    // "tolvane.example" once case is ignored.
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
    for (const auto& c : cases)
        EXPECT_EQ(Forum::cookieMatches(c.domain, c.host), c.sent) << c.domain << " -> " << c.host;
}

TEST_F(ForumTest, CookieHeaderKeepsStoreOrderAndJoinsWithSemicolons) {
    // "other" stands between two cookies that match, so a skipped cookie that left a stray
    // separator would show. The value "2=3" goes out unescaped, and the empty value of "c" still
    // gives "c=".
    cookies.cookies = {{"a", "1", "." + Config::siteHost()},
                       {"other", "x", "elsewhere.example"},
                       {"b", "2=3", Config::forumHost()},
                       {"c", "", "." + Config::forumHost()}};
    EXPECT_EQ(run(forum.cookieHeader(Config::forumHost())), "a=1; b=2=3; c=");
    // Both "b" and "c" belong to the forum host, with or without the dot, so only the site-wide
    // cookie is left for the learning host.
    EXPECT_EQ(run(forum.cookieHeader(Config::learnHost())), "a=1");
    EXPECT_EQ(run(forum.cookieHeader("elsewhere.test")), "");
}

// --- fetch -------------------------------------------------------------------

TEST_F(ForumTest, FetchSendsExactlyTheHeadersForEachKindOfAddress) {
    // One cookie covers the site and its sub-hosts, the other the forum host alone. The Cookie
    // value in each case therefore shows how far the host matched.
    cookies.cookies = {{"_t", "session", "." + Config::siteHost()},
                       {"forum_only", "f", Config::forumHost()}};
    // Passed without a trailing slash. The first case expects Origin to repeat it as it is and
    // Referer to add "/"; the cases with no origin expect neither header.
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
        // only() expects exactly one recorded request, so the one from the previous case has to go
        // first.
        transport.sent.clear();
        transport.on(c.url, Reply::ok(200, "ok", "text/plain"));
        auto response = run(forum.fetch(c.url, c.accept, c.origin));
        EXPECT_EQ(response.status, 200);
        const auto& sent = only().request;
        EXPECT_EQ(sent.url, c.url);
        EXPECT_EQ(sent.method, "GET");
        // The call passes no timeout, so the 60 seconds come from the client itself.
        EXPECT_EQ(sent.timeout, std::chrono::seconds(60));
        // Comparing the whole set makes an unexpected header fail as well as a missing one, such
        // as a Cookie on the plain HTTP case.
        EXPECT_EQ(sent.headers, c.headers);
    }
}

TEST_F(ForumTest, ARedirectCarriesTheCookiesOfTheAddressItLeadsTo) {
    cookies.cookies = {{"_t", "session", "." + Config::siteHost()},
                       {"forum_only", "f", Config::forumHost()}};
    const std::string learnUrl = Config::learn() + "/media/a.png";
    const std::string forumPath = "/t/1.json";
    // Both replies are queued before either request; their content does not matter, as only the
    // recorded requests are examined.
    transport.next(Reply::ok(200, ""));
    transport.next(Reply::ok(200, ""));
    run(forum.fetch(learnUrl));
    run(forum.get(forumPath));
    // The checks sit in a loop over the sent requests and would pass unnoticed if there were none.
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
    // The cookie must depend on where the redirect leads, not on where the request began. The
    // request to the learning host, for example, has to yield "_t=session; forum_only=f" once it
    // is led to the forum host.
    for (const auto& sent : transport.sent) {
        // Stops the test here, since an unset callback cannot be called below. It is called after
        // the request is over, so it must still work then.
        ASSERT_TRUE(sent.request.redirectCookie) << sent.request.url;
        for (const auto& c : cases)
            EXPECT_EQ(sent.request.redirectCookie(c.to), c.cookie)
                << sent.request.url << " -> " << c.to;
    }
}

TEST_F(ForumTest, ARequestThatStartsOutsideTheSiteNeverGainsCookies) {
    cookies.cookies = {{"_t", "session", "." + Config::siteHost()}};
    // The two starts are a foreign host and a site host over plain HTTP. The first is written as
    // std::string so that both list elements have the same type, which the loop needs to deduce
    // the list.
    for (const std::string& url : {std::string("https://cdn.elsewhere.test/a.png"),
                                   "http://" + Config::learnHost() + "/a.png"}) {
        transport.sent.clear();
        transport.next(Reply::ok(200, ""));
        run(forum.fetch(url));
        EXPECT_FALSE(only().request.header("Cookie")) << url;
        // With no callback set, even a redirect from here onto an HTTPS site address has nothing
        // to supply a cookie.
        EXPECT_FALSE(only().request.redirectCookie) << url;
    }
}

TEST_F(ForumTest, FetchHandsItsBodyLimitToTheTransport) {
    const std::string url = Config::learn() + "/clip.mp3";
    // Eleven bytes, to sit exactly on the first limit below and one byte over the second.
    transport.on(url, Reply::ok(200, std::string(11, 'a'), "audio/mpeg"));
    std::vector<std::string> heads;
    // Accepts audio, so length is the only possible reason for refusing the body, and notes each
    // head it is shown.
    auto wanted = [&](const HttpResponse& head) {
        heads.push_back(head.contentType);
        return head.contentType.starts_with("audio/");
    };
    // The limit is inclusive: 11 bytes under a limit of 11 are read whole.
    auto whole = run(forum.fetch(url, "*/*", std::nullopt, {11, wanted}));
    EXPECT_EQ(whole.bodyRead, HttpResponse::BodyRead::whole);
    EXPECT_EQ(whole.body.size(), 11u);
    // One byte too many gives tooLong and an empty body, not the first 10 bytes.
    auto over = run(forum.fetch(url, "*/*", std::nullopt, {10, wanted}));
    EXPECT_EQ(over.bodyRead, HttpResponse::BodyRead::tooLong);
    EXPECT_TRUE(over.body.empty());
    // Two entries show that the head was offered once per request, also for the body that proved
    // too long.
    EXPECT_EQ(heads, (std::vector<std::string>{"audio/mpeg", "audio/mpeg"}));
    EXPECT_EQ(transport.sent.back().request.maxBodyBytes, 10u);
}

TEST_F(ForumTest, FetchSendsNoEmptyCookieHeader) {
    // The store is not empty, but its one cookie belongs elsewhere, so the header must be left out
    // rather than sent with an empty value.
    cookies.cookies = {{"elsewhere", "1", "elsewhere.test"}};
    transport.next(Reply::ok(204, ""));
    run(forum.fetch(Config::site() + "/"));
    EXPECT_FALSE(only().request.header("Cookie"));
}

TEST_F(ForumTest, FetchReturnsTheAnswerAsReceived) {
    const std::string url = Config::learn() + "/media/a.png";
    // The length 6 is given because the text holds a zero byte; without it the string would end
    // after "\x89PNG". A 404 is an answer like any other here, not an error.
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
    // The type and the text are both checked, so an error rewrapped on its way through fetch would
    // be noticed.
    EXPECT_THROW(std::rethrow_exception(error), TransportError);
    EXPECT_EQ(messageOf(error), "Could not connect to server");

    // Forgets the first fetch, so that the final check speaks only of the refused addresses.
    transport.sent.clear();
    // No scheme, no host, and a blank inside the host: each must fail as a TransportError before
    // the transport is asked for anything.
    for (std::string bad : {"not a url", "/relative/path", "https://exa mple.test/"}) {
        auto refused = failure(forum.fetch(bad));
        ASSERT_TRUE(refused) << bad;
        EXPECT_THROW(std::rethrow_exception(refused), TransportError);
    }
    EXPECT_TRUE(transport.sent.empty());
}

} // namespace
} // namespace tolvane
