/*
 * Splits text into stemmed tokens with SQLite's FTS5 tokenizer, and uses them to mark matched
 * words or to cut a snippet around them. Tokenizer obtains its functions through a database
 * connection, and its tokens carry byte ranges into the text they came from. marked and snippet
 * both reduce tokens and terms to hits that do not overlap, then copy the text with marks put in.
 * The tokens given to them must come from that same text, since the ranges index into it.
 */
#include "search/tokens.hpp"

#include "search/page_text.hpp"

#include <algorithm>
#include <limits>

namespace tolvane::search {

namespace {

struct Collect {
    std::vector<Token>* tokens;
    std::string_view text;
};

// The tokenizer calls this for one token at a time, and SQLITE_OK tells it to go on. The form is
// copied because it is valid only during the call; it may differ in length from its source, as
// "running" gives "run" with a range of 7 bytes.
int collect(void* context, int flags, const char* token, int size, int start, int end) {
    auto& into = *static_cast<Collect*>(context);
    // A synonym of the token before it (colocated) adds no place of its own.
    if (flags & FTS5_TOKEN_COLOCATED)
        return SQLITE_OK;
    if (start < 0 || end < start || std::size_t(end) > into.text.size())
        return SQLITE_OK;
    into.tokens->push_back(
        Token{std::string(token, std::size_t(size)), std::size_t(start), std::size_t(end)});
    return SQLITE_OK;
}

// A match of term `term` over tokens [first, last).
struct Hit {
    std::size_t first, last, term;
};

// A term's forms must equal consecutive tokens exactly, so two forms matching from token 4 give
// the hit [4, 6). Terms should thus be made by the same tokenizer.
std::vector<Hit> hits(const std::vector<Token>& tokens, const TermForms& terms) {
    std::vector<Hit> out;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        for (std::size_t t = 0; t < terms.size(); ++t) {
            const auto& forms = terms[t];
            // A term without forms would match everywhere as an empty range, while appendMarked
            // needs a last token in each hit.
            if (forms.empty() || i + forms.size() > tokens.size())
                continue;
            bool match = true;
            for (std::size_t k = 0; k < forms.size() && match; ++k)
                match = tokens[i + k].form == forms[k];
            if (match)
                out.push_back(Hit{i, i + forms.size(), t});
        }
    }
    // Longest first where two start together; then overlapping ones dropped.
    std::sort(out.begin(), out.end(), [](const Hit& a, const Hit& b) {
        return a.first != b.first ? a.first < b.first : a.last > b.last;
    });
    // From [2, 4), [2, 3), [3, 5) and [4, 5) this keeps [2, 4) and [4, 5): hits that merely touch
    // both stay.
    std::vector<Hit> kept;
    for (const auto& hit : out)
        if (kept.empty() || hit.first >= kept.back().last)
            kept.push_back(hit);
    return kept;
}

// The text from byte `from` to `to`, with the hits among tokens marked.
void appendMarked(std::string& out, std::string_view text, const std::vector<Token>& tokens,
                  const std::vector<Hit>& marks, std::size_t from, std::size_t to) {
    std::size_t at = from;
    for (const auto& hit : marks) {
        // A hit reaching outside the bytes still to be copied gets no marks. Without the first
        // test, start - at would wrap around.
        const auto start = tokens[hit.first].start, end = tokens[hit.last - 1].end;
        if (start < at || end > to)
            continue;
        out.append(text.substr(at, start - at));
        out += markStart;
        out.append(text.substr(start, end - start));
        out += markEnd;
        at = end;
    }
    out.append(text.substr(at, to - at));
}

} // namespace

