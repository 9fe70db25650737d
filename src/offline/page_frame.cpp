#include "offline/offline_pages.hpp"

#include <algorithm>
#include <cctype>

namespace tolvane {

namespace {

// "</style" in any letter case would end the style element early; removing it
// can join the text around it into a new one, so remove until none is left.
std::string withoutStyleEnd(std::string sheet) {
    constexpr std::string_view end = "</style";
    auto find = [&](std::size_t from) {
        auto it = std::search(
            sheet.begin() + std::ptrdiff_t(from), sheet.end(), end.begin(), end.end(),
            [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
        return it == sheet.end() ? std::string::npos : std::size_t(it - sheet.begin());
    };
    std::size_t at = find(0);
    while (at != std::string::npos) {
        sheet.erase(at, end.size());
        // The removal can only have made a new occurrence that ends after `at`
        // and starts at most end.size() - 1 characters before it.
        at = find(at >= end.size() ? at - (end.size() - 1) : 0);
    }
    return sheet;
}

} // namespace

std::string OfflinePages::escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string OfflinePages::page(std::string_view title, std::string_view body, bool lessonCSS) {
    std::string brand;
    if (lessonCSS) {
        std::string sheet = withoutStyleEnd(courses_.lessonCSS());
        brand = "<style>" + sheet + "\n@media(prefers-color-scheme:dark){" + darkRules(sheet) +
                "}</style>";
    }
    std::string out;
    out.reserve(body.size() + brand.size() + style().size() + 256);
    out += "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>";
    out += escaped(title);
    out += "</title>";
    out += brand;
    out += "<style>";
    out += style();
    out += "</style></head><body><main>";
    out += body;
    out += "</main></body></html>";
    return out;
}

} // namespace tolvane
