// Frames a forum page inserts can neither sign out nor run course commands.
#include "build_settings.hpp"
#include "end_to_end_fixture.hpp"

#include <gmock/gmock.h>

namespace tolvane::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A forum page (or anything it embeds) clicks the site's logout link inside a
// same-origin frame by script, long after any click of the member's.
TEST_F(EndToEnd, AFramesScriptedClickOnLogoutSignsNobodyOut) {
    signIn();
    const std::string logout = "https://" + std::string(build::siteHost) + "/logout";
    runInForumUntil(
        "const f = document.createElement('iframe');"
        "document.body.appendChild(f);"
        "const a = f.contentDocument.createElement('a');"
        "a.href = '" +
            logout +
            "'; a.textContent = 'Log out';"
            "f.contentDocument.body.appendChild(a);"
            "setTimeout(() => { a.click();"
            "  setTimeout(() => { document.title = 'frame test done'; }, 1500); }, 2500);"
            "return true;",
        "frame test done");
    EXPECT_EQ(watch_->state().value("accountLine", ""), demoMember);
    EXPECT_EQ(watch_->state().value("question", ""), "");
    EXPECT_TRUE(tokenStored(true));
    expectForumPageSignedIn();
}

// A forum page inserts frames with the saved-courses pages' command addresses.
TEST_F(EndToEnd, AFrameOfTheCourseCommandsAsksNothingAndDoesNothing) {
    signIn();
    runInForumUntil("for (const command of ['remove/c1', 'update/alm-pt', 'refresh/all']) {"
                    "  const f = document.createElement('iframe');"
                    "  f.src = 'tqoffline://do/' + command;"
                    "  document.body.appendChild(f); }"
                    "setTimeout(() => { document.title = 'command frames done'; }, 1500);"
                    "return true;",
                    "command frames done");
    EXPECT_EQ(watch_->state().value("question", ""), "");
    EXPECT_EQ(watch_->state()["alerts"], Json::array());
    EXPECT_TRUE(storedFiles("c-").empty()) << "a course was saved";
}

} // namespace
} // namespace tolvane::testing
