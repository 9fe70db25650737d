/*
 * Checks the Regex wrapper: compile gives nothing for a bad pattern, allMatches gives the groups
 * of each match, and contains answers yes or no.
 */
#include "offline/regex.hpp"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

// A failed search and a search without matches both give an empty list here, so tests for failure
// call allMatches directly.
std::vector<std::string> wholeMatches(const Regex& regex, std::string_view subject) {
    std::vector<std::string> out;
    if (auto matches = regex.allMatches(subject)) {
        for (const auto& groups : *matches)
            out.emplace_back(groups[0]);
    }
    return out;
}

TEST(Regex, FindsEveryMatchLeftToRightAndMovesPastEmptyOnes) {
    auto xs = Regex::compile("x*");
    ASSERT_TRUE(xs);
    // Empty before "a", "xx", empty before "b", and empty at the end.
    EXPECT_EQ(wholeMatches(*xs, "axxb"), (std::vector<std::string>{"", "xx", "", ""}));
    auto word = Regex::compile("(\\w)(\\d)?");
    ASSERT_TRUE(word);
    auto matches = word->allMatches("a1b");
    ASSERT_TRUE(matches);
    ASSERT_EQ(matches->size(), 2u);
    EXPECT_EQ((*matches)[1][1], "b");
    EXPECT_EQ((*matches)[1][2], ""); // did not take part
}

TEST(Regex, UnicodeModeStepsOverWholeCharactersAndRefusesBadUtf8) {
    auto any = Regex::compile("(?=.)", Regex::unicode);
    ASSERT_TRUE(any);
    // The lookahead matches without taking any text, so the search itself must step on: three
    // characters, though they fill 2 + 3 + 1 = 6 bytes.
    EXPECT_EQ(wholeMatches(*any, "é€x").size(), 3u);
    EXPECT_FALSE(any->contains("a\xff"));
    EXPECT_FALSE(any->allMatches("a\xff"));
    auto space = Regex::compile("\\s", Regex::unicode);
    EXPECT_TRUE(space->contains("a\u00a0b")); // a no-break space is white space
}

TEST(Regex, PatternThatDoesNotCompileGivesNothing) {
    EXPECT_FALSE(Regex::compile("(unclosed"));
    EXPECT_FALSE(Regex::compile("[z-a]"));
}

} // namespace
} // namespace tolvane
