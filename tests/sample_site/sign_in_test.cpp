// Signing in through the browser, tickets, sessions, and where POSTs may come from.
#include "sign_in_fixture.hpp"

#include <gmock/gmock.h>

#include <algorithm>

namespace tolvane {
namespace {

using ::testing::HasSubstr;
using testing::Reply;
using testing::SampleSiteTest;
using ::testing::StartsWith;

TEST_F(SampleSiteTest, BrowserSignInGivesAReplyTheAppAcceptsAndATokenTheSiteHonours) {
    const auto token = signInApp();
    EXPECT_THAT(token, StartsWith("demo."));
    EXPECT_EQ(secrets_.string("site-session"), token);

    const auto cookie = browserSession(token);
    EXPECT_THAT(cookie, StartsWith(std::string(sample::SampleSite::sessionCookie) + "="));
    auto user = fetch(forum("/session/current.json"), "GET", "", "", cookie);
    ASSERT_EQ(user.status, 200);
    auto parsed = json::parseObject(user.body);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(json::string((*parsed)["current_user"], "username"), "dana");
    EXPECT_EQ(json::string((*parsed)["current_user"], "name"), "Dana Demo");
    EXPECT_EQ(fetch(learn("/tq/my-courses"), "GET", "", "", cookie).status, 200);
    EXPECT_EQ(fetch(site("/account"), "GET", "", "", cookie).body.find("Signed in as Dana Demo") !=
                  std::string::npos,
              true);
}

TEST_F(SampleSiteTest, TheSessionCookieLiesOnTheSiteDomainForAllThreeHosts) {
    auto ticket = json::parseObject(loginApp({{"token", signInApp()}}).body);
    auto opened = fetch(site("/login/app?ticket=" + json::string(*ticket, "ticket").value() +
                             "&next=" + percentEncodeUnreserved(learn("/lms"))));
    EXPECT_EQ(opened.location, learn("/lms"));
    EXPECT_THAT(opened.setCookie, HasSubstr("; Domain=" + std::string(build::siteHost) + ";"));
    EXPECT_THAT(opened.setCookie, HasSubstr("Secure"));
    EXPECT_THAT(opened.setCookie, HasSubstr("HttpOnly"));
}

TEST_F(SampleSiteTest, TicketsAreOneTimeAndEndWithTheToken) {
    const auto token = signInApp();
    auto first = json::parseObject(loginApp({{"token", token}}).body);
    const auto ticket = json::string(*first, "ticket").value();
    const auto ticketAddress =
        site("/login/app?ticket=" + ticket + "&next=" + percentEncodeUnreserved(forum("/")));
    EXPECT_EQ(fetch(ticketAddress).status, 302);
    EXPECT_EQ(fetch(ticketAddress).status, 403) << "a ticket opens one session only";

    // The next address never leads off the site.
    auto other = json::parseObject(loginApp({{"token", token}}).body);
    auto away = fetch(site("/login/app?ticket=" + json::string(*other, "ticket").value() +
                           "&next=" + percentEncodeUnreserved("https://elsewhere.example/")));
    EXPECT_EQ(away.location, forum("/"));

    const auto cookie = browserSession(token);
    EXPECT_EQ(loginApp({{"token", token}, {"logout", true}}).status, 200);
    EXPECT_EQ(loginApp({{"token", token}}).status, 401);
    EXPECT_EQ(fetch(forum("/session/current.json"), "GET", "", "", cookie).status, 404);
    EXPECT_EQ(loginApp({{"token", "demo.made-up"}}).status, 401);
    EXPECT_EQ(loginApp(Json::object()).status, 400);
}

// The ticket address leads on to the address the site checked, written anew:
// WebKit reads some raw texts differently from GUri.
TEST_F(SampleSiteTest, TheTicketLeadsOnToTheCheckedAddressWrittenAnew) {
    const auto token = signInApp();
    const std::string forumHost = build::forumHost;
    struct Case {
        std::string next, location;
    };
    const Case cases[] = {
        {forum("/latest"), forum("/latest")},
        {learn("/lms"), learn("/lms")},
        {forum("/t/102?u=dana&q=a%26b#post-3"), forum("/t/102?u=dana&q=a%26b#post-3")},
        // A user name to GUri; to WebKit the host evil.example and a path.
        {"https://evil.example\\@" + forumHost + "/latest", forum("/latest")},
        {"https://dana:secret@" + forumHost + "/latest", forum("/latest")},
        {"https://" + forumHost + ":443/latest", forum("/latest")},
        {"HTTPS://" + forumHost + "/latest", forum("/latest")},
        // Characters a browser would read as something else are escaped.
        {forum("/a\\b"), forum("/a%5Cb")},
        {forum("/a b?c=d e"), forum("/a%20b?c=d%20e")},
        {forum("/x\r\nSet-Cookie: a=b"), forum("/x%0D%0ASet-Cookie:%20a=b")},
        // Anything else: the forum's home.
        {"https://" + forumHost + ":8443/latest", forum("/")},
        {"https://" + forumHost + "\\evil.example/", forum("/")},
        {"https://" + forumHost + ".evil.example/", forum("/")},
        {"http://" + forumHost + "/latest", forum("/")},
        {"//" + forumHost + "/latest", forum("/")},
        {"javascript:alert(1)//" + forumHost, forum("/")},
    };
    for (const auto& [next, location] : cases) {
        auto ticket = json::parseObject(loginApp({{"token", token}}).body);
        ASSERT_TRUE(ticket);
        auto opened = fetch(site("/login/app?ticket=" + json::string(*ticket, "ticket").value() +
                                 "&next=" + percentEncodeUnreserved(next)));
        EXPECT_EQ(opened.status, 302) << next;
        EXPECT_EQ(opened.location, location) << next;
    }
}

// A page elsewhere must not sign the member in or out, mint tickets or switch
// the site's behaviour with a form or a script. The app's own transport and
// curl send no Origin at all.
TEST_F(SampleSiteTest, StateChangingPostsComeOnlyFromTheSitesPagesOrFromNonBrowsers) {
    const auto token = signInApp();
    const auto form = signInForm(SignInExchange(secrets_, defaults_, clock_).start());
    const auto tokensBefore = storedMembers()["tokens"].size();
    const auto ticket = json::dump({{"token", token}});
    const auto logout = json::dump({{"token", token}, {"logout", true}});
    const std::string evil = "https://evil.example";
    const std::string otherLoopback = "http://127.0.0.1:1";
    constexpr const char* type = "application/json";
    struct Case {
        std::string url, body;
        const char* type;
        std::optional<std::string> origin;
        int status;
    };
    const Case cases[] = {
        // The sign-in button of the app-connect page, on either of its origins.
        {plain("/account/app-connect"), form, formType, plain(), 302},
        {site("/account/app-connect"), form, formType, site(""), 302},
        {plain("/account/app-connect"), form, formType, std::nullopt, 403},
        {plain("/account/app-connect"), form, formType, evil, 403},
        {plain("/account/app-connect"), form, formType, "null", 403},
        {plain("/account/app-connect"), form, formType, otherLoopback, 403},
        {site("/account/app-connect"), form, formType, site(".evil.example"), 403},
        // Tickets and signing out: the app, or the site's own pages.
        {site("/login/app"), ticket, type, std::nullopt, 200},
        {site("/login/app"), ticket, type, forum(""), 200},
        {site("/login/app"), ticket, type, evil, 403},
        {plain("/login/app"), ticket, type, otherLoopback, 403},
        {site("/login/app"), logout, type, evil, 403},
        {site("/login/app"), logout, "text/plain", "null", 403},
        // The control address: curl, or the site's loopback page.
        {plain("/_control?misbehave=none"), "", "", std::nullopt, 200},
        {plain("/_control?misbehave=none"), "", "", plain(), 200},
        {plain("/_control?misbehave=offline"), "", "", evil, 403},
        {plain("/_control?misbehave=offline"), "", "", "http://localhost:1", 403},
    };
    for (const auto& c : cases) {
        auto* session = c.url.starts_with("http:") ? plainSession_.get() : nullptr;
        auto reply = fetch(c.url, "POST", c.body, c.type, "", session, c.origin);
        EXPECT_EQ(reply.status, c.status)
            << c.url << " from " << c.origin.value_or("no origin") << ": "
            << (c.body.size() < 200 ? c.body : c.body.substr(0, 30) + "…") << reply.error;
    }

    // None of the refused ones did anything.
    EXPECT_EQ(loginApp({{"token", token}}).status, 200) << "signed out by another site";
    auto control = fetch(plain("/_control"), "GET", "", "", "", plainSession_.get());
    EXPECT_EQ(json::parseObject(control.body).value_or(Json::object())["misbehave"], "none");
    EXPECT_EQ(storedMembers()["tokens"].size(), tokensBefore + 2);
}

// Each sign-in in the browser makes a token and each ticket a browser session;
// the site keeps the newest and ends the rest, so the state folder stays small.
TEST_F(SampleSiteTest, AFloodOfSignInsKeepsOnlyTheNewestTokensAndSessions) {
    constexpr auto keep = sample::MemberState::keep;
    const auto first = signInApp();
    const auto firstCookie = browserSession(first);
    const auto form = signInForm(SignInExchange(secrets_, defaults_, clock_).start());
    for (std::size_t i = 0; i < keep + 10; ++i)
        ASSERT_EQ(fetch(plain("/account/app-connect"), "POST", form, formType, "",
                        plainSession_.get(), plain())
                      .status,
                  302);
    Json stored = storedMembers();
    const Json tokens = stored["tokens"];
    ASSERT_EQ(tokens.size(), keep);
    EXPECT_EQ(std::find(tokens.begin(), tokens.end(), first), tokens.end());
    EXPECT_EQ(loginApp({{"token", first}}).status, 401) << "the oldest sign-in has ended";
    EXPECT_EQ(fetch(forum("/session/current.json"), "GET", "", "", firstCookie).status, 404);

    const auto newest = tokens.back().get<std::string>();
    std::string cookie;
    for (std::size_t i = 0; i < keep + 5; ++i)
        cookie = browserSession(newest);
    EXPECT_EQ(storedMembers()["sessions"].size(), keep);
    EXPECT_EQ(fetch(forum("/session/current.json"), "GET", "", "", cookie).status, 200);
    EXPECT_EQ(loginApp({{"token", newest}}).status, 200);

    // A restarted site knows the same members.
    stop();
    start();
    EXPECT_EQ(fetch(forum("/session/current.json"), "GET", "", "", cookie).status, 200);
    EXPECT_EQ(loginApp({{"token", newest}}).status, 200);
    EXPECT_EQ(loginApp({{"token", first}}).status, 401);
}

} // namespace
} // namespace tolvane
