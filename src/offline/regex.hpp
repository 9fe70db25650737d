#pragma once
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

// A compiled PCRE2 pattern. Immutable once made, so one instance can serve
// every search; each search brings its own match data.
class Regex {
public:
    enum Options : unsigned {
        plain = 0,
        // The subject is UTF-8 and \s, \b and classes follow Unicode properties.
        unicode = 1u << 0,
    };

    // Absent when the pattern does not compile.
    static std::optional<Regex> compile(std::string_view pattern, unsigned options = plain);

    // Whether the pattern occurs anywhere in `subject`. False also when the
    // search fails (for example on bad UTF-8 in unicode mode).
    bool contains(std::string_view subject) const;
    // Whether the pattern matches starting exactly at byte `offset`, which
    // must be the start of a character. `subject` must be valid UTF-8 in
    // unicode mode; it is not checked again.
    bool matchesAt(std::string_view subject, std::size_t offset) const;

    // Every non-overlapping match, left to right, as its capture groups
    // (index 0 is the whole match; a group that did not take part is empty).
    // Absent when the search fails part-way.
    std::optional<std::vector<std::vector<std::string_view>>>
    allMatches(std::string_view subject) const;

private:
    struct CodeDeleter {
        void operator()(void* code) const;
    };
    Regex(void* code, bool utf) : code_(code), utf_(utf) {}

    std::unique_ptr<void, CodeDeleter> code_;
    bool utf_ = false;
};

} // namespace tolvane
