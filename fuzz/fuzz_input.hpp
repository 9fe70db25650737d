#pragma once
// What the targets share: reading an input in pieces, and failing loudly.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace tolvane::fuzzing {

[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
}

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The pieces of an input between lines of "--" (a line of its own), so that
// seeds stay readable: an answer per piece.
inline std::vector<std::string_view> pieces(std::string_view input) {
    constexpr std::string_view separator = "\n--\n";
    std::vector<std::string_view> out;
    for (;;) {
        const auto at = input.find(separator);
        out.push_back(input.substr(0, at));
        if (at == std::string_view::npos)
            return out;
        input.remove_prefix(at + separator.size());
    }
}

} // namespace tolvane::fuzzing
