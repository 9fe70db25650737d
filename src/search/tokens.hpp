#pragma once
#include "search/sqlite.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::search {

// One token of a text as the index reads it: its form in the index (folded,
// without diacritics, stemmed) and where it stands in the text.
struct Token {
    std::string form;
    std::size_t start = 0, end = 0;
};

// The index's own tokenizer ("porter" over "unicode61 remove_diacritics 2"),
// taken from the connection's full-text module, so that words are found and
// marked in a text exactly as the index matched them.
class Tokenizer {
public:
    // Throws sqlite::Error when the connection has no such tokenizer.
    explicit Tokenizer(sqlite::Database& db);
    ~Tokenizer();
    Tokenizer(const Tokenizer&) = delete;
    Tokenizer& operator=(const Tokenizer&) = delete;

    std::vector<Token> document(std::string_view text) const;
    // A query's text: the forms only.
    std::vector<std::string> query(std::string_view text) const;

private:
    std::vector<Token> tokens(std::string_view text, int flags) const;
    fts5_tokenizer methods_{};
    Fts5Tokenizer* tokenizer_ = nullptr;
};

// The terms of a query as token forms; a term of more than one form is a
// phrase, whose forms must follow one another.
using TermForms = std::vector<std::vector<std::string>>;

// The text with every match of a term between markStart and markEnd.
std::string marked(std::string_view text, const std::vector<Token>& tokens, const TermForms& terms);
// About `length` tokens of the text around its best matches, marked as above,
// with "…" where text is left out: the window that holds the most different
// terms, then the most matches, the earliest of equals. Without a match, the
// text's beginning.
std::string snippet(std::string_view text, const std::vector<Token>& tokens, const TermForms& terms,
                    std::size_t length);

} // namespace tolvane::search
