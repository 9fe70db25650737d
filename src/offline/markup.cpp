#include "offline/markup.hpp"

#include "support/encoding.hpp"

namespace tolvane::markup {

std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    while (true) {
        auto at = text.find(from, start);
        if (at == std::string_view::npos || from.empty())
            break;
        out.append(text.substr(start, at - start));
        out.append(to);
        start = at + from.size();
    }
    out.append(text.substr(start));
    return out;
}

std::string idSegment(std::string_view id) {
    return percentEncodeUnreserved(id);
}

std::string counted(long long n, std::string_view one, std::string_view many) {
    return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

} // namespace tolvane::markup
