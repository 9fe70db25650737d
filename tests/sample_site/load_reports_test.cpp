// The load reports a site started with --record-loads asks of its pages: what
// times two browsers on the same pages the same way.
#include "sign_in_fixture.hpp"

#include <gmock/gmock.h>

#include <cstdint>

namespace tolvane {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::Reply;
using testing::SampleSiteTest;

class RecordingSampleSiteTest : public SampleSiteTest {
protected:
    // Set in the constructor, which GoogleTest runs before SetUp().
    RecordingSampleSiteTest() { recordLoads = true; }

    // A status other than 200 fails the test but does not end it; a body that is no JSON object is
    // returned as an empty one.
    Json control(const std::string& query = "", const std::string& method = "GET") {
        auto answer = fetch(plain("/_control" + query), method, "", "", "", plainSession_.get());
        EXPECT_EQ(answer.status, 200) << answer.body;
        return json::parseObject(answer.body).value_or(Json::object());
    }
    Reply report(const std::string& page, const std::string& cookie = "") {
        // The report goes to the page's own host. The search starts at 8, past the slashes of the
        // scheme; with a four-letter host it finds the slash at 12, and the first 12 characters
        // are scheme and host.
        const auto host = page.substr(0, page.find('/', std::string_view("https://").size()));
        // Encoded, so that the slashes or a query in the page's address stay within the one
        // parameter.
        return fetch(host + "/_loaded?page=" + percentEncodeUnreserved(page), "GET", "", "",
                     cookie);
    }
};

TEST_F(RecordingSampleSiteTest, EveryPageOfTheThreeHostsAsksForTheReport) {
    const auto cookie = browserSession(signInApp());
    for (const auto& url : {forum("/"), forum("/latest"), forum("/t/1"), forum("/chat"),
                            forum("/no-such-page"), learn("/lms"), site("/account")}) {
        const auto page = fetch(url, "GET", "", "", cookie);
        EXPECT_THAT(page.type, ::testing::StartsWith("text/html")) << url;
        const auto script = page.body.find("fetch('/_loaded?page='");
        // Ends the test here, since the comparison below means nothing when the script was not
        // found.
        ASSERT_NE(script, std::string::npos) << url << ": " << page.body;
        // Searched from the end, so that the closing tag of the page itself is the one compared.
        EXPECT_LT(script, page.body.rfind("</body>")) << url;
    }
    // Answers other than pages stay as they were.
    for (const auto& url : {forum("/latest.json"), forum("/assets/router.js")})
        EXPECT_THAT(fetch(url, "GET", "", "", cookie).body, Not(HasSubstr("_loaded"))) << url;
}

TEST_F(RecordingSampleSiteTest, TheControlAddressListsEachReportUntilForgotten) {
    const auto cookie = browserSession(signInApp());
    // Taken just around the two reports: their times must fall between these, which also checks
    // that the site counts in microseconds as GLib does.
    const std::int64_t before = g_get_monotonic_time();
    EXPECT_EQ(report(forum("/latest"), cookie).status, 204);
    // Sent without the cookie, so this one must be listed as not a member's.
    EXPECT_EQ(report(site("/account")).status, 204);
    const std::int64_t after = g_get_monotonic_time();

    const Json loads = control().at("loads");
    // The entries are indexed below, so a wrong count has to stop the test.
    ASSERT_EQ(loads.size(), 2u) << loads.dump();
    EXPECT_EQ(loads[0].at("page"), forum("/latest"));
    EXPECT_EQ(loads[0].at("member"), true);
    EXPECT_EQ(loads[1].at("page"), site("/account"));
    EXPECT_EQ(loads[1].at("member"), false);
    // The same clock as any process's CLOCK_MONOTONIC, in order.
    const auto first = loads[0].at("at").get<std::int64_t>();
    const auto second = loads[1].at("at").get<std::int64_t>();
    EXPECT_LE(before, first);
    EXPECT_LE(first, second);
    EXPECT_LE(second, after);

    const Json left = control("?forget=loads", "POST");
    EXPECT_EQ(left.at("loads"), Json::array());
    EXPECT_FALSE(left.at("asked").empty()) << "only the loads are forgotten";
    // An unknown thing to forget is refused. Fetched directly, because control() expects a 200.
    EXPECT_EQ(
        fetch(plain("/_control?forget=everything"), "POST", "", "", "", plainSession_.get()).status,
        400);
}

// Uses the plain fixture, without the constructor that turns recording on.
TEST_F(SampleSiteTest, PagesAskForNoReportUnlessTheSiteRecordsLoads) {
    EXPECT_THAT(fetch(forum("/")).body, Not(HasSubstr("_loaded")));
    // The address is nothing special then: the forum's own "not found".
    EXPECT_EQ(fetch(forum("/_loaded?page=x")).status, 404);
    const auto answer = fetch(plain("/_control"), "GET", "", "", "", plainSession_.get());
    // The list must be there and empty: a missing "loads" would give the null default, which is
    // not equal to an empty array.
    EXPECT_EQ(json::parseObject(answer.body).value_or(Json::object()).value("loads", Json()),
              Json::array());
}

} // namespace
} // namespace tolvane
