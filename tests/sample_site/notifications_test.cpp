// Notifications that arrive after signing in, by time or when asked for.
#include "sign_in_fixture.hpp"

#include <gmock/gmock.h>

#include <chrono>
#include <thread>

namespace tolvane {
namespace {

using ::testing::HasSubstr;
using testing::Reply;
using testing::SampleSiteTest;
using ::testing::StartsWith;

TEST_F(SampleSiteTest, NotificationsGrowAfterTheMemberSignsIn) {
    const auto cookie = browserSession(signInApp());
    EXPECT_EQ(fetch(forum("/notifications.json?limit=30")).status, 403);
    // Gives 0 when the reply is no JSON object, which the loop below takes for nothing new yet.
    auto newest = [&] {
        auto list = json::parseObject(
            fetch(forum("/notifications.json?limit=30"), "GET", "", "", cookie).body);
        return list ? (*list)["notifications"][0]["id"].get<std::int64_t>() : 0;
    };
    const auto first = newest();
    // One more arrives each second here; wait for two, bounded.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Ids of arrivals start above 1000. If first is 7, the loop waits for 1002; if one had already
    // arrived as 1001, it waits for 1003. Either way two more must come.
    while (newest() < std::max<std::int64_t>(first, 1000) + 2 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_GE(newest(), std::max<std::int64_t>(first, 1000) + 2);
}

// A site where nothing arrives by itself, so each notification is asked for.
class QuietSampleSiteTest : public SampleSiteTest {
protected:
    // The hour is set before the base SetUp runs, so the site is set up with it and adds nothing
    // during the test.
    void SetUp() override {
        notifyAfter = std::chrono::hours(1);
        SampleSiteTest::SetUp();
    }
};

TEST_F(QuietSampleSiteTest, ANotificationArrivesWhenAskedFor) {
    const auto cookie = browserSession(signInApp());
    // An unreadable reply gives an empty list, which the first assertion below catches before
    // front() is called on it.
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
    EXPECT_LT(before.front(), 1000) << "nothing has arrived yet";

    // Control requests go to the loopback origin with plainSession_. The first arrival takes id
    // 1001 and stands at the front of the list.
    auto asked = fetch(plain("/_control?notify=now"), "POST", "", "", "", plainSession_.get());
    ASSERT_EQ(asked.status, 200) << asked.body;
    EXPECT_EQ(json::parseObject(asked.body).value_or(Json::object())["notifications"], 1);
    auto after = ids();
    ASSERT_EQ(after.size(), before.size() + 1);
    EXPECT_EQ(after.front(), 1001);

    // Asking for one leaves the misbehaviour as it was, and the reverse.
    misbehave("slow");
    // This reply is not looked at; the count of before.size() + 2 further down shows that the
    // request worked while the site was slow.
    fetch(plain("/_control?notify=now"), "POST", "", "", "", plainSession_.get());
    EXPECT_EQ(
        json::parseObject(fetch(plain("/_control"), "GET", "", "", "", plainSession_.get()).body)
            .value_or(Json::object())["misbehave"],
        "slow");
    misbehave("none");
    EXPECT_EQ(ids().size(), before.size() + 2);
    // A POST must name a known switch: without a query, or with an unknown value, it is refused,
    // though a GET of the same address reports the state.
    for (const char* bad : {"/_control", "/_control?notify=later"})
        EXPECT_EQ(fetch(plain(bad), "POST", "", "", "", plainSession_.get()).status, 400) << bad;
}

} // namespace
} // namespace tolvane
