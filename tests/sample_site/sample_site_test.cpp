/*
 * Runs the sample site and talks to it over HTTP as the app, a browser and curl would. Most tests
 * first sign the demo member in: the app's SignInExchange gives an address, the browser helpers
 * post the page's form, and the exchange turns the reply into a token. That token buys a one-time
 * ticket, and opening the ticket gives the session cookie that later requests carry. Requests to
 * the three https hosts use the site's proxy, while the loopback origin and its control address
 * are reached with plainSession_. The last tests need no site and check how SampleSiteAccess reads
 * its address and certificate from a folder.
 */
#include "signin/sign_in_exchange.hpp"
#include "site_fixture.hpp"
#include "storage/secrets.hpp"
#include "support/encoding.hpp"
#include "support/files.hpp"
#include "support/json.hpp"

#include "fakes/memory_defaults.hpp"
#include "fakes/memory_secret_store.hpp"

#include <gmock/gmock.h>

#include <chrono>
#include <regex>

namespace tolvane {
namespace {

using ::testing::HasSubstr;
using testing::Reply;
using ::testing::StartsWith;

// The real time for SignInExchange, as seconds since the Unix epoch with their fraction kept.
struct SystemClock final : Clock {
    Date now() const override {
        using namespace std::chrono;
        return Date::fromUnix(duration<double>(system_clock::now().time_since_epoch()).count());
    }
};

// The order of the pairs matters: &amp; comes last, so that "&amp;lt;" becomes the text "&lt;" and
// is not unescaped a second time into "<".
std::string htmlUnescape(std::string text) {
    for (auto [from, to] : {std::pair{"&#39;", "'"},
                            {"&quot;", "\""},
                            {"&lt;", "<"},
                            {"&gt;", ">"},
                            {"&amp;", "&"}}) {
        // Each replacement is one character long, so at + 1 goes on right behind it and never
        // reads its own result again.
        for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + 1))
            text.replace(at, std::string_view(from).size(), to);
    }
    return text;
}

// Finds the first field whose value attribute directly follows its name, and gives an empty string
// when there is none. The name goes into the pattern as it is, so it must hold no characters
// special to a regex. The value ends at the next quote, because a quote inside it is written as
// &quot;.
std::string hiddenField(const std::string& page, const std::string& name) {
    std::smatch match;
    std::regex field("name=\"" + name + "\" value=\"([^\"]*)\"");
    return std::regex_search(page, match, field) ? htmlUnescape(match[1]) : "";
}

// Adds the app's side of signing in to the running site. signInApp goes through browserSignIn and
// signInForm to a token, and browserSession goes through loginApp to a cookie. Helpers that return
// a value check with EXPECT, since ASSERT works only in functions returning void; a test therefore
// goes on after such a failure.
class SampleSiteTest : public testing::SiteFixture {
protected:
    // The member's browser: opens the app-connect address the app gives,
    // through the loopback origin, and presses the sign-in button. Gives the
    // tolvane:// address the site sends the browser to.
    std::string browserSignIn(const std::string& appConnectAddress) {
        // The last argument is the Origin a browser would send from this page; without it the site
        // answers 403. The page itself is fetched first, while the arguments are worked out.
        auto done = fetch(plain("/account/app-connect"), "POST", signInForm(appConnectAddress),
                          formType, "", plainSession_.get(), plain());
        EXPECT_EQ(done.status, 302);
        return done.location;
    }

    // The form of the app-connect page the app sends the browser to.
    std::string signInForm(const std::string& appConnectAddress) {
        // The app gives an https address on the site host; forBrowser turns it into the loopback
        // one, which plainSession_ can open without the proxy.
        const auto address = access.forBrowser(appConnectAddress);
        EXPECT_THAT(address, StartsWith(plain("/account/app-connect?")));
        auto page = fetch(address, "GET", "", "", "", plainSession_.get());
        EXPECT_EQ(page.status, 200) << page.error;
        EXPECT_THAT(page.body, HasSubstr("Sign in as Dana Demo"));
        // The list of names and values ends with nullptr. The strings from hiddenField are
        // temporaries that live until the end of this declaration, so their c_str() pointers hold
        // for the call. The encoded form is a new string, which form then owns.
        glib::Owned<char> form{
            soup_form_encode("public_key", hiddenField(page.body, "public_key").c_str(), "state",
                             hiddenField(page.body, "state").c_str(), nullptr)};
        return form.get();
    }

