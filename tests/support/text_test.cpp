/*
 * Checks replaceAll against a table of rows: replaced text is not searched again, so "&amp;amp;"
 * stops at "&amp;", and an empty search string leaves the text as it was.
 */
#include "support/text.hpp"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

TEST(ReplaceAll, ReplacesLeftToRightWithoutRescanning) {
    struct {
        const char *text, *from, *to, *out;
    } cases[] = {
        {"a&amp;b&amp;c", "&amp;", "&", "a&b&c"},
        {"aaa", "a", "aa", "aaaaaa"},
        {"&amp;amp;", "&amp;", "&", "&amp;"},
        {"none", "x", "y", "none"},
        {"text", "", "y", "text"},
        {"", "a", "b", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(replaceAll(c.text, c.from, c.to), c.out) << c.text;
}

} // namespace
} // namespace tolvane
