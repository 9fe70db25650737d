#include "search/topic_text.hpp"

#include <gtest/gtest.h>

namespace tolvane::search {
namespace {

using Posts = std::vector<SavedPost>;

// The posts the index reads from a saved topic: those the topic page shows,
// numbered as it numbers them.
TEST(SavedPosts, ReadAsTheTopicPageReadsThem) {
    const std::pair<std::string_view, std::optional<Posts>> cases[] = {
        {R"({"id":1,"post_stream":{"posts":[
            {"name":"Ada","username":"ada","post_number":3,"cooked":"<p>a</p>","other":[1,{"x":2}]},
            {"username":"bob","cooked":"b"}]},"title":"T"})",
         Posts{{3, "Ada", "ada", "<p>a</p>"}, {2, "", "bob", "b"}}},
        {"\xEF\xBB\xBF{\"post_stream\":{\"posts\":[{\"cooked\":\"x\"}]}}", Posts{{1, "", "", "x"}}},
        // Numbers as the app's readers take them.
        {R"({"post_stream":{"posts":[{"post_number":4.0},{"post_number":"9"},{"post_number":2.5},
            {"post_number":18446744073709551615},{"post_number":-7}]}})",
         Posts{
             {4, "", "", ""}, {2, "", "", ""}, {3, "", "", ""}, {4, "", "", ""}, {-7, "", "", ""}}},
        // Texts of another kind read as empty; a repeated key replaces the earlier value.
        {R"({"post_stream":{"posts":[{"name":5,"username":null,"cooked":{"a":"b"}},
            {"cooked":"first","cooked":"second","name":"x","name":[]}]}})",
         Posts{{1, "", "", ""}, {2, "", "", "second"}}},
        {R"({"post_stream":{"posts":[{"cooked":"old"}]},"post_stream":{"posts":[{"cooked":"new"}]}})",
         Posts{{1, "", "", "new"}}},
        {R"({"post_stream":{"posts":[{"cooked":"old"}],"posts":"none"}})", Posts{}},
        // No posts at all unless every element is an object.
        {R"({"post_stream":{"posts":[{"cooked":"a"},1]}})", Posts{}},
        {R"({"post_stream":{"posts":[]}})", Posts{}},
        {R"({"post_stream":{"posts":{"0":{"cooked":"a"}}}})", Posts{}},
        {R"({"post_stream":[{"posts":[{"cooked":"a"}]}]})", Posts{}},
        {R"({"posts":[{"cooked":"a"}]})", Posts{}},
        {R"({"a":{"post_stream":{"posts":[{"cooked":"deeper"}]}}})", Posts{}},
        // Not a JSON object.
        {R"([{"post_stream":{"posts":[]}}])", std::nullopt},
        {R"({"post_stream":)", std::nullopt},
        {"{\"post_stream\":{\"posts\":[{\"cooked\":\"\xFF\"}]}}", std::nullopt},
        {"", std::nullopt},
        // A number too large for any reader makes the text unreadable, as in
        // the app's own parser; one too small reads as zero.
        {R"({"post_stream":{"posts":[{"post_number":1e999}]}})", std::nullopt},
        {R"({"post_stream":{"posts":[{"post_number":1e-999}]}})", Posts{{0, "", "", ""}}},
    };
    for (const auto& [json, expected] : cases)
        EXPECT_EQ(savedPosts(json), expected) << json;
}

TEST(SavedPosts, NestingTooDeepIsRefused) {
    const std::string deep = std::string(600, '[') + std::string(600, ']');
    EXPECT_EQ(savedPosts("{\"x\":" + deep + "}"), std::nullopt);
    const std::string fine = std::string(100, '[') + std::string(100, ']');
    EXPECT_EQ(savedPosts("{\"x\":" + fine + "}"), Posts{});
}

} // namespace
} // namespace tolvane::search
