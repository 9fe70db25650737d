/*
 * Rewrites text by value: plainText runs one replaceAll pass for each entity it finds, and
 * asciiLower changes only A to Z, so UTF-8 bytes pass through untouched.
 */
#include "support/text.hpp"

#include <utility>

namespace tolvane {

std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    // An empty `from` would match at `start` without moving it on, so the loop is skipped and the
    // append below copies the whole text.
    while (!from.empty()) {
        auto at = text.find(from, start);
        if (at == std::string_view::npos)
            break;
        out.append(text.substr(start, at - start));
        out.append(to);
        start = at + from.size();
    }
    out.append(text.substr(start));
    return out;
}

std::string plainText(std::string_view html) {
    // Table order is decoding order: "&amp;lt;" becomes "&lt;" in the first pass and "<" in the
    // second.
    static constexpr std::pair<std::string_view, std::string_view> entities[] = {
        {"&amp;", "&"},        {"&lt;", "<"},          {"&gt;", ">"},         {"&quot;", "\""},
        {"&#39;", "'"},        {"&hellip;", "\u2026"}, {"&ndash;", "\u2013"}, {"&mdash;", "\u2014"},
        {"&rsquo;", "\u2019"}, {"&lsquo;", "\u2018"},  {"&ldquo;", "\u201C"}, {"&rdquo;", "\u201D"},
    };
    std::string out(html);
    for (const auto& [entity, character] : entities) {
        if (out.find(entity) != std::string::npos)
            out = replaceAll(out, entity, character);
    }
    return out;
}

std::string asciiLower(std::string text) {
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return text;
}

} // namespace tolvane
