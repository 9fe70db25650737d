#include "search/query.hpp"

#include <gtest/gtest.h>

namespace tolvane::search {
namespace {

// What the member types, and the expression the engine is given: each term a
// quoted string of word characters only, so no text reaches the engine as
// its own syntax.
TEST(SearchQuery, MemberTextBecomesQuotedWordsAndPhrases) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"tide tables", R"("tide" "tables")"},
        {"  Tide\tTABLES\n", R"("Tide" "TABLES")"},
        {R"("tide tables" port)", R"("tide tables" "port")"},
        {"\u201Ctide tables\u201D port", R"("tide tables" "port")"},
        {"\u201Etide tables\u201C", R"("tide tables")"},
        {R"("tide" "" "tables")", R"("tide" "tables")"},
        {R"("a b" "c d")", R"("a b" "c d")"},
        // Quotes that do not pair up: plain words, the quotes as spaces.
        {R"("tide tables)", R"("tide" "tables")"},
        {R"(tide "tables" "port)", R"("tide" "tables" "port")"},
        // The engine's operators and marks are words or nothing.
        {"tide OR port", R"("tide" "OR" "port")"},
        {"NEAR(tide port, 2)", R"("NEAR" "tide" "port" "2")"},
        {"tide* ^port -sand +rock", R"("tide" "port" "sand" "rock")"},
        {"title:tide {body}:port", R"("title" "tide" "body" "port")"},
        {"tide AND (port", R"("tide" "AND" "port")"},
        // Words split where the tokenizer splits them.
        {"can't pre-war e.g.", R"("can" "t" "pre" "war" "e" "g")"},
        {"Crème brûlée", "\"Crème\" \"brûlée\""},
        {"tide\U0001F30Atables", R"("tide" "tables")"},
        {"\u6F6E\u6C50", "\"\u6F6E\u6C50\""},
        {"x\xFFy\xC3", R"("x" "y")"},
        // Nothing to look for.
        {"", ""},
        {"   ", ""},
        {"!!! ... ??? \"\" ''", ""},
        {"\xFF\xFE", ""},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(matchExpression(parseQuery(text)), expected) << text;
}

TEST(SearchQuery, NoMoreThanTheMostWordsAreKept) {
    std::string text;
    for (int i = 0; i < 40; ++i)
        text += "w" + std::to_string(i) + " ";
    const auto terms = parseQuery(text);
    ASSERT_EQ(terms.size(), maxWords);
    EXPECT_EQ(terms.back().words, std::vector<std::string>{"w31"});

    const auto phrase = parseQuery("\"" + text + "\"");
    ASSERT_EQ(phrase.size(), 1u);
    EXPECT_EQ(phrase.front().words.size(), maxWords);
}

TEST(SearchQuery, PlainWordsBreakPhrasesApart) {
    EXPECT_EQ(matchExpression(plainWords(parseQuery(R"("tide tables" port)"))),
              R"("tide" "tables" "port")");
}

} // namespace
} // namespace tolvane::search
