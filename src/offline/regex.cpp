/*
 * Runs regular expressions through PCRE2. compile makes the pattern's code, which the Regex then
 * owns, and each search method runs it with match data of its own. Offsets and lengths are in
 * bytes. A PCRE2 error reads as "no match" in contains and matchesAt, while allMatches reports it
 * as nullopt.
 */
#include "offline/regex.hpp"

// Must come before the include: it makes the generic pcre2_ names mean the 8-bit library.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace tolvane {

namespace {

pcre2_code* asCode(void* code) {
    return static_cast<pcre2_code*>(code);
}

struct MatchDataDeleter {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
using MatchData = std::unique_ptr<pcre2_match_data, MatchDataDeleter>;

// The text need not end in a null byte, so its length must be passed along with this pointer.
PCRE2_SPTR units(std::string_view text) {
    return reinterpret_cast<PCRE2_SPTR>(text.data());
}

} // namespace

void Regex::CodeDeleter::operator()(void* code) const {
    pcre2_code_free(asCode(code));
}

std::optional<Regex> Regex::compile(std::string_view pattern, unsigned options) {
    bool utf = (options & unicode) != 0;
    // UTF reads pattern and subject as UTF-8; UCP makes classes such as \w and \d follow Unicode
    // properties.
    uint32_t flags = utf ? (PCRE2_UTF | PCRE2_UCP) : 0;
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* code =
        pcre2_compile(units(pattern), pattern.size(), flags, &error, &offset, nullptr);
    if (!code)
        return std::nullopt;
    // JIT is only a speed-up; the interpreter gives the same matches without it.
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    return Regex(code, utf);
}

bool Regex::contains(std::string_view subject) const {
    MatchData data(pcre2_match_data_create_from_pattern(asCode(code_.get()), nullptr));
    if (!data)
        return false;
    int rc =
        pcre2_match(asCode(code_.get()), units(subject), subject.size(), 0, 0, data.get(), nullptr);
    return rc >= 0;
}

bool Regex::matchesAt(std::string_view subject, std::size_t offset) const {
    MatchData data(pcre2_match_data_create_from_pattern(asCode(code_.get()), nullptr));
    if (!data || offset > subject.size())
        return false;
    // Anchored, the match must begin exactly at `offset`, though lookbehind still sees the text
    // before it. With the UTF-8 check off, a unicode pattern needs a valid subject and an offset
    // at the start of a character.
    uint32_t options = PCRE2_ANCHORED | (utf_ ? PCRE2_NO_UTF_CHECK : 0);
    int rc = pcre2_match(asCode(code_.get()), units(subject), subject.size(), offset, options,
                         data.get(), nullptr);
    return rc >= 0;
}

// Each inner vector holds the whole match, then the groups by number. The views point into
// `subject`, which must outlive them. No match gives an empty list.
std::optional<std::vector<std::vector<std::string_view>>>
Regex::allMatches(std::string_view subject) const {
    auto* code = asCode(code_.get());
    MatchData data(pcre2_match_data_create_from_pattern(code, nullptr));
    if (!data)
        return std::nullopt;
    std::vector<std::vector<std::string_view>> out;
    PCRE2_SIZE start = 0;
    uint32_t matchOptions = 0;
    // The end itself is searched too, since an empty match can stand there: "a*" on "b" matches at
    // 0 and at 1.
    while (start <= subject.size()) {
        int rc = pcre2_match(code, units(subject), subject.size(), start, matchOptions, data.get(),
                             nullptr);
        if (rc == PCRE2_ERROR_NOMATCH)
            break;
        if (rc < 0)
            return std::nullopt;
        // The first search checked the whole subject's UTF-8; no need to again.
        matchOptions = utf_ ? PCRE2_NO_UTF_CHECK : 0;
        PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
        uint32_t pairs = pcre2_get_ovector_count(data.get());
        std::vector<std::string_view> groups;
        groups.reserve(pairs);
        for (uint32_t i = 0; i < pairs; ++i) {
            PCRE2_SIZE from = ovector[2 * i], to = ovector[2 * i + 1];
            // A group that took no part leaves an empty view, so later groups keep their numbers:
            // "(a)|(b)" on "b" gives "b", "", "b".
            if (from == PCRE2_UNSET || to < from)
                groups.emplace_back();
            else
                groups.push_back(subject.substr(from, to - from));
        }
        out.push_back(std::move(groups));
        PCRE2_SIZE end = ovector[1];
        if (end > ovector[0]) {
            start = end;
        } else {
            // An empty match: step past one character so the search moves on.
            if (end >= subject.size())
                break;
            start = end + 1;
            // Skips UTF-8 continuation bytes, because the next search must start on a character:
            // from 0 in a two-byte "é", start goes to 1, then 2.
            if (utf_) {
                while (start < subject.size() &&
                       (static_cast<unsigned char>(subject[start]) & 0xC0) == 0x80)
                    ++start;
            }
        }
    }
    return out;
}

} // namespace tolvane
