// A topic and a lesson whose site text carries scripts, event handlers,
// javascript: links, style and policy break-outs, a base address, frames,
// forms and pictures elsewhere: saved, then read with no connection.
#include "build_settings.hpp"
#include "end_to_end_fixture.hpp"

#include <gmock/gmock.h>

#include <set>

namespace tolvane::testing {
namespace {

using namespace std::chrono_literals;

// Every payload of the sample site's hostile topic and items would set this
// attribute if it ran.
const std::string untouched = "document.documentElement.dataset.pwned === undefined";

TEST_F(EndToEnd, HostileSavedContentShowsAsTextAndDoesNothing) {
    // Tries what a member might: the tempting link and the forms. Then nothing
    // may have run, and the pane still shows the page.
    auto expectInert = [&](const char* pane) {
        const Json address = runScript(pane, "location.href");
        runScript(pane, "(() => { document.querySelectorAll('a.js').forEach(a => a.click()); "
                        "document.querySelectorAll('form').forEach(f => f.requestSubmit()); "
                        "return true; })()");
        EXPECT_EQ(runScript(pane, untouched), Json(true)) << "a payload ran in the " << pane;
        EXPECT_EQ(runScript(pane, "location.href"), address);
    };

    signIn();
    ASSERT_NO_FATAL_FAILURE(saveCourse("sorrel"));
    ASSERT_TRUE(topicSaved("104")) << "the hostile topic was not saved";

    // From here on the app asks only the site's hosts for anything.
    ASSERT_NO_FATAL_FAILURE(goOffline());
    siteControl("forget=asked");

    runScript("forum", "location.href = 'tqoffline://topic/104', true");
    ASSERT_TRUE(waitForPage("forum",
                            "document.body.innerText.includes('Buoyage in rough water') && "
                            "document.body.innerText.includes('other traps')",
                            "the hostile topic's text"));
    expectInert("forum");

    click("savedCourses");
    ASSERT_TRUE(waitForPage("saved",
                            "!!document.querySelector('a[href=\"tqoffline://course/sorrel\"]')",
                            "the saved course"));
    runScript("saved",
              "document.querySelector('a[href=\"tqoffline://course/sorrel\"]').click(), true");
    for (const char* item : {"l-303", "e-304"}) {
        SCOPED_TRACE(item);
        const std::string link = std::string("a[href$=\"/item/") + item + "\"]";
        ASSERT_TRUE(waitForPage("saved", "!!document.querySelector('" + link + "')",
                                std::string("the link to ") + item));
        runScript("saved", "document.querySelector('" + link + "').click(), true");
        ASSERT_TRUE(waitForPage("saved",
                                item == std::string("l-303")
                                    ? "document.body.innerText.includes('Yew berries are red')"
                                    : "document.body.innerText.includes('Which berry is safe?')",
                                std::string("the text of ") + item));
        expectInert("saved");
        runScript("saved", "history.back(), true");
    }

    const std::set<std::string> siteHosts = {
        std::string(build::forumHost) + ":443",     std::string(build::learnHost) + ":443",
        std::string(build::siteHost) + ":443",      "https://" + std::string(build::forumHost),
        "https://" + std::string(build::learnHost), "https://" + std::string(build::siteHost)};
    for (const auto& host : askedHosts())
        EXPECT_TRUE(siteHosts.contains(host)) << "the app asked for " << host;
}

} // namespace
} // namespace tolvane::testing