Tokenizer::Tokenizer(sqlite::Database& db) {
    fts5_api* api = nullptr;
    // The fts5 function writes the module's interface through the bound pointer while the step
    // runs.
    auto statement = db.prepare("SELECT fts5(?1)");
    statement.bindPointer(1, &api, "fts5_api_ptr");
    statement.step();
    statement.reset();
    if (!api || api->iVersion < 2)
        throw sqlite::Error("no full-text module");
    void* context = nullptr;
    if (api->xFindTokenizer(api, "porter", &context, &methods_) != SQLITE_OK)
        throw sqlite::Error("no porter tokenizer");
    // porter hands these arguments to unicode61, which splits and folds the words before porter
    // stems them. The forms agree with a table's matches only if it is tokenized the same way.
    const char* arguments[] = {"unicode61", "remove_diacritics", "2"};
    if (methods_.xCreate(context, arguments, 3, &tokenizer_) != SQLITE_OK)
        throw sqlite::Error("the porter tokenizer could not be made");
}

Tokenizer::~Tokenizer() {
    if (tokenizer_)
        methods_.xDelete(tokenizer_);
}

std::vector<Token> Tokenizer::tokens(std::string_view text, int flags) const {
    std::vector<Token> out;
    if (text.empty() || text.size() > std::size_t(std::numeric_limits<int>::max()))
        return out;
    Collect into{&out, text};
    methods_.xTokenize(tokenizer_, &into, flags, text.data(), int(text.size()), collect);
    return out;
}

std::vector<Token> Tokenizer::document(std::string_view text) const {
    return tokens(text, FTS5_TOKENIZE_DOCUMENT);
}

// Text without any word characters gives an empty list, which hits skips as a term.
std::vector<std::string> Tokenizer::query(std::string_view text) const {
    std::vector<std::string> forms;
    for (auto& token : tokens(text, FTS5_TOKENIZE_QUERY))
        forms.push_back(std::move(token.form));
    return forms;
}

std::string marked(std::string_view text, const std::vector<Token>& tokens,
                   const TermForms& terms) {
    std::string out;
    out.reserve(text.size() + 16);
    appendMarked(out, text, tokens, hits(tokens, terms), 0, text.size());
    return out;
}

// The length counts tokens, not bytes.
std::string snippet(std::string_view text, const std::vector<Token>& tokens, const TermForms& terms,
                    std::size_t length) {
    if (tokens.empty() || length == 0)
        return {};
    const auto found = hits(tokens, terms);
    // Windows that begin a little before a hit; the first one without hits.
    constexpr std::size_t lead = 3;
    std::size_t best = 0, bestTerms = 0, bestHits = 0;
    for (std::size_t h = 0; h < found.size() && h < 256; ++h) {
        // A hit at token 10 starts its window at 7; one at token 2 starts it at 0, where
        // subtracting would wrap.
        const std::size_t start = found[h].first > lead ? found[h].first - lead : 0;
        std::vector<bool> seen(terms.size(), false);
        std::size_t distinct = 0, count = 0;
        // Hits are in order and apart, so the first one past the window ends the count.
        for (std::size_t k = h; k < found.size() && found[k].last <= start + length; ++k) {
            ++count;
            if (!seen[found[k].term]) {
                seen[found[k].term] = true;
                ++distinct;
            }
        }
        // Two different terms once each beat one term five times; the count only breaks ties, and
        // a full tie keeps the earlier window.
        if (distinct > bestTerms || (distinct == bestTerms && count > bestHits)) {
            best = start;
            bestTerms = distinct;
            bestHits = count;
        }
    }
    // A window that would run past the end begins earlier, to stay full.
    if (best + length > tokens.size())
        best = tokens.size() > length ? tokens.size() - length : 0;
    // With 50 tokens and a length of 20, a best start of 40 has become 30, so this is 50.
    const std::size_t last = std::min(best + length, tokens.size());

    std::string out;
    // At either end of the text the cut takes in what lies outside the tokens, such as
    // punctuation; elsewhere it falls on a token's edge.
    const std::size_t from = best == 0 ? 0 : tokens[best].start;
    const std::size_t to = last == tokens.size() ? text.size() : tokens[last - 1].end;
    if (best > 0)
        out += "\u2026";
    appendMarked(out, text, tokens, found, from, to);
    if (last < tokens.size())
        out += "\u2026";
    return out;
}

} // namespace tolvane::search
