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
    appendEscaped(out, text);
    return out;
}

void OfflinePages::appendEscaped(std::string& out, std::string_view text) {
    out.reserve(out.size() + text.size() + text.size() / 8);
    for (;;) {
        const auto special = text.find_first_of("&<>\"");
        out.append(text.substr(0, special));
        if (special == std::string_view::npos)
            return;
        switch (text[special]) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            out += "&quot;";
        }
        text.remove_prefix(special + 1);
    }
}

std::string OfflinePages::pageStart(std::string_view title, bool lessonCSS, std::size_t bodySize) {
    std::string sheet;
    if (lessonCSS)
        sheet = withoutStyleEnd(courses_.lessonCSS());
    const std::string dark = lessonCSS ? darkRules(sheet) : std::string();
    std::string out;
    out.reserve(256 + title.size() * 2 + sheet.size() + dark.size() + style().size() + bodySize +
                pageEnd.size());
    out += "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>";
    appendEscaped(out, title);
    out += "</title>";
    if (lessonCSS) {
        out += "<style>";
        out += sheet;
        out += "\n@media(prefers-color-scheme:dark){";
        out += dark;
        out += "}</style>";
    }
    out += "<style>";
    out += style();
    out += "</style></head><body><main>";
    return out;
}

std::string OfflinePages::page(std::string_view title, std::string_view body, bool lessonCSS) {
    std::string out = pageStart(title, lessonCSS, body.size());
    out += body;
    out += pageEnd;
    return out;
}

} // namespace tolvane
