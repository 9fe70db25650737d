// A saved course and saved topics, read once the network is gone.
#include "build_settings.hpp"
#include "end_to_end_fixture.hpp"

#include <gmock/gmock.h>

namespace tolvane::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A course saved while online, and the topics saved from Latest, are what the
// member has once the site is gone and the monitor says so.
TEST_F(EndToEnd, SavedCourseAndTopicsWithoutTheNetwork) {
    signIn();
    ASSERT_NO_FATAL_FAILURE(saveCourse("alm-pt"));
    EXPECT_GE(storedFiles("c-").size(), 4u) << "the course's index and items";

    // Topics of Latest are saved once the member is signed in.
    fs::create_directories(dataHome() / "Tolvane");
    FolderWatch files(dataHome() / "Tolvane", offlineFolder());
    ASSERT_TRUE(spinUntil([&] { return !storedFiles("t-").empty(); }, 90s)) << "no topic saved";
    const std::string title = topicTitle(storedFiles("t-").front().substr(2));
    ASSERT_FALSE(title.empty());

    click("latest");
    ASSERT_TRUE(watch_->waitFor("Latest in the forum pane", [](const Json& s) {
        const Json& pane = s["panes"]["forum"];
        return pane.value("address", "") == forum("/latest") && !pane.value("loading", true);
    }));
    siteControl("misbehave=offline");
    watch_->activate("probe-network", g_variant_new_boolean(FALSE));
    ASSERT_TRUE(watch_->waitFor("the saved topics in the forum pane", [](const Json& s) {
        return s.value("online", true) == false &&
               s["panes"]["forum"].value("address", "").rfind("tqoffline://home", 0) == 0;
    }));
    Json quoted = title;
    EXPECT_TRUE(waitForPage("forum", "document.body.innerText.includes(" + quoted.dump() + ")",
                            "the saved topic " + title));

    click("courses");
    ASSERT_TRUE(watch_->waitFor("Saved courses instead of Courses", [](const Json& s) {
        return s.value("section", "") == "savedCourses" && s.value("shown", "") == "saved";
    }));
    ASSERT_TRUE(waitForPage("saved",
                            "!!document.querySelector('a[href=\"tqoffline://course/alm-pt\"]')",
                            "the saved course"));
    runScript("saved",
              "document.querySelector('a[href=\"tqoffline://course/alm-pt\"]').click(), true");
    ASSERT_TRUE(waitForPage("saved", "!!document.querySelector('a[href$=\"/item/l-101\"]')",
                            "the lesson in the saved course"));
    runScript("saved", "document.querySelector('a[href$=\"/item/l-101\"]').click(), true");
    EXPECT_TRUE(waitForPage("saved",
                            "document.images.length > 0 && Array.from(document.images).every(i => "
                            "i.src.startsWith('data:image/') && i.complete && i.naturalWidth > 0)",
                            "the lesson's pictures from inside the page"));
}

} // namespace
} // namespace tolvane::testing
