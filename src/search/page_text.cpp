/*
 * Reduces site HTML or a title to one line of plain text in two passes. The first walks the input
 * by byte index, copies text, steps over tags, comments and hidden elements, and appends decoded
 * references to a growing string; the second, tidy(), runs over that string. The order matters: a
 * reference can decode to white space or to one of the index's mark characters, which tidy() can
 * only catch afterwards. The helpers keep no state between calls.
 */
#include "search/page_text.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

namespace tolvane::search {

namespace {

bool isAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The caller must pass a code point up to 0x10FFFF that is no surrogate; decodeReference()
// replaces others first. The lead byte tells the length and each later byte carries six bits:
// 0x20AC becomes E2 82 AC.
void appendUtf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// The named references that site text uses; others stay as written.
constexpr std::array<std::pair<std::string_view, std::string_view>, 40> named{{
    {"amp", "&"},         {"lt", "<"},          {"gt", ">"},          {"quot", "\""},
    {"apos", "'"},        {"nbsp", " "},        {"hellip", "\u2026"}, {"ndash", "\u2013"},
    {"mdash", "\u2014"},  {"lsquo", "\u2018"},  {"rsquo", "\u2019"},  {"ldquo", "\u201C"},
    {"rdquo", "\u201D"},  {"sbquo", "\u201A"},  {"bdquo", "\u201E"},  {"laquo", "\u00AB"},
    {"raquo", "\u00BB"},  {"copy", "\u00A9"},   {"reg", "\u00AE"},    {"trade", "\u2122"},
    {"deg", "\u00B0"},    {"times", "\u00D7"},  {"divide", "\u00F7"}, {"minus", "\u2212"},
    {"plusmn", "\u00B1"}, {"middot", "\u00B7"}, {"bull", "\u2022"},   {"para", "\u00B6"},
    {"sect", "\u00A7"},   {"euro", "\u20AC"},   {"pound", "\u00A3"},  {"cent", "\u00A2"},
    {"yen", "\u00A5"},    {"frac12", "\u00BD"}, {"frac14", "\u00BC"}, {"frac34", "\u00BE"},
    {"shy", ""},          {"zwj", ""},          {"zwnj", ""},         {"thinsp", " "},
}};

// Decodes the reference that starts at `text[at]` ("&") into `out`; the
// length read, or 0 when it is no reference this knows.
std::size_t decodeReference(std::string_view text, std::size_t at, std::string& out) {
    const auto end = text.find(';', at + 1);
    // At most 11 characters may stand between "&" and ";"; with the semicolon further off, the "&"
    // counts as plain text.
    if (end == std::string_view::npos || end - at > 12)
        return 0;
    const auto body = text.substr(at + 1, end - at - 1);
    if (body.size() >= 2 && body[0] == '#') {
        const bool hex = body[1] == 'x' || body[1] == 'X';
        const auto digits = body.substr(hex ? 2 : 1);
        if (digits.empty())
            return 0;
        std::uint32_t value = 0;
        for (char c : digits) {
            int digit = -1;
            if (c >= '0' && c <= '9')
                digit = c - '0';
            else if (hex && c >= 'a' && c <= 'f')
                digit = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F')
                digit = c - 'A' + 10;
            if (digit < 0)
                return 0;
            // Held at 0x110000, one past the last code point, so that a long number cannot wrap
            // round 32 bits to a valid character: the largest next step, 0x110000 * 16 + 15, still
            // fits.
            value =
                std::min<std::uint32_t>(value * (hex ? 16 : 10) + std::uint32_t(digit), 0x110000);
        }
        // As a browser reads them: nothing, surrogates and numbers past
        // Unicode are the replacement character.
        if (value == 0 || value >= 0x110000 || (value >= 0xD800 && value <= 0xDFFF))
            value = 0xFFFD;
        appendUtf8(out, value);
        return end - at + 1;
    }
    // Case counts, so "&AMP;" stays as written. The length is returned even when the decoded text
    // is empty: "&shy;" adds nothing and returns 5, which joins the words on either side.
    for (const auto& [name, decoded] : named) {
        if (body == name) {
            out += decoded;
            return end - at + 1;
        }
    }
    return 0;
}

// Tags that join the text on either side instead of breaking it.
bool isInline(std::string_view name) {
    static constexpr std::array<std::string_view, 24> names{
        "a",   "abbr", "b", "bdi", "bdo",  "cite",  "code", "data",   "dfn", "em",  "font", "i",
        "kbd", "mark", "q", "s",   "samp", "small", "span", "strong", "sub", "sup", "time", "u"};
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Elements whose content a reader never sees as text.
bool isHidden(std::string_view name) {
    return name == "script" || name == "style" || name == "template" || name == "svg" ||
           name == "math";
}

// The index just past the ">" that ends the tag whose "<" is at `at`, with
// quoted attribute values skipped (a picture's data address is most of a
// lesson's bytes); the text's end when it never ends.
std::size_t tagEnd(std::string_view html, std::size_t at) {
    for (std::size_t i = at + 1; i < html.size(); ++i) {
        const char c = html[i];
        if (c == '>')
            return i + 1;
        // Only a quote that opens an attribute's value counts.
        if ((c == '"' || c == '\'') && (html[i - 1] == '=' || isSpace(html[i - 1]))) {
            // Jumps to the closing quote, so a ">" inside a value does not end the tag. In <a
            // title=it's> the apostrophe follows a letter and is passed over; taken as an opening
            // quote, it would swallow text up to the next apostrophe.
            const auto close = html.find(c, i + 1);
            if (close == std::string_view::npos)
                return html.size();
            i = close;
        }
    }
    return html.size();
}

// Where the closing tag of a hidden element `name` ends, from `from` on.
std::size_t hiddenEnd(std::string_view html, std::size_t from, std::string_view name) {
    for (std::size_t i = html.find("</", from); i != std::string_view::npos;
         i = html.find("</", i + 2)) {
        std::size_t k = 0;
        while (k < name.size() && i + 2 + k < html.size() && lower(html[i + 2 + k]) == name[k])
            ++k;
        const std::size_t after = i + 2 + k;
        // The name must end here too: for "script", "</scripts>" has a further letter and is
        // passed over, while "</SCRIPT >" matches.
        if (k == name.size() && (after == html.size() || !isAsciiLetter(html[after])))
            return tagEnd(html, i);
    }
    return html.size();
}

// Collapses white space and turns the index's mark characters into spaces.
std::string tidy(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool space = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Compares all three bytes, as other private-use characters also begin with 0xEE and must
        // stay.
        const bool mark =
            c == '\xEE' && (text.substr(i, 3) == markStart || text.substr(i, 3) == markEnd);
        const bool nbsp = c == '\xC2' && i + 1 < text.size() && text[i + 1] == '\xA0';
        if (isSpace(c) || mark || nbsp) {
            // The space is only noted here and written before the next visible character, so none
            // appears at the start or the end: "  a   b " gives "a b".
            space = !out.empty();
            i += mark ? 2 : nbsp ? 1 : 0;
            continue;
        }
        if (space)
            out += ' ';
        space = false;
        out += c;
    }
    return out;
}

} // namespace

std::string textOfHtml(std::string_view html) {
    std::string out;
    out.reserve(html.size() / 2);
    std::size_t i = 0;
    while (i < html.size()) {
        // Plain text up to the next tag or reference, as it is.
        std::size_t run = i;
        while (run < html.size() && html[run] != '<' && html[run] != '&')
            ++run;
        out.append(html.substr(i, run - i));
        i = run;
        if (i == html.size())
            break;
        const char c = html[i];
        if (c == '&') {
            // Decoded text goes straight to the output and is not scanned again, so "&lt;b&gt;"
            // shows as "<b>" and is not dropped as a tag. A result of 0 means nothing was
            // appended, and the "&" itself is kept.
            if (const auto used = decodeReference(html, i, out)) {
                i += used;
                continue;
            }
            out += c;
            ++i;
            continue;
        }
        if (c != '<' || i + 1 >= html.size()) {
            out += c;
            ++i;
            continue;
        }
        const char next = html[i + 1];
        // Tested before other "<!" markup, because a comment may hold ">" and ends only at "-->".
        // An unclosed one runs to the text's end.
        if (html.substr(i, 4) == "<!--") {
            const auto end = html.find("-->", i + 4);
            i = end == std::string_view::npos ? html.size() : end + 3;
            out += ' ';
            continue;
        }
        if (next == '!' || next == '?') {
            i = tagEnd(html, i);
            out += ' ';
            continue;
        }
        const bool closing = next == '/';
        const std::size_t nameStart = i + (closing ? 2 : 1);
        if (nameStart >= html.size() || !isAsciiLetter(html[nameStart])) {
            out += c; // "a < b" is text
            ++i;
            continue;
        }
        std::string name;
        // The cut at 15 characters loses no match: the longest name compared against, "template",
        // has 8.
        for (std::size_t k = nameStart; k < html.size() && name.size() < 15; ++k) {
            const char n = html[k];
            if (!isAsciiLetter(n) && !(n >= '0' && n <= '9'))
                break;
            name += lower(n);
        }
        const std::size_t start = i;
        i = tagEnd(html, i);
        // "<svg/>" has no closing tag to look for; searching for one would drop the text after it.
        const bool selfClosing = i >= start + 2 && html.substr(i - 2, 2) == "/>";
        if (!closing && !selfClosing && isHidden(name)) {
            i = hiddenEnd(html, i, name);
            out += ' ';
            continue;
        }
        // Opening and closing tags alike add the space, and tidy() folds the surplus:
        // "<p>a</p><p>b<b>c</b></p>" gives "a bc".
        if (!isInline(name))
            out += ' ';
    }
    return tidy(out);
}

// Looks only for "&", so a "<" in a title stays. An unknown reference falls through and is copied
// byte by byte.
std::string textOfTitle(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '&') {
            if (const auto used = decodeReference(text, i, out)) {
                i += used;
                continue;
            }
        }
        out += text[i++];
    }
    return tidy(out);
}

} // namespace tolvane::search
