// Signing in and out of the real app on the sample site, across restarts.
#include "build_settings.hpp"
#include "end_to_end_fixture.hpp"

#include <gmock/gmock.h>

#include <iostream>
#include <map>
#include <regex>

namespace tolvane::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST_F(EndToEnd, SignInSaveATopicAndSignOut) {
    signIn();
    EXPECT_TRUE(tokenStored(true));
    expectForumPageSignedIn();

    // The probe writes only into the artifacts folder, whatever a client of
    // the bus names.
    const auto screenshot = [&](const std::string& path) {
        watch_->activate("probe-screenshot", g_variant_new_string(path.c_str()));
        watch_->waitFor("the screenshot at " + path, [&](const Json& s) {
            return std::string_view(s.value("screenshot", "")).ends_with(path);
        });
        return watch_->state().value("screenshot", "");
    };
    for (const std::string& elsewhere :
         {(dataHome() / "elsewhere.png").string(), std::string(ARTIFACT_DIR) + "/../escaped.png"}) {
        EXPECT_EQ(screenshot(elsewhere), "refused: " + elsewhere);
        EXPECT_FALSE(fs::exists(elsewhere)) << elsewhere;
    }

    // The window as the member sees it, kept beside the test results.
    const std::string shot = std::string(ARTIFACT_DIR) + "/signed-in-window.png";
    ASSERT_EQ(screenshot(shot), shot);
    EXPECT_GT(fs::file_size(shot), 10000u);
    EXPECT_TRUE(pageShown(shot)) << "the page area of " << shot << " is blank";
    std::cout << "Window screenshot: " << shot << std::endl;
    RecordProperty("screenshot", shot);

    // A topic opened from Latest is saved, encrypted.
    click("latest");
    ASSERT_TRUE(watch_->waitFor("Latest in the forum pane", [](const Json& s) {
        const Json& pane = s["panes"]["forum"];
        return s.value("section", "") == "latest" &&
               pane.value("address", "") == forum("/latest") && !pane.value("loading", true);
    }));
    fs::create_directories(dataHome() / "Tolvane");
    FolderWatch files(dataHome() / "Tolvane", offlineFolder());
    runScript("forum", "document.querySelector('#main-outlet a[href*=\"/t/\"]').click(), true");
    const std::regex topicPath("/t/[^/]*[a-z][^/]*/([0-9]+)");
    std::string id;
    ASSERT_TRUE(watch_->waitFor("a topic in the forum pane", [&](const Json& s) {
        const std::string address = s["panes"]["forum"].value("address", "");
        std::smatch topic;
        if (std::regex_search(address, topic, topicPath))
            id = topic[1];
        return !id.empty();
    }));
    const fs::path saved = offlineFolder() / ("t-" + id);
    ASSERT_TRUE(spinUntil([&] { return fs::exists(saved); }, 90s))
        << "topic " << id << " not saved";
    const std::string title = topicTitle(id);
    ASSERT_FALSE(title.empty()) << id;
    const std::string stored = readFile(saved);
    EXPECT_GT(stored.size(), title.size());
    EXPECT_EQ(stored.find(title), std::string::npos) << "the saved topic is readable as it is";
    EXPECT_EQ(stored.find("\"post_stream\""), std::string::npos);

    // Signing out asks first, then leaves no token and blank pages.
    watch_->activate("probe-sign");
    ASSERT_TRUE(watch_->waitFor("the sign-out question", [](const Json& s) {
        return s.value("question", "") == "Sign out of Tolvane on this computer?";
    }));
    std::map<std::string, std::size_t> before;
    for (const auto& [name, pane] : watch_->state()["panes"].items())
        before[name] = pane["visited"].size();
    watch_->activate("probe-answer", g_variant_new_boolean(TRUE));
    // Every pane is blanked; then Home shows the forum to a visitor.
    ASSERT_TRUE(watch_->waitFor("blank pages after signing out", [&](const Json& s) {
        if (s.value("accountLine", "") != "Not signed in" || s.value("section", "") != "home")
            return false;
        for (const auto& [name, pane] : s["panes"].items()) {
            const Json& visited = pane["visited"];
            bool blanked = false;
            for (std::size_t k = before[name]; k < visited.size(); ++k)
                blanked = blanked || visited[k] == "about:blank";
            const bool settled = name == "forum"
                                     ? pane.value("address", "").rfind(forum("/"), 0) == 0
                                     : pane.value("address", "") == "about:blank";
            if (!blanked || !settled || pane.value("loading", true))
                return false;
        }
        return true;
    }));
    const Json account =
        runScript("forum", "document.querySelector('header .account').textContent");
    EXPECT_EQ(account, Json("Not signed in"));
    EXPECT_FALSE(tokenStored(false));
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(offlineFolder()))
        if (entry.path().filename() != "format")
            left.push_back(entry.path().filename());
    EXPECT_THAT(left, ::testing::IsEmpty()) << "saved data outlived signing out";
}

// The forum's session cookie ends while the app is closed (the sample site's
// is a session cookie, and the cookie store is gone too): the next start
// still has the token, and the forum pane is signed in again with a ticket.
TEST_F(EndToEnd, AForumThatForgotTheMemberWhileTheAppWasClosedIsSignedInAgain) {
    signIn();
    restartApp([&] {
        std::error_code ignored;
        fs::remove(dataHome() / "Tolvane" / "cookies.sqlite", ignored);
    });
    waitSignedIn();
    expectForumPageSignedIn();
}

// The member clicks Sign in, quits the app, and finishes in the browser: the
// desktop starts the app with the browser's reply, before the keyring has
// answered it.
TEST_F(EndToEnd, ASignInFinishedAfterTheAppQuitStartsItSignedIn) {
    holdTheBrowser();
    watch_->activate("probe-sign");
    const fs::path held = browserFolder() / "held";
    fs::create_directories(browserFolder());
    FolderWatch files(dataHome(), browserFolder());
    ASSERT_TRUE(spinUntil([&] { return fs::exists(held); }, 90s)) << "the browser was not opened";
    quitApp(); // the desktop starts it again with the reply
    finishInTheBrowser(readFile(held));
    adoptRunningApp();
    waitSignedIn();
    EXPECT_TRUE(tokenStored(true));
    EXPECT_EQ(watch_->state()["alerts"], Json::array());
    expectForumPageSignedIn();
}

} // namespace
} // namespace tolvane::testing
