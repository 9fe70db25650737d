#include "offline/dark_rules.hpp"
#include "offline/offline_pages.hpp"
#include "offline/regex.hpp"
#include "support/encoding.hpp"

#include <algorithm>
#include <cctype>
#include <optional>

namespace tolvane {

// A dark rule is what the pattern
//   (?:^|(?<=[}\s]))((?:[^{}@]*,\s*)?\.dark\b[^{}@]*)\{([^{}]*)\}
// finds, with Unicode white space and word characters: a selector list that
// follows the start, a "}" or white space, holds no "{", "}" or "@", and in
// which ".dark" (not ".darker") begins the list or follows a comma; then its
// declarations in braces. A regular-expression search for it retries every
// white space of a long selector list against every comma after it, which
// costs the square of the list's length on each lesson page; the scan below
// finds the same rules in one pass over the sheet.

namespace {

// White space as the pattern's \s reads it in Unicode mode.
bool isSpace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           c == 0x180E || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

std::size_t sequenceLength(unsigned char lead) {
    return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

// The code point that begins at `at` in valid UTF-8.
char32_t codePointAt(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = sequenceLength(lead);
    if (length == 1)
        return lead;
    char32_t c = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k)
        c = (c << 6) | (static_cast<unsigned char>(text[at + k]) & 0x3F);
    return c;
}

// A rule may begin at the start of the sheet, after a "}" or after white space.
bool mayBeginAt(std::string_view css, std::size_t at) {
    if (at == 0)
        return true;
    const auto before = static_cast<unsigned char>(css[at - 1]);
    if (before == '}')
        return true;
    std::size_t start = at - 1;
    while (start > 0 && (static_cast<unsigned char>(css[start]) & 0xC0) == 0x80)
        --start;
    return isSpace(codePointAt(css, start));
}

// ".dark" at `at`, not followed by a word character (letter, digit or "_").
bool darkAt(std::string_view css, std::size_t at, const Regex& word) {
    if (css.substr(at, 5) != ".dark")
        return false;
    const std::size_t next = at + 5;
    if (next == css.size())
        return true;
    const auto c = static_cast<unsigned char>(css[next]);
    if (c < 0x80)
        return !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '_');
    return !word.matchesAt(css, next);
}

// The first place in [from, last] where a rule may begin. Inside a selector
// list there is no "}", so past `from` that is right after white space.
std::optional<std::size_t> firstPlaceToBegin(std::string_view css, std::size_t from,
                                             std::size_t last) {
    if (mayBeginAt(css, from))
        return from;
    for (std::size_t at = from; at < last;) {
        const std::size_t length = sequenceLength(static_cast<unsigned char>(css[at]));
        if (isSpace(codePointAt(css, at)))
            return at + length <= last ? std::optional(at + length) : std::nullopt;
        at += length;
    }
    return std::nullopt;
}

// Where, in a selector list that runs from `from` up to the "{" at `end`, the
// leftmost dark rule begins: at a place where a rule may begin, and either
// before a comma that white space and ".dark" follow, or at ".dark" itself.
std::optional<std::size_t> ruleStart(std::string_view css, std::size_t from, std::size_t end,
                                     const Regex& word) {
    const std::string_view list = css.substr(0, end);
    std::optional<std::size_t> lastComma;
    for (auto comma = list.find(',', from); comma != std::string_view::npos;
         comma = list.find(',', comma + 1)) {
        std::size_t at = comma + 1;
        while (at < end && isSpace(codePointAt(css, at)))
            at += sequenceLength(static_cast<unsigned char>(css[at]));
        if (darkAt(css, at, word))
            lastComma = comma;
    }
    // Any place to begin up to that comma starts a rule; the first one wins.
    std::size_t rest = from;
    if (lastComma) {
        if (auto start = firstPlaceToBegin(css, from, *lastComma))
            return start;
        rest = *lastComma + 1;
    }
    // Beyond it, only a ".dark" at a place to begin does.
    for (auto at = list.find(".dark", rest); at != std::string_view::npos;
         at = list.find(".dark", at + 1)) {
        if (darkAt(css, at, word) && mayBeginAt(css, at))
            return at;
    }
    return std::nullopt;
}

// Finds the next "{", "}" and "@" of a sheet that is read from left to right.
// Each is searched for with memchr and remembered until the reading passes
// it, so that a character that comes rarely is not searched for again and
// again to the end of the sheet.
class Braces {
public:
    explicit Braces(std::string_view css) : css_(css) {}

    // The first "{" or "}", and "@" when `orAt`, at or after `from`.
    std::size_t next(std::size_t from, bool orAt) {
        std::size_t found = std::min(of(0, from), of(1, from));
        return orAt ? std::min(found, of(2, from)) : found;
    }

private:
    std::size_t of(std::size_t which, std::size_t from) {
        constexpr char characters[] = {'{', '}', '@'};
        auto& at = next_[which];
        if (at < from || !known_[which]) {
            at = css_.find(characters[which], from);
            known_[which] = true;
        }
        return at;
    }

    std::string_view css_;
    std::size_t next_[3] = {};
    bool known_[3] = {};
};

std::string_view trim(std::string_view s, std::string_view chars) {
    auto first = s.find_first_not_of(chars);
    if (first == std::string_view::npos)
        return {};
    auto last = s.find_last_not_of(chars);
    return s.substr(first, last - first + 1);
}

// ".dark" itself, not the start of a longer class name such as ".darker".
bool isDarkSelector(std::string_view piece) {
    if (piece.substr(0, 5) != ".dark")
        return false;
    if (piece.size() == 5)
        return true;
    unsigned char next = static_cast<unsigned char>(piece[5]);
    return !(std::isalnum(next) || next == '-' || next == '_' || next == '\\' || next >= 0x80);
}

} // namespace

std::string restatedForDark(std::string_view list, std::string_view declarations) {
    std::string selectors;
    std::size_t start = 0;
    while (start <= list.size()) {
        auto comma = list.find(',', start);
        auto piece =
            trim(list.substr(start, comma == std::string_view::npos ? std::string_view::npos
                                                                    : comma - start),
                 " \t\n\r\f\v");
        start = comma == std::string_view::npos ? list.size() + 1 : comma + 1;
        if (!isDarkSelector(piece))
            continue;
        auto rest = trim(piece.substr(5), " \t");
        if (!selectors.empty())
            selectors += ',';
        selectors += rest.empty() ? std::string_view(":root") : rest;
    }
    if (selectors.empty())
        return {};
    std::string out = selectors;
    out += '{';
    out += declarations;
    out += "}\n";
    return out;
}

std::string OfflinePages::darkRules(std::string_view css) {
    static const auto word = Regex::compile("\\w", Regex::unicode);
    // A sheet that is not UTF-8 has no dark rules, as a Unicode-mode search
    // refuses it.
    if (!word || !isValidUtf8(css))
        return {};
    std::string out;
    Braces braces(css);
    std::size_t from = 0;
    for (;;) {
        const auto open = braces.next(from, true);
        if (open == std::string_view::npos)
            break;
        if (css[open] != '{') {
            from = open + 1;
            continue;
        }
        const auto close = braces.next(open + 1, false);
        if (close == std::string_view::npos)
            break;
        const auto start = css[close] == '}' ? ruleStart(css, from, open, *word) : std::nullopt;
        if (!start) {
            from = open + 1;
            continue;
        }
        out += restatedForDark(css.substr(*start, open - *start),
                               css.substr(open + 1, close - open - 1));
        from = close + 1;
    }
    return out;
}

} // namespace tolvane
