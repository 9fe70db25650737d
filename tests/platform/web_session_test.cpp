/*
 * Drives a real WebSession and checks what the page, the web context or the disk shows afterwards.
 * For offline pages the fixture gives the session a callback from address to response; views made
 * on that session load tqoffline addresses, and scripts run in the loaded page read back what it
 * became. Callbacks that return nothing or throw cover two ways a page can fail. The spelling and
 * folder checks need a session but no view.
 */
#include "fakes/temp_folder.hpp"
#include "gui_support.hpp"
#include "offline/offline_fixture.hpp"
#include "platform/linux/web_session.hpp"
#include "support/task.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace tolvane {
namespace {

using testing::loadAndWait;
using testing::runScript;

// A 1×1 PNG.
constexpr const char* pixel =
    "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk"
    "+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

class OfflineSchemeTest : public testing::OfflineFixture {
protected:
    OfflineSchemeTest() { testing::startGtk(); }

    glib::Object<WebKitWebView> makeView() {
        // Context and network session can be set only while the view is constructed, so they go in
        // as properties here. The new widget's reference is floating; ref_sink turns it into one
        // the returned handle owns.
        auto* view = g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", session.context(),
                                  "network-session", session.network(), nullptr);
        return glib::Object<WebKitWebView>(WEBKIT_WEB_VIEW(g_object_ref_sink(view)));
    }

    // The callback reads pages from the base fixture, which is built before this member and
    // destroyed after it.
    WebSession session{std::nullopt, [this](std::string_view a) { return pages.respond(a); }};
};

TEST_F(OfflineSchemeTest, SavedTopicShowsStylesAndPicturesButRunsNoInlineScript) {
    // This HTML is pasted into a JSON string below, so each quote needs a backslash that survives
    // C++: \\\" here is \" in the JSON and a plain quote in the page.
    const std::string cooked = std::string("<p id=\\\"styled\\\">Hello</p>"
                                           "<style>#styled{color:rgb(1, 2, 3)}</style>"
                                           "<script>window.ran = 1; document.title = 'ran'</script>"
                                           "<img id=\\\"pic\\\" src=\\\"") +
                               pixel + "\\\">";
    saveTopic(7, "Scripted", 1, std::nullopt,
              R"({"post_stream":{"posts":[{"username":"ann","cooked":")" + cooked + R"("}]}})");
    auto view = makeView();
    ASSERT_TRUE(loadAndWait(view.get(), "tqoffline://topic/7"));

    // runScript still works in this page, so "undefined" means the inline script itself was
    // stopped, while the inline style beside it must apply.
    EXPECT_EQ(runScript(view.get(), "return typeof window.ran"), "undefined");
    EXPECT_EQ(
        runScript(view.get(), "return getComputedStyle(document.getElementById('styled')).color"),
        "rgb(1, 2, 3)");
    EXPECT_EQ(runScript(view.get(), "return getComputedStyle(document.body).marginTop"), "0px");
    // The picture may still be decoding when the load ends. Waiting for onload or onerror ends
    // either way, and a picture that failed would give a width of 0.
    EXPECT_EQ(runScript(view.get(), R"(
        const pic = document.getElementById('pic');
        if (!pic.complete) await new Promise(r => { pic.onload = r; pic.onerror = r; });
        return pic.naturalWidth)"),
              "1");
}

TEST_F(OfflineSchemeTest, AnAddressThatIsNoPageFailsTheLoadInsteadOfHanging) {
    WebSession failing{std::nullopt, [](std::string_view) { return std::nullopt; }};
    auto* raw = g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", failing.context(),
                             "network-session", failing.network(), nullptr);
    glib::Object<WebKitWebView> view(WEBKIT_WEB_VIEW(g_object_ref_sink(raw)));
    EXPECT_FALSE(loadAndWait(view.get(), "tqoffline://home"));
}

TEST_F(OfflineSchemeTest, APageThatCannotBeBuiltGetsAnErrorPageAndTheNextOneStillLoads) {
    WebSession fragile{std::nullopt, [this](std::string_view address) {
                           if (address.find("broken") != std::string_view::npos)
                               throw std::runtime_error("the store went away");
                           return std::optional(pages.respond(address));
                       }};
    auto* raw = g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", fragile.context(),
                             "network-session", fragile.network(), nullptr);
    glib::Object<WebKitWebView> view(WEBKIT_WEB_VIEW(g_object_ref_sink(raw)));
    ASSERT_TRUE(loadAndWait(view.get(), "tqoffline://topic/broken"));
    EXPECT_EQ(runScript(view.get(), "return document.title"), "Page not available");
    // The same view and session go on, so the throw must not leave the session unable to answer.
    ASSERT_TRUE(loadAndWait(view.get(), "tqoffline://home"));
    EXPECT_NE(runScript(view.get(), "return document.title"), "Page not available");
}

// Spelling is its own step (its dictionaries take long to load): off until
// asked, then on in the desktop's languages, without the C locale or
// encodings, which name no dictionary.
TEST(WebSpellingTest, IsOnInTheDesktopsLanguagesOnceAsked) {
    testing::startGtk();
    const std::string before = g_getenv("LANGUAGE") ? g_getenv("LANGUAGE") : "";
    g_setenv("LANGUAGE", "en_US.UTF-8:en_US:C", TRUE);
    WebSession session{std::nullopt, {}};
    EXPECT_FALSE(webkit_web_context_get_spell_checking_enabled(session.context()));
    session.checkSpelling();
    EXPECT_TRUE(webkit_web_context_get_spell_checking_enabled(session.context()));
    std::vector<std::string> languages;
    if (const char* const* names =
            webkit_web_context_get_spell_checking_languages(session.context()))
        for (; *names; ++names)
            languages.emplace_back(*names);
    for (const auto& language : languages) {
        EXPECT_NE(language, "C");
        EXPECT_EQ(language.find('.'), std::string::npos) << language;
    }
    // The environment is shared by the whole test process. Unset and empty were both saved as an
    // empty string, and both end as unset.
    if (before.empty())
        g_unsetenv("LANGUAGE");
    else
        g_setenv("LANGUAGE", before.c_str(), TRUE);
}

TEST(WebFoldersTest, AreMadePrivateBeforeTheSessionWritesIntoThem) {
    testing::startGtk();
    namespace fs = std::filesystem;
    testing::TempFolder root;
    const WebFolders folders{(root.path / "data" / "Tolvane").string(),
                             (root.path / "cache" / "Tolvane").string()};
    // As a run under the usual umask left it.
    fs::create_directories(folders.data);
    // Set outright to 0755, so the umask of this run does not matter. The cache folder is not made
    // at all, so both starting points are covered.
    fs::permissions(folders.data, fs::perms::owner_all | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read |
                                      fs::perms::others_exec);
    WebSession session{folders, {}};
    for (const auto& folder : {folders.data, folders.cache}) {
        std::error_code error;
        // A folder that was never made fails the check instead of throwing, since this overload
        // reports through error.
        EXPECT_EQ(fs::status(folder, error).permissions(), fs::perms::owner_all) << folder;
    }
}

} // namespace
} // namespace tolvane
