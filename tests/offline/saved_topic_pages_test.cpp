/*
 * Checks topic pages built from what the saver really stores, not from hand-written JSON. The
 * forum's canned answers go through transport, Forum and Saver into the fixture's store, and
 * `pages` then reads them from there.
 */
#include "core/config.hpp"
#include "fakes/fake_cookie_source.hpp"
#include "fakes/recording_transport.hpp"
#include "fixtures/forum_answers.hpp"
#include "forum/run_task.hpp"
#include "forum/saver.hpp"
#include "offline_fixture.hpp"

namespace tolvane::testing {
namespace {

using namespace answers;

// Topics as the saver keeps them from the forum's answers, read offline.
class SavedForumTopics : public OfflineFixture {
protected:
    // The answers have to be served before saveLatest asks for them. Each test therefore starts
    // with both topics already saved.
    SavedForumTopics() {
        serveForum(transport);
        EXPECT_EQ(result(clock, saver.saveLatest()), 2);
    }

    // Members are built in the order of declaration, and each later one holds on to earlier ones:
    // forum needs transport and cookies, and saver needs forum. Keep this order.
    RecordingTransport transport{clock};
    FakeCookieSource cookies;
    Forum forum{transport, cookies};
    Saver saver{forum, store, clock};
};

TEST_F(SavedForumTopics, ALongTopicSavedInPartSaysSoAtItsEnd) {
    const std::string body = bodyOf(pages.topicPage(longTopicId));
    std::size_t shown = 0;
    // The closing quote and the space in the marker limit the count to elements whose class is
    // exactly "post".
    for (auto at = body.find("<div class=\"post\" "); at != std::string::npos;
         at = body.find("<div class=\"post\" ", at + 1))
        ++shown;
    EXPECT_EQ(shown, 200u);
    EXPECT_TRUE(body.ends_with("<p class=\"note\">This saved copy holds the first 200 of 446 "
                               "posts. <a href=\"" +
                               Config::forum() + "/t/1234\">Open on the forum</a></p>"))
        << body.substr(body.size() - 300);
}

TEST_F(SavedForumTopics, ACompleteTopicHasNoSuchNote) {
    const std::string body = bodyOf(pages.topicPage(sandboxTopicId));
    EXPECT_EQ(body.find("This saved copy holds"), std::string::npos);
    EXPECT_TRUE(body.ends_with("</div></div>"));
}

TEST_F(SavedForumTopics, TitlesShowTheirCharactersNotTheirEntities) {
    const std::string doc = pages.topicPage(longTopicId);
    // Entities must be decoded before the title is escaped for the page. Otherwise the "&" of
    // "&ndash;" would be escaped itself, and readers would see the entity's name in place of the
    // dash.
    EXPECT_EQ(titleOf(doc), "Comments on The Boyfriend\u2019s Introduction to Feminism");
    EXPECT_NE(
        bodyOf(doc).find("<h1>Comments on The Boyfriend\u2019s Introduction to Feminism</h1>"),
        std::string::npos);
    EXPECT_EQ(titleOf(pages.topicPage(sandboxTopicId)), "SANDBOX \u2013 it is reset");
    // The list puts the forum's HTML title in as it is.
    EXPECT_NE(pages.homePage().find("<b>SANDBOX &ndash; it is reset</b>"), std::string::npos);
}

} // namespace
} // namespace tolvane::testing