    // What the site keeps of the member between runs.
    Json storedMembers() {
        // A missing or unreadable file gives an empty object, so a lookup such as ["tokens"] then
        // has size 0.
        auto text = files::read(state.path / "members.json");
        return json::parseObject(text.value_or("")).value_or(Json::object());
    }

    // Signs the demo member in as the app does and gives the session token.
    std::string signInApp() {
        // One exchange both starts the sign-in and reads the reply that comes back for it. Each
        // call makes its own exchange over the same secrets_ and defaults_.
        SignInExchange exchange(secrets_, defaults_, clock_);
        auto outcome = exchange.reply(browserSignIn(exchange.start()), false);
        EXPECT_EQ(outcome.kind, SignInExchange::Outcome::Kind::accepted)
            << outcome.alert.value_or("");
        return outcome.token;
    }

    // One address serves several requests, told apart by the body: a token alone asks for a
    // ticket, a token with logout ends it, and a body without a token is answered with 400. No
    // Origin is sent, as from the app.
    Reply loginApp(const Json& body) {
        return fetch(site("/login/app"), "POST", json::dump(body), "application/json");
    }

    // Exchanges the token for a ticket and opens the ticket address; gives
    // the Cookie header the browser then sends.
    std::string browserSession(const std::string& token) {
        auto ticket = loginApp({{"token", token}});
        EXPECT_EQ(ticket.status, 200);
        auto parsed = json::parseObject(ticket.body);
        auto text = parsed ? json::string(*parsed, "ticket") : std::nullopt;
        EXPECT_TRUE(text);
        // Both values are escaped, since a raw "&" or "#" in the next address would cut the query
        // short.
        auto opened = fetch(site("/login/app?ticket=" + percentEncodeUnreserved(text.value_or("")) +
                                 "&next=" + percentEncodeUnreserved(forum("/latest"))));
        EXPECT_EQ(opened.status, 302);
        EXPECT_EQ(opened.location, forum("/latest"));
        // Keeps what a browser sends back: "name=value; Domain=..." becomes "name=value". Without
        // a semicolon find gives npos and the whole text is kept.
        return opened.setCookie.substr(0, opened.setCookie.find(';'));
    }

    // The setting stays until the next call, so a test sets "none" before it expects normal
    // replies again. The word goes into the query unescaped. A failed assertion here leaves only
    // this helper, not the test that called it.
    void misbehave(const std::string& list) {
        auto set =
            fetch(plain("/_control?misbehave=" + list), "POST", "", "", "", plainSession_.get());
        ASSERT_EQ(set.status, 200) << set.body << set.error;
    }

    static constexpr const char* formType = "application/x-www-form-urlencoded";
    // For the loopback origin, which is plain HTTP and needs neither the proxy nor the
    // certificate.
    glib::Object<SoupSession> plainSession_{soup_session_new()};
    testing::MemorySecretStore store_;
    // Built from store_, and members are built in the order they are declared, so store_ has to
    // stay above it.
    Secrets secrets_{store_};
    testing::MemoryDefaults defaults_;
    SystemClock clock_;
};

