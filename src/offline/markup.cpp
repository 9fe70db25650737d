/*
 * Two text helpers for building pages; percentEncodeUnreserved does the encoding, and -1 takes the
 * plural word.
 */
#include "offline/markup.hpp"

#include "support/encoding.hpp"

namespace tolvane::markup {

std::string idSegment(std::string_view id) {
    return percentEncodeUnreserved(id);
}

std::string counted(long long n, std::string_view one, std::string_view many) {
    return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

} // namespace tolvane::markup
