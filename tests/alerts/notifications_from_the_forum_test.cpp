/*
 * Runs Alerts over a complete forum answer from a shared fixture, first entry by entry through
 * notification(), then as a whole through plan(). The expected texts, paths and ids mirror that
 * fixture, so the two have to change together.
 */
#include "alerts/alerts.hpp"
#include "fixtures/forum_answers.hpp"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

TEST(AlertsOfForumAnswers, NameTheMemberAndNeverShowATranslationKey) {
    const Json answer = testing::answers::notifications();
    struct Expected {
        std::string title, body, path;
        bool chat;
    };
    // Listed in the order of the answer, because the loop below compares by index.
    const Expected expected[] = {
        {"mira_k invited you to a chat channel", "Batch 12 \u2013 Sorrel",
         "/chat/c/batch-12-sorrel/14", true},
        {"devraj mentioned you in chat", "Batch 12 \u2013 Sorrel",
         "/chat/c/batch-12-sorrel/14/90211", true},
        {"coach_lee: new activity", "Week 3 essay \u2013 feedback", "/t/2231/1", false},
        {"Event reminder", "Live class: ALM-PT Q&A", "/t/2240/1", false},
        {"hana.s invited you to an event", "Speaking club \u2013 Thursday", "/t/2241/1", false},
        {"devraj replied to you", "Comments on The Boyfriend\u2019s Introduction to Feminism",
         "/t/1234/12", false},
    };
    const auto& list = answer.at("notifications");
    // Has to stop the test on a mismatch, as a longer list would read past the end of expected.
    ASSERT_EQ(list.size(), std::size(expected));
    for (std::size_t i = 0; i < list.size(); ++i) {
        const auto n = Alerts::notification(list[i]);
        EXPECT_EQ(n.title, expected[i].title) << i;
        EXPECT_EQ(n.body, expected[i].body) << i;
        EXPECT_EQ(n.userInfo, (Json{{"path", expected[i].path}, {"chat", expected[i].chat}})) << i;
    }
}

// Five entries count as new after 5110, one more than is posted singly, so the three newest appear
// in rising order and the summary, carrying the highest id, counts two.
TEST(AlertsOfForumAnswers, APollPostsTheThreeNewestAndSumsUpTheRest) {
    auto plan = Alerts::plan(testing::answers::notifications(), 5110);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->seen, 5124);
    std::vector<std::string> titles;
    for (const auto& n : plan->posts)
        titles.push_back(n.identifier + " " + n.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"tq-5122 coach_lee: new activity",
                                                "tq-5123 devraj mentioned you in chat",
                                                "tq-5124 mira_k invited you to a chat channel",
                                                "tq-more-5124 2 more new notifications"}));
}

} // namespace
} // namespace tolvane