TEST_F(SampleSiteTest, BrowserSignInGivesAReplyTheAppAcceptsAndATokenTheSiteHonours) {
    const auto token = signInApp();
    EXPECT_THAT(token, StartsWith("demo."));
    // Accepting the reply also stores the token among the app's secrets, where it must equal the
    // one handed back.
    EXPECT_EQ(secrets_.string("site-session"), token);

    const auto cookie = browserSession(token);
    EXPECT_THAT(cookie, StartsWith(std::string(sample::SampleSite::sessionCookie) + "="));
    // The same cookie is then tried on the forum, the learning host and the site itself, so one
    // session has to hold on all three.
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
    // Does the steps of browserSession by hand, because the test needs the whole Set-Cookie text
    // and a next address on the learning host.
    auto ticket = json::parseObject(loginApp({{"token", signInApp()}}).body);
    auto opened = fetch(site("/login/app?ticket=" + json::string(*ticket, "ticket").value() +
                             "&next=" + percentEncodeUnreserved(learn("/lms"))));
    EXPECT_EQ(opened.location, learn("/lms"));
    // Without a Domain attribute a browser would return the cookie only to the host that set it,
    // and the forum and learning hosts would not see the session.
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
    // The same address twice: the first opening uses the ticket up, the second is refused.
    EXPECT_EQ(fetch(ticketAddress).status, 302);
    EXPECT_EQ(fetch(ticketAddress).status, 403) << "a ticket opens one session only";

    // The next address never leads off the site.
    auto other = json::parseObject(loginApp({{"token", token}}).body);
    // The ticket is still good here, so the browser is signed in but lands on the forum's home
    // instead of the foreign address.
    auto away = fetch(site("/login/app?ticket=" + json::string(*other, "ticket").value() +
                           "&next=" + percentEncodeUnreserved("https://elsewhere.example/")));
    EXPECT_EQ(away.location, forum("/"));

    // This session is opened before the token is signed out. Afterwards the token buys no more
    // tickets, and the session that came from it is gone as well.
    const auto cookie = browserSession(token);
    EXPECT_EQ(loginApp({{"token", token}, {"logout", true}}).status, 200);
    EXPECT_EQ(loginApp({{"token", token}}).status, 401);
    EXPECT_EQ(fetch(forum("/session/current.json"), "GET", "", "", cookie).status, 404);
    // An unknown token is refused with 401, a request that names no token at all is a bad one with
    // 400.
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
    // In the accepted cases the location is built from the parsed parts: user name and default
    // port are dropped and the scheme is lower case. The %26 in the query stays escaped, as a bare
    // "&" would begin another parameter. Line breaks become %0D%0A, since raw ones would end the
    // Location header and start a new one.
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
        // A ticket works once, so each case needs a fresh one; the token can be used for all of
        // them.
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
    // Only the page's form is needed, so this exchange is dropped without reading a reply. The
    // form is posted many times below, and with the right Origin it works more than once.
    const auto form = signInForm(SignInExchange(secrets_, defaults_, clock_).start());
    // Counted after signInApp, so the token from that sign-in is already included and only the
    // cases below can change the number.
    const auto tokensBefore = storedMembers()["tokens"].size();
    const auto ticket = json::dump({{"token", token}});
    const auto logout = json::dump({{"token", token}, {"logout", true}});
    const std::string evil = "https://evil.example";
    // Same host as the site's loopback origin but another port, which makes it a different origin
    // to a browser.
    const std::string otherLoopback = "http://127.0.0.1:1";
    constexpr const char* type = "application/json";
    // An origin of nullopt sends no Origin header. The text "null" is a real header value, which
    // browsers send for pages without an origin of their own, such as sandboxed ones.
    struct Case {
        std::string url, body;
        const char* type;
        std::optional<std::string> origin;
        int status;
    };
    // The sign-in form must come from a page, so a missing Origin is refused there, while tickets
    // and the control address accept it. site(".evil.example") joins the text straight onto the
    // host, giving a name that merely begins like the site's. The text/plain case is a type that a
    // page can post to another site without asking first.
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
        // Loopback addresses start with http: and go out on plainSession_; the https ones name no
        // session of their own.
        auto* session = c.url.starts_with("http:") ? plainSession_.get() : nullptr;
        auto reply = fetch(c.url, "POST", c.body, c.type, "", session, c.origin);
        EXPECT_EQ(reply.status, c.status)
            << c.url << " from " << c.origin.value_or("no origin") << ": "
            << (c.body.size() < 200 ? c.body : c.body.substr(0, 30) + "…") << reply.error;
    }

    // None of the refused ones did anything.
    EXPECT_EQ(loginApp({{"token", token}}).status, 200) << "signed out by another site";
    // The refused requests asked for "offline", so "none" shows that neither of them took hold.
    auto control = fetch(plain("/_control"), "GET", "", "", "", plainSession_.get());
    EXPECT_EQ(json::parseObject(control.body).value_or(Json::object())["misbehave"], "none");
    // Two of the form posts were accepted, and each made a token. Tickets add none, and a logout
    // that had worked would have lowered the number.
    EXPECT_EQ(storedMembers()["tokens"].size(), tokensBefore + 2);
}

