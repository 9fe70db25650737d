/*
 * Checks which words of a text are marked and which stretch of it a snippet shows. One tokenizer
 * cuts up both text and terms, since they match only if reduced in the same way. The helpers pass
 * its results to marked or snippet, then turn the marks into brackets.
 */
#include "search/page_text.hpp"
#include "search/tokens.hpp"

#include <gtest/gtest.h>

namespace tolvane::search {
namespace {

// Snippets and marks made with the index's own tokenizer; "[" and "]" stand
// for the index's marks here.
class Marks : public ::testing::Test {
protected:
    // Must stay ahead of the tokenizer, which is built from it: members are constructed in the
    // order they are declared.
    sqlite::Database db = sqlite::Database::inMemory();
    Tokenizer tokenizer{db};

    // Each string is one term, and several words in it form a phrase: "high water" does not match
    // "water high".
    TermForms forms(std::initializer_list<std::string_view> terms) {
        TermForms out;
        for (auto term : terms)
            out.push_back(tokenizer.query(term));
        return out;
    }
    static std::string shown(std::string text) {
        for (auto [mark, bracket] : {std::pair{markStart, "["}, std::pair{markEnd, "]"}})
            for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark))
                text.replace(at, mark.size(), bracket);
        return text;
    }
    std::string snip(std::string_view text, std::initializer_list<std::string_view> terms,
                     std::size_t length = 8) {
        return shown(snippet(text, tokenizer.document(text), forms(terms), length));
    }
    std::string mark(std::string_view text, std::initializer_list<std::string_view> terms) {
        return shown(marked(text, tokenizer.document(text), forms(terms)));
    }
};

TEST_F(Marks, TheWordsTheIndexMatchesAreMarked) {
    // Matching goes by stem, so "tides" marks "TIDE", but "tide" leaves "tidal" alone.
    const struct {
        std::string_view text;
        std::initializer_list<std::string_view> terms;
        std::string_view expected;
    } cases[] = {
        {"Tides and the TIDE table", {"tides"}, "[Tides] and the [TIDE] table"},
        {"Meet at the Café, café or CAFE", {"cafe"}, "Meet at the [Café], [café] or [CAFE]"},
        {"high water, then water high", {"high water"}, "[high water], then water high"},
        {"high water and low", {"high water", "low"}, "[high water] and [low]"},
        {"tidal streams", {"tide"}, "tidal streams"},
        {"nothing here", {}, "nothing here"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mark(c.text, c.terms), c.expected) << c.text;
}

TEST_F(Marks, ASnippetIsTheWindowWithTheMostTermsAndSaysWhatIsLeftOut) {
    // Windows are eight words long. In the second case tide is word 8 and the window runs from
    // word 5 to 12, three words ahead of the match. In the fourth, tide is the last of twelve
    // words; starting three ahead would show only four, so the window starts at word 5. With no
    // match, the first eight words are shown.
    const struct {
        std::string_view text;
        std::initializer_list<std::string_view> terms;
        std::string_view expected;
    } cases[] = {
        {"How do I read the tide tables?", {"tide"}, "How do I read the [tide] tables?"},
        {"one two three four five six seven tide eight nine ten eleven twelve thirteen.",
         {"tide"},
         "\u2026five six seven [tide] eight nine ten eleven\u2026"},
        // Both terms in one window beat one term twice.
        {"tide a b c d e f g h i j k l tide m n o p q range tide end",
         {"tide", "range"},
         "\u2026m n o p q [range] [tide] end"},
        // Near the end the window begins earlier so that it stays full.
        {"a b c d e f g h i j k tide.", {"tide"}, "\u2026e f g h i j k [tide]."},
        {"no match in this rather long text of many words here",
         {"tide"},
         "no match in this rather long text of\u2026"},
        {"", {"tide"}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(snip(c.text, c.terms), c.expected) << c.text;
}

} // namespace
} // namespace tolvane::search
