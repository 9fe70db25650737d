#include "courses/media_pattern.hpp"

#include "support/text.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <stdexcept>

namespace tolvane::media {

namespace {
struct CodeFree {
    void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct MatchDataFree {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
using MatchData = std::unique_ptr<pcre2_match_data, MatchDataFree>;

char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool isSrcName(std::string_view text) {
    return text.size() == 3 && asciiLower(text[0]) == 's' && asciiLower(text[1]) == 'r' &&
           asciiLower(text[2]) == 'c';
}
} // namespace

struct SrcPattern::Code {
    std::unique_ptr<pcre2_code, CodeFree> pattern;
};

SrcPattern::SrcPattern() : code_(std::make_unique<Code>()) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    // UTF with Unicode properties, so that \s and \b mean what they mean for
    // Unicode text (a no-break space before src counts as white space), and
    // MATCH_INVALID_UTF so that stray bytes never make a match fail as a whole.
    code_->pattern.reset(
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(expression.data()), expression.size(),
                      PCRE2_CASELESS | PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &error,
                      &offset, nullptr));
    if (!code_->pattern)
        throw std::logic_error("the media address pattern does not compile");
    // Without JIT the interpreter gives the same matches, only slower.
    pcre2_jit_compile(code_->pattern.get(), PCRE2_JIT_COMPLETE);
}

SrcPattern::~SrcPattern() = default;

const SrcPattern& SrcPattern::shared() {
    static const SrcPattern pattern;
    return pattern;
}

std::vector<Source> SrcPattern::find(std::string_view html) const {
    std::vector<Source> found;
    if (html.empty())
        return found;
    MatchData data(pcre2_match_data_create_from_pattern(code_->pattern.get(), nullptr));
    if (!data)
        return found;
    const auto* subject = reinterpret_cast<PCRE2_SPTR>(html.data());
    PCRE2_SIZE start = 0;
    while (start < html.size()) {
        int rc =
            pcre2_match(code_->pattern.get(), subject, html.size(), start, 0, data.get(), nullptr);
        if (rc < 3)
            break; // no match, or an error (which only ends the search)
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data.get());
        found.push_back(Source{tolvane::asciiLower(std::string(html.substr(ov[2], ov[3] - ov[2]))),
                               std::string(html.substr(ov[4], ov[5] - ov[4]))});
        // A match always holds at least `<img src="x"`, so this moves on.
        start = ov[1];
    }
    return found;
}

std::string replaceSources(std::string_view html, const Replacements& replacements) {
    if (replacements.empty())
        return std::string(html);
    std::size_t grows = 0;
    for (const auto& [address, uri] : replacements)
        grows += uri.size();
    std::string out;
    out.reserve(html.size() + grows);

    // One pass: at each `="` after a name "src", the address runs to the next
    // double quote (addresses never hold one), and is either a key or not.
    std::size_t copied = 0;
    std::size_t at = 0;
    while ((at = html.find("=\"", at)) != std::string_view::npos) {
        const std::size_t valueStart = at + 2;
        if (at >= 3 && isSrcName(html.substr(at - 3, 3))) {
            const std::size_t close = html.find('"', valueStart);
            if (close == std::string_view::npos)
                break;
            auto hit = replacements.find(html.substr(valueStart, close - valueStart));
            if (hit != replacements.end()) {
                out.append(html.substr(copied, at - 3 - copied));
                out.append("src=\"");
                out.append(hit->second);
                copied = close;
                at = close + 1;
                continue;
            }
        }
        at = valueStart;
    }
    out.append(html.substr(copied));
    return out;
}

} // namespace tolvane::media