// Each sign-in in the browser makes a token and each ticket a browser session;
// the site keeps the newest and ends the rest, so the state folder stays small.
TEST_F(SampleSiteTest, AFloodOfSignInsKeepsOnlyTheNewestTokensAndSessions) {
    constexpr auto keep = sample::MemberState::keep;
    const auto first = signInApp();
    const auto firstCookie = browserSession(first);
    // One form is enough for the whole flood, since each post of it makes a new token.
    const auto form = signInForm(SignInExchange(secrets_, defaults_, clock_).start());
    // With the first sign-in this makes keep + 11 tokens, so the oldest 11 go and first is among
    // them.
    for (std::size_t i = 0; i < keep + 10; ++i)
        ASSERT_EQ(fetch(plain("/account/app-connect"), "POST", form, formType, "",
                        plainSession_.get(), plain())
                      .status,
                  302);
    Json stored = storedMembers();
    const Json tokens = stored["tokens"];
    // Stops here on a wrong count, because back() is called on this list further down.
    ASSERT_EQ(tokens.size(), keep);
    EXPECT_EQ(std::find(tokens.begin(), tokens.end(), first), tokens.end());
    EXPECT_EQ(loginApp({{"token", first}}).status, 401) << "the oldest sign-in has ended";
    // A session does not outlive its token: when the flood pushes first out, the cookie bought
    // with it stops working too.
    EXPECT_EQ(fetch(forum("/session/current.json"), "GET", "", "", firstCookie).status, 404);

    // New tokens are added at the end, so the last one is the youngest.
    const auto newest = tokens.back().get<std::string>();
    std::string cookie;
    // Sessions have the same limit. Of the keep + 5 opened here the newest keep remain, and cookie
    // holds the very last one.
    for (std::size_t i = 0; i < keep + 5; ++i)
        cookie = browserSession(newest);
    EXPECT_EQ(storedMembers()["sessions"].size(), keep);
    EXPECT_EQ(fetch(forum("/session/current.json"), "GET", "", "", cookie).status, 200);
    EXPECT_EQ(loginApp({{"token", newest}}).status, 200);

    // A restarted site knows the same members.
    stop();
    // The running site's memory is gone after stop(), so what it still knows must come from the
    // state folder. That goes for the ended token as well: it must not come back.
    start();
    EXPECT_EQ(fetch(forum("/session/current.json"), "GET", "", "", cookie).status, 200);
    EXPECT_EQ(loginApp({{"token", newest}}).status, 200);
    EXPECT_EQ(loginApp({{"token", first}}).status, 401);
}

