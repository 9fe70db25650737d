/*
 * Runs the saver and the forum client against the answers that serveForum scripts on the fake
 * transport. One test makes a whole pass over the latest topics and checks the index entries, the
 * stored JSON and the number of requests; the other reads the current user. Both drive their task
 * to its end on the test loop through testing::result.
 */
#include "fixtures/forum_answers.hpp"
#include "forum/run_task.hpp"
#include "saver_world.hpp"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

using namespace testing::answers;

class ForumAnswers : public ::testing::Test, protected testing::SaverWorld {
protected:
    ForumAnswers() { serveForum(transport); }
};

TEST_F(ForumAnswers, APassSavesTheLatestTopicsTheLongOneInPart) {
    EXPECT_EQ(testing::result(loop, saver.saveLatest()), 2);

    auto topic = store.entry(longTopicId);
    ASSERT_TRUE(topic);
    EXPECT_EQ(topic->title, "Comments on The Boyfriend&rsquo;s Introduction to Feminism");
    EXPECT_EQ(topic->posts, 200);
    EXPECT_EQ(topic->group, "Reading Room");
    auto saved = store.topic(longTopicId);
    ASSERT_TRUE(saved);
    // The 200 posts are the first answer's 20 plus nine batches of 20; the stream, checked below,
    // still lists the whole topic.
    const auto& posts = saved->at("post_stream").at("posts");
    ASSERT_EQ(posts.size(), 200u);
    EXPECT_EQ(posts.front().at("id"), firstPostId);
    EXPECT_EQ(posts.back().at("id"), firstPostId + 199);
    EXPECT_EQ(saved->at("post_stream").at("stream").size(), std::size_t(longTopicPosts));
    EXPECT_EQ(saved->at("posts_count"), longTopicPosts) << "the forum's own members are kept";

    auto sandbox = store.entry(sandboxTopicId);
    ASSERT_TRUE(sandbox);
    EXPECT_EQ(sandbox->title, "SANDBOX &ndash; it is reset");
    EXPECT_EQ(sandbox->posts, 3);
    EXPECT_EQ(sandbox->group, "Sandbox");

    // The list, the categories, the long topic and its nine batches, the sandbox.
    EXPECT_EQ(transport.sent.size(), 13u);
}

TEST_F(ForumAnswers, TheMemberIsReadFromTheSessionAnswer) {
    auto user = testing::result(loop, forum.currentUser());
    EXPECT_EQ(user, (Forum::User{"ruth_a", "Ruth A.", 5}));
}

} // namespace
} // namespace tolvane
