#include "offline/offline_pages.hpp"
#include "offline/regex.hpp"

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

std::string OfflinePages::darkRules(std::string_view css) {
    // A rule whose selector list holds a selector beginning with ".dark": group 1
    // is the list, group 2 the declarations. The rule must follow the start, a
    // "}" or white space; looking behind (rather than consuming that character)
    // also finds a dark rule that directly follows another, as in minified sheets.
    static const auto rule = Regex::compile(
        R"((?:^|(?<=[}\s]))((?:[^{}@]*,\s*)?\.dark\b[^{}@]*)\{([^{}]*)\})", Regex::unicode);
    if (!rule)
        return {};
    auto matches = rule->allMatches(css);
    if (!matches)
        return {};
    std::string out;
    for (const auto& groups : *matches) {
        std::string_view list = groups[1], declarations = groups[2];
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
            continue;
        out += selectors;
        out += '{';
        out += declarations;
        out += "}\n";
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