TEST_F(SampleSiteTest, TheLearningHostWantsTheSessionCookie) {
    // Pages, course data, style sheets and media are all closed without the cookie, so a saver has
    // to send it with each request.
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
    // The lesson names its picture by a path without a host, so it has to be read relative to the
    // learning host; the same path is fetched below.
    EXPECT_THAT((*lesson)["data"]["lessonLanguages"][0]["content"].get<std::string>(),
                HasSubstr("src=\"/media/tide.png\""));
    EXPECT_EQ(fetch(learn("/proxy/course/alm-pt/exercise/l-101"), "GET", "", "", cookie).status,
              404)
        << "an item is only found under its own kind";

    struct Medium {
        const char* path;
        const char* type;
    };
    // The type is compared as a whole, so the charset of the style sheet counts too.
    for (auto [path, type] :
         {Medium{"/media/tide.png", "image/png"}, Medium{"/media/tide-reading.wav", "audio/wav"},
          Medium{"/tq/static/brand.css", "text/css; charset=utf-8"}}) {
        auto medium = fetch(learn(path), "GET", "", "", cookie);
        EXPECT_EQ(medium.status, 200) << path;
        EXPECT_EQ(medium.type, type) << path;
        EXPECT_FALSE(medium.body.empty());
    }
    // %2F is an escaped slash, so the name decodes to "../forum.json", one folder above the media.
    // Any error status will do, but a request without a reply has status 0 and fails.
    EXPECT_GE(fetch(learn("/media/..%2Fforum.json"), "GET", "", "", cookie).status, 400);
}

TEST_F(SampleSiteTest, ALongTopicNeedsItsMissingPostsFetched) {
    auto topic = json::parseObject(fetch(forum("/t/102.json")).body);
    ASSERT_TRUE(topic);
    const auto& stream = (*topic)["post_stream"];
    // The topic brings its first 20 posts in full, while stream lists the ids of all 46. The other
    // 26 have to be asked for by id.
    EXPECT_EQ(stream["posts"].size(), 20u);
    ASSERT_EQ(stream["stream"].size(), 46u);
    // Index 20 is the first post not delivered with the topic, as those have 0 to 19, and 45 is
    // the last one.
    const auto wanted = std::vector<std::int64_t>{stream["stream"][20], stream["stream"][45]};
    // The parameter is written both as [] and as %5B%5D, and the site must read them as the same
    // name.
    auto more = json::parseObject(
        fetch(forum("/t/102/posts.json?post_ids[]=" + std::to_string(wanted[0]) +
                    "&post_ids%5B%5D=" + std::to_string(wanted[1]) + "&post_ids[]=101001"))
            .body);
    ASSERT_TRUE(more);
    const auto& posts = (*more)["post_stream"]["posts"];
    // The size is asserted first, so the two lookups below stay inside the list.
    ASSERT_EQ(posts.size(), 2u) << "a post of another topic is not given";
    EXPECT_EQ(posts[0]["id"], wanted[0]);
    EXPECT_EQ(posts[1]["id"], wanted[1]);
    EXPECT_EQ(fetch(forum("/t/999.json")).status, 404);
}

