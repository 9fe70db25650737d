// What is saved, searched once the network is gone: from the Search section,
// a post and a lesson found by a word in them, and opened.
#include "build_settings.hpp"
#include "end_to_end_fixture.hpp"

#include <gmock/gmock.h>

#include <iostream>

namespace tolvane::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string topicHit = "a.hit[href^=\"tqoffline://topic/102#post_\"]";
const std::string lessonHit = "a.hit[href=\"tqoffline://course/alm-pt/item/l-101\"]";

TEST_F(EndToEnd, OfflineSearchFindsAPostAndALessonAndOpensThem) {
    signIn();
    ASSERT_NO_FATAL_FAILURE(saveCourse("alm-pt"));
    ASSERT_TRUE(topicSaved("102")) << "the topic about tide tables was not saved";
    ASSERT_NO_FATAL_FAILURE(goOffline());

    // Search shows the search of what is saved, not the forum's.
    click("search");
    ASSERT_TRUE(watch_->waitFor("the saved search in the forum pane", [](const Json& s) {
        return s.value("section", "") == "search" &&
               s["panes"]["forum"].value("address", "").rfind("tqoffline://search", 0) == 0;
    }));
    ASSERT_TRUE(waitForPage("forum", "!!document.querySelector('form.search input[name=q]')",
                            "the search form"));

    // The member types and sends the form: a plain GET form, no script of
    // the page's own.
    runScript("forum", "(() => { const q = document.querySelector('form.search input[name=q]'); "
                       "q.value = 'TIDE tables'; q.form.requestSubmit(); return true; })()");
    ASSERT_TRUE(waitForPage("forum",
                            "location.href.startsWith('tqoffline://search?q=TIDE+tables') && "
                            "!!document.querySelector('" +
                                topicHit + "') && !!document.querySelector('" + lessonHit + "')",
                            "a post and a lesson found"));
    EXPECT_EQ(runScript("forum", "document.querySelector('" + lessonHit +
                                     "').querySelector('mark').textContent"),
              Json("Tides"));

    const std::string shot = std::string(ARTIFACT_DIR) + "/offline-search-window.png";
    watch_->activate("probe-screenshot", g_variant_new_string(shot.c_str()));
    ASSERT_TRUE(watch_->waitFor("the screenshot at " + shot, [&](const Json& s) {
        return std::string_view(s.value("screenshot", "")).ends_with(shot);
    }));
    EXPECT_TRUE(pageShown(shot)) << "the page area of " << shot << " is blank";
    std::cout << "Offline search screenshot: " << shot << std::endl;
    RecordProperty("screenshot", shot);

    // The lesson opens from its hit, and the post at its place in the topic.
    runScript("forum", "document.querySelector('" + lessonHit + "').click(), true");
    ASSERT_TRUE(waitForPage("forum",
                            "document.body.innerText.includes('of a tide is the difference')",
                            "the lesson found"));
    runScript("forum", "history.back(), true");
    ASSERT_TRUE(
        waitForPage("forum", "!!document.querySelector('" + topicHit + "')", "the hits again"));
    const Json post = runScript("forum", "document.querySelector('" + topicHit + "').hash");
    ASSERT_TRUE(post.is_string());
    runScript("forum", "document.querySelector('" + topicHit + "').click(), true");
    ASSERT_TRUE(waitForPage("forum",
                            "location.hash === " + post.dump() + " && !!document.getElementById(" +
                                Json(post.get<std::string>().substr(1)).dump() +
                                ") && document.body.innerText.includes('Week 3 practice set')",
                            "the topic at the post found"));

    // Back in Search, the last query is there again.
    click("home");
    ASSERT_TRUE(
        waitForPage("forum", "location.href.startsWith('tqoffline://home')", "the saved topics"));
    click("search");
    ASSERT_TRUE(waitForPage("forum",
                            "document.querySelector('form.search input[name=q]').value === "
                            "'TIDE tables' && !!document.querySelector('" +
                                lessonHit + "')",
                            "the last query's hits"));
}

} // namespace
} // namespace tolvane::testing
