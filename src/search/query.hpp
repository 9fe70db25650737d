#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::search {

// One thing a member looks for: a word, or the words of a quoted phrase in
// their order.
struct Term {
    std::vector<std::string> words;
    bool operator==(const Term&) const = default;
};

// The member's text read as terms. Words are runs of letters, digits and
// private-use characters, split where the full-text tokenizer splits them;
// everything else separates words and is never passed on. Text between two
// double quotes ("", “”, „“) is a phrase; when the quotes do not pair up,
// every quote is read as a space and the whole text as plain words. No
// operator of the engine is recognised: "OR", "NEAR", "*", "^" and "col:" are
// words or nothing. At most `maxWords` words are kept.
std::vector<Term> parseQuery(std::string_view text);
inline constexpr std::size_t maxWords = 32;

// The terms in the engine's query language: each term one quoted string, all
// of them required. Only word characters are ever quoted, so no member text
// can make an expression the engine cannot read.
std::string matchExpression(const std::vector<Term>& terms);

// The same terms with every phrase broken into its words.
std::vector<Term> plainWords(const std::vector<Term>& terms);

} // namespace tolvane::search