TEST_F(SampleSiteTest, NotificationsGrowAfterTheMemberSignsIn) {
    const auto cookie = browserSession(signInApp());
    EXPECT_EQ(fetch(forum("/notifications.json?limit=30")).status, 403);
    // A reply that cannot be parsed counts as id 0, so the loop simply asks again until the
    // deadline.
    auto newest = [&] {
        auto list = json::parseObject(
            fetch(forum("/notifications.json?limit=30"), "GET", "", "", cookie).body);
        return list ? (*list)["notifications"][0]["id"].get<std::int64_t>() : 0;
    };
    const auto first = newest();
    // One more arrives each second here; wait for two, bounded.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The target is two above the larger of first and 1000: from 5 it is 1002, from 1001 it is
    // 1003. This holds even if one has arrived before the first look.
    while (newest() < std::max<std::int64_t>(first, 1000) + 2 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Asks once more, so running into the deadline shows up as a failure here and not as an
    // endless wait.
    EXPECT_GE(newest(), std::max<std::int64_t>(first, 1000) + 2);
}

// A site where nothing arrives by itself, so each notification is asked for.
class QuietSampleSiteTest : public SampleSiteTest {
protected:
    void SetUp() override {
        // Must come before the base SetUp, which sets the site up with this value. An hour is far
        // longer than the test runs.
        notifyAfter = std::chrono::hours(1);
        SampleSiteTest::SetUp();
    }
};

TEST_F(QuietSampleSiteTest, ANotificationArrivesWhenAskedFor) {
    const auto cookie = browserSession(signInApp());
    // Keeps the order of the reply, newest first. A reply without a list gives no ids.
    auto ids = [&] {
        std::vector<std::int64_t> found;
        const Json list =
            json::parseObject(
                fetch(forum("/notifications.json?limit=30"), "GET", "", "", cookie).body)
                .value_or(Json::object());
        for (const auto& entry : list.value("notifications", Json::array()))
            found.push_back(entry["id"].get<std::int64_t>());
        return found;
    };
    const auto before = ids();
    ASSERT_FALSE(before.empty());
    // The ids present from the start lie below 1000 and arrivals begin at 1001, so front() tells
    // whether anything has come in.
    EXPECT_LT(before.front(), 1000) << "nothing has arrived yet";

    auto asked = fetch(plain("/_control?notify=now"), "POST", "", "", "", plainSession_.get());
    ASSERT_EQ(asked.status, 200) << asked.body;
    // Exactly one more entry: the request adds one and the timer adds nothing.
    EXPECT_EQ(json::parseObject(asked.body).value_or(Json::object())["notifications"], 1);
    auto after = ids();
    ASSERT_EQ(after.size(), before.size() + 1);
    EXPECT_EQ(after.front(), 1001);

    // Asking for one leaves the misbehaviour as it was, and the reverse.
    misbehave("slow");
    // Sent while the site is slow, and its reply is not checked here; the final count of two more
    // ids covers it.
    fetch(plain("/_control?notify=now"), "POST", "", "", "", plainSession_.get());
    EXPECT_EQ(
        json::parseObject(fetch(plain("/_control"), "GET", "", "", "", plainSession_.get()).body)
            .value_or(Json::object())["misbehave"],
        "slow");
    misbehave("none");
    EXPECT_EQ(ids().size(), before.size() + 2);
    // Both name nothing the control address can do, so they are answered with 400. Only a GET may
    // come without a query.
    for (const char* bad : {"/_control", "/_control?notify=later"})
        EXPECT_EQ(fetch(plain(bad), "POST", "", "", "", plainSession_.get()).status, 400) << bad;
}

TEST_F(SampleSiteTest, ForumPagesHaveAnOutletThatRoutesInsideThePage) {
    for (const auto* path :
         {"/", "/latest", "/categories", "/chat", "/upcoming-events", "/my/notifications",
          "/search", "/t/welcome-to-tolvane/101", "/t/102"}) {
        // Fetched without a cookie, so these pages have to open for a visitor who is not signed
        // in.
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
    // The return path arrives escaped. "//elsewhere.example" also begins with a slash, but a
    // browser reads it as another host, so it leads to "/" just like the full https address.
    for (auto [back, location] :
         {Case{"%2Flatest", "/latest"}, Case{"%2Fchat", "/chat"},
          Case{"%2F%2Felsewhere.example", "/"}, Case{"https%3A%2F%2Felsewhere.example", "/"}}) {
        auto sso = fetch(forum(std::string("/session/sso?return_path=") + back));
        EXPECT_EQ(sso.status, 302);
        EXPECT_EQ(sso.location, location) << back;
    }
}

TEST_F(SampleSiteTest, TheProxyServesOnlyTheThreeHostsAndOnlyWithItsCertificate) {
    // A refused CONNECT reaches the client as the proxy's 403.
    EXPECT_EQ(fetch("https://elsewhere.example/").status, 403);
    // Plain http is sent to the proxy as an ordinary request without a CONNECT, so this tries the
    // other way in.
    EXPECT_EQ(fetch("http://elsewhere.example/").status, 403);

    // The same proxy without trusting the certificate: TLS fails.
    glib::Object<SoupSession> untrusting{soup_session_new()};
    // nullptr means that no host is left out, so every request of this session goes through the
    // proxy.
    glib::Object<GProxyResolver> resolver{
        g_simple_proxy_resolver_new(access.proxy.c_str(), nullptr)};
    // The session takes its own reference to the resolver, so both holders can let go of theirs.
    // The list of properties ends with nullptr.
    g_object_set(untrusting.get(), "proxy-resolver", resolver.get(), nullptr);
    auto refused = fetch(forum("/latest.json"), "GET", "", "", "", untrusting.get());
    // Status 0 means that no HTTP reply came at all, which sets a failed TLS handshake apart from
    // a refusal by the site.
    EXPECT_EQ(refused.status, 0);
    EXPECT_FALSE(refused.error.empty());

    // The certificate is made once and kept in the state folder.
    const auto pem = access.certificatePem;
    // pem is a copy taken before the restart, so it can be compared with what access holds
    // afterwards.
    stop();
    start();
    EXPECT_EQ(access.certificatePem, pem);
    EXPECT_EQ(fetch(forum("/srv/status")).status, 200);
}

TEST_F(SampleSiteTest, TheMisbehaviourSwitch) {
    const auto cookie = browserSession(signInApp());
    // Sends the cookie each time, because without it the learning host would answer 401 and hide
    // the effect of the switch.
    auto status = [&](const std::string& url) { return fetch(url, "GET", "", "", cookie).status; };

    misbehave("500");
    EXPECT_EQ(status(forum("/latest.json")), 500);
    EXPECT_EQ(status(learn("/tq/my-courses")), 500);

    // Only the single lesson is held back; the course outline and the forum still answer.
    misbehave("429");
    EXPECT_EQ(status(learn("/proxy/course/alm-pt/lesson/l-101")), 429);
    EXPECT_EQ(status(learn("/proxy/course/alm-pt")), 200);
    EXPECT_EQ(status(forum("/latest.json")), 200);

    // The connection yields no reply, hence status 0 and an error text. The control address must
    // go on working meanwhile, or the next misbehave call could not switch it back.
    misbehave("offline");
    auto gone = fetch(forum("/latest.json"), "GET", "", "", cookie);
    EXPECT_EQ(gone.status, 0);
    EXPECT_FALSE(gone.error.empty());
    EXPECT_EQ(fetch(learn("/tq/my-courses"), "GET", "", "", cookie).status, 0);

    misbehave("slow");
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(status(forum("/latest.json")), 200);
    // Only a lower bound is checked, so a busy machine that takes longer cannot make this fail.
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(400));

    misbehave("none");
    EXPECT_EQ(status(forum("/latest.json")), 200);
    // An unknown word is refused and not taken for "none".
    EXPECT_EQ(fetch(plain("/_control?misbehave=sideways"), "POST", "", "", "", plainSession_.get())
                  .status,
              400);
}

TEST(SampleSiteAccess, TheBrowserReachesOnlyTheSiteHostThroughTheLoopbackOrigin) {
    // Needs no running site: the two fields forBrowser is tried with are set directly.
    SampleSiteAccess access;
    access.plainOrigin = "http://127.0.0.1:4000";
    access.hosts = {"tolvane.example", "forum.tolvane.example", "learn.tolvane.example"};
    struct Case {
        const char* address;
        const char* opened;
    };
    // The first two cases are moved to the loopback origin with path and query unchanged. The
    // others come back as they were: another of the three hosts, a longer host name, and http in
    // place of https.
    for (auto [address, opened] : {
             Case{"https://tolvane.example/account/app-connect?state=1",
                  "http://127.0.0.1:4000/account/app-connect?state=1"},
             Case{"https://tolvane.example/account", "http://127.0.0.1:4000/account"},
             Case{"https://forum.tolvane.example/latest", "https://forum.tolvane.example/latest"},
             Case{"https://tolvane.example.evil/account", "https://tolvane.example.evil/account"},
             Case{"http://tolvane.example/account", "http://tolvane.example/account"},
         })
        EXPECT_EQ(access.forBrowser(address), opened) << address;
}

TEST(SampleSiteAccess, NeedsTheAddressAndTheCertificateOfARunningSite) {
    testing::TempFolder folder;
    const std::vector<std::string> hosts = {"tolvane.example"};
    // Each step adds one file, so it is clear that neither an empty folder nor an address alone is
    // enough.
    EXPECT_FALSE(SampleSiteAccess::load(folder.path, hosts));
    files::writeAtomically(folder.path / "address", "127.0.0.1:4000\n", 0644);
    EXPECT_FALSE(SampleSiteAccess::load(folder.path, hosts));
    files::writeAtomically(folder.path / "certificate.pem", "PEM", 0644);
    auto access = SampleSiteAccess::load(folder.path, hosts);
    ASSERT_TRUE(access);
    // The file's trailing newline is gone and the scheme has been put in front.
    EXPECT_EQ(access->proxy, "http://127.0.0.1:4000");
    // Replaces the good address while the certificate stays, so the new text alone causes the
    // refusal.
    files::writeAtomically(folder.path / "address", "evil@127.0.0.1:4000/x", 0644);
    EXPECT_FALSE(SampleSiteAccess::load(folder.path, hosts));
}

// The app's every request, and the certificate it trusts for the three hosts,
// go through this proxy: only one on this computer is taken.
TEST(SampleSiteAccess, TakesOnlyALoopbackProxy) {
    testing::TempFolder folder;
    files::writeAtomically(folder.path / "certificate.pem", "PEM", 0644);
    struct Case {
        const char* address;
        const char* proxy; // nullptr: refused
    };
    for (auto [address, proxy] : {
             Case{"127.0.0.1:4000\n", "http://127.0.0.1:4000"},
             Case{"127.45.6.7:80", "http://127.45.6.7:80"},
             Case{"[::1]:4000", "http://[::1]:4000"},
             Case{"[0:0:0:0:0:0:0:1]:4000", "http://[0:0:0:0:0:0:0:1]:4000"},
             Case{"localhost:65535", "http://localhost:65535"},
             Case{"10.0.0.1:4000", nullptr},
             Case{"0.0.0.0:4000", nullptr},
             Case{"128.0.0.1:4000", nullptr},
             Case{"evil.example:4000", nullptr},
             Case{"127.0.0.1.evil.example:4000", nullptr},
             Case{"localhost.evil.example:4000", nullptr},
             Case{"127.1:4000", nullptr},
             Case{"2130706433:4000", nullptr},
             Case{"[::ffff:127.0.0.1]:4000", nullptr},
             Case{"[2001:db8::1]:4000", nullptr},
             Case{"::1:4000", nullptr},
             Case{"[localhost]:4000", nullptr},
             Case{"[::1%lo]:4000", nullptr},
             Case{"127.0.0.1", nullptr},
             Case{"127.0.0.1:", nullptr},
             Case{"127.0.0.1:0", nullptr},
             Case{"127.0.0.1:65536", nullptr},
             Case{"127.0.0.1:4000/x", nullptr},
             Case{"127.0.0.1:4000 evil.example:80", nullptr},
         }) {
        // Overwrites the address of the case before, so each one is loaded from the same folder.
        files::writeAtomically(folder.path / "address", address, 0644);
        auto access = SampleSiteAccess::load(folder.path, {"tolvane.example"});
        if (proxy) {
            ASSERT_TRUE(access) << address;
            EXPECT_EQ(access->proxy, proxy);
            // One address serves both purposes: the proxy for the https hosts and the origin the
            // browser opens directly.
            EXPECT_EQ(access->plainOrigin, proxy);
        } else {
            // access is read only when the expectation fails, which is when it holds something.
            EXPECT_FALSE(access) << address << " taken as " << access->proxy;
        }
    }
}

} // namespace
} // namespace tolvane
