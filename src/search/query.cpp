/*
 * Reads a member's text as search terms and writes them as a full-text expression. pieces() cuts
 * the text into views, parseQuery() groups the words into terms by their quotes, and
 * matchExpression() quotes each term again: big "red fox" gives the terms {big} and {red, fox},
 * then "big" "red fox". plainWords() gives the looser form with the phrases split up.
 */
#include "search/query.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace tolvane::search {

namespace {

// The characters the tokenizer ("unicode61") keeps in words: letters, numbers
// and private-use characters.
bool isWordCharacter(UChar32 c) {
    switch (u_charType(c)) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
    case U_PRIVATE_USE_CHAR:
        return true;
    default:
        return false;
    }
}

bool isQuote(UChar32 c) {
    return c == 0x22 || c == 0x201C || c == 0x201D || c == 0x201E;
}

// The view points into the text given to pieces(), which must outlive it.
struct Piece {
    enum class Kind { word, quote, space };
    Kind kind;
    std::string_view text;
};

// The text as words, quotes and runs of anything else. Bytes that are not
// UTF-8 separate words.
std::vector<Piece> pieces(std::string_view text) {
    std::vector<Piece> out;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = std::int32_t(std::min<std::size_t>(text.size(), INT32_MAX));
    std::int32_t at = 0;
    while (at < length) {
        const std::int32_t start = at;
        UChar32 c = 0;
        // Moves `at` past the character read, or past ill-formed bytes with `c` negative, so each
        // turn makes progress.
        U8_NEXT(bytes, at, length, c);
        const auto kind = c < 0                ? Piece::Kind::space
                          : isQuote(c)         ? Piece::Kind::quote
                          : isWordCharacter(c) ? Piece::Kind::word
                                               : Piece::Kind::space;
        const auto piece = text.substr(std::size_t(start), std::size_t(at - start));
        // A word grows by widening its view over the next character's bytes. Quotes are never
        // merged, since parseQuery() counts them; a run of separators keeps only its first piece.
        if (kind == Piece::Kind::word && !out.empty() && out.back().kind == Piece::Kind::word &&
            out.back().text.data() + out.back().text.size() == piece.data())
            out.back().text =
                std::string_view(out.back().text.data(), out.back().text.size() + piece.size());
        else if (kind != Piece::Kind::space)
            out.push_back({kind, piece});
        else if (out.empty() || out.back().kind != Piece::Kind::space)
            out.push_back({kind, piece});
    }
    return out;
}

} // namespace

std::vector<Term> parseQuery(std::string_view text) {
    const auto all = pieces(text);
    std::size_t quotes = 0;
    for (const auto& piece : all)
        quotes += piece.kind == Piece::Kind::quote;
    const bool phrases = quotes % 2 == 0;

    std::vector<Term> terms;
    std::size_t words = 0;
    bool inPhrase = false;
    Term phrase;
    for (const auto& piece : all) {
        // With an even count the last quote closes its phrase, so no phrase is left open after the
        // loop. An empty pair of quotes gives no term.
        if (piece.kind == Piece::Kind::quote && phrases) {
            if (inPhrase && !phrase.words.empty())
                terms.push_back(std::move(phrase));
            phrase = Term{};
            inPhrase = !inPhrase;
            continue;
        }
        // The limit counts words across all terms. Quotes are still handled once it is reached, so
        // a phrase cut short by it is kept with the words it has.
        if (piece.kind != Piece::Kind::word || words == maxWords)
            continue;
        ++words;
        if (inPhrase)
            phrase.words.emplace_back(piece.text);
        else
            terms.push_back(Term{{std::string(piece.text)}});
    }
    return terms;
}

std::string matchExpression(const std::vector<Term>& terms) {
    std::string out;
    for (const auto& term : terms) {
        if (term.words.empty())
            continue;
        if (!out.empty())
            out += ' ';
        // Nothing is escaped here: the words must hold no quote, as those from parseQuery() do
        // not.
        out += '"';
        for (std::size_t i = 0; i < term.words.size(); ++i) {
            if (i)
                out += ' ';
            out += term.words[i];
        }
        out += '"';
    }
    return out;
}

std::vector<Term> plainWords(const std::vector<Term>& terms) {
    std::vector<Term> out;
    for (const auto& term : terms)
        for (const auto& word : term.words)
            out.push_back(Term{{word}});
    return out;
}

} // namespace tolvane::search
