// A new reply on the site becomes a desktop notification that opens it.
#include "end_to_end_fixture.hpp"
#include "platform/notification_server.hpp"

#include <gmock/gmock.h>

namespace tolvane::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A reply the site adds once the app has looked at the member's notifications
// becomes a desktop notification, and clicking it opens the reply in the
// forum pane. The app looks at once when the network comes back, so the test
// need not wait for its periodic look.
TEST_F(EndToEnd, ANewReplyBecomesADesktopNotificationThatOpensIt) {
    NotificationServer server;
    fs::create_directories(configHome() / "tolvane");
    FolderWatch settings(configHome(), configHome() / "tolvane");
    signIn();
    // The first look takes what is there as seen, without showing it.
    ASSERT_TRUE(spinUntil([&] { return setting("alerts.last") == Json(3); }, 90s))
        << "the first look at the notifications: " << setting("alerts.last");
    EXPECT_TRUE(server.shown.empty());

    siteControl("notify=now");
    watch_->activate("probe-network", g_variant_new_boolean(FALSE));
    ASSERT_TRUE(
        watch_->waitFor("offline", [](const Json& s) { return s.value("online", true) == false; }));
    watch_->activate("probe-network", g_variant_new_boolean(TRUE));
    ASSERT_TRUE(spinUntil([&] { return !server.shown.empty(); }, 90s)) << "no desktop notification";
    ASSERT_EQ(server.shown.size(), 1u);
    EXPECT_EQ(server.shown[0].summary, "ines replied to you");
    EXPECT_EQ(server.shown[0].body, "Week 3 practice set: tide tables");
    EXPECT_EQ(setting("alerts.last"), Json(1001));

    server.click(server.shown[0].id);
    ASSERT_TRUE(watch_->waitFor("the reply in the forum pane", [](const Json& s) {
        const Json& pane = s["panes"]["forum"];
        return s.value("section", "") == "activity" && s.value("shown", "") == "forum" &&
               pane.value("address", "") == forum("/t/102/46") && !pane.value("loading", true);
    }));
}

} // namespace
} // namespace tolvane::testing
