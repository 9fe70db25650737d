#include "offline/dark_rules.hpp"
#include "offline/offline_pages.hpp"
#include "offline/regex.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <random>

namespace tolvane {
namespace {

// The dark rules as a regular-expression search finds them: the reading the
// one-pass scan must agree with, rule for rule, on every sheet.
std::string searchedDarkRules(std::string_view css) {
    static const auto rule = Regex::compile(
        R"((?:^|(?<=[}\s]))((?:[^{}@]*,\s*)?\.dark\b[^{}@]*)\{([^{}]*)\})", Regex::unicode);
    auto matches = rule->allMatches(css);
    if (!matches)
        return {};
    std::string out;
    for (const auto& groups : *matches)
        out += restatedForDark(groups[1], groups[2]);
    return out;
}

std::string utf8(char32_t c) {
    std::string out;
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
    return out;
}

TEST(DarkRules, AgreesWithThePatternSearchOnAwkwardSheets) {
    const std::string_view sheets[] = {
        ".dark{a:1}",
        " .dark{a:1}",
        "x .dark{a:1}",
        "x.dark{a:1}",
        "x,.dark{a:1}",
        "x, \t\n.dark .y{a:1}",
        "x ,.darker{a:1}",
        ".dark .a, .b, .dark{a:1}",
        ".a,.b , .c{a:1} .dark, .d{b:2}",
        "a{}b{}.dark{c}",
        ".dark{a:1}}.dark{b:2}",
        ".dark{a{b}c}.dark{d}",
        ".dark{a:1",
        ".dark .x",
        "{.dark{a}}",
        "@x .dark{a}",
        "@x\n.dark{a}",
        "a@b,.dark{a}",
        ".dark@x{a}",
        ".dark:hover{a}",
        ".dark\\:x{a}",
        ".dark_x{a}",
        ".dark\xC3\xA9{a}",             // é is a letter
        ".dark\xD9\xA3 .z{a}",          // an Arabic-Indic digit
        ".dark\xE2\x80\x94{a}",         // a dash is no word character
        "p{}\xC2\xA0.dark{a}",          // after a no-break space
        "p{}\xE2\x80\x8B.dark{a}",      // a zero-width space is no white space
        "p{}x,\xE3\x80\x80.dark .y{a}", // ideographic space after the comma
        "p{}\xC2\x85.dark{a}",          // next line
        ".a,\n\n.dark .b,\n.dark\n{color:#fff}\n.dark .c{d:e}",
        ",.dark{}",
        ".dark{}",
        "",
        "}",
        ".dark",
        ",,,,.dark{a},,.dark{b}",
    };
    for (auto css : sheets)
        EXPECT_EQ(OfflinePages::darkRules(css), searchedDarkRules(css)) << css;
}

TEST(DarkRules, AgreesWithThePatternSearchOnGeneratedSheets) {
    // Pieces that matter to the pattern, strung together at random.
    const std::string_view pieces[] = {
        ".dark",
        ".dark",
        ".dark ",
        ".darker",
        ".dark-mode",
        ".dark_x",
        ".darké",
        ",",
        ",",
        ", ",
        "{",
        "{",
        "}",
        "}",
        "@",
        "@media(x)",
        " ",
        " ",
        "\t",
        "\n",
        "\r\n",
        "\v",
        "\f",
        "\x1C",
        "\xC2\xA0",
        "\xE2\x80\x83",
        "\xE2\x80\x8B",
        ".a",
        " .b",
        "p",
        "x:1;",
        "color:#fff",
        "/* c */",
        ">",
        ":hover",
        "é",
        "\\",
        "\xF0\x9F\x98\x80",
    };
    std::mt19937 random(20240305);
    std::uniform_int_distribution<std::size_t> piece(0, std::size(pieces) - 1);
    std::uniform_int_distribution<int> length(1, 60);
    for (int n = 0; n < 20000; ++n) {
        std::string css;
        for (int k = length(random); k > 0; --k)
            css += pieces[piece(random)];
        ASSERT_EQ(OfflinePages::darkRules(css), searchedDarkRules(css)) << css;
    }
}

TEST(DarkRules, ReadsWhiteSpaceAndWordCharactersAsThePatternDoes) {
    // Each code point as what precedes a rule (only white space or "}" may),
    // and those up to U+07FF and a few more right after ".dark" (a word
    // character makes it ".darkX", and the rule is found at the next ".dark"
    // instead). Beyond ASCII the scan asks the pattern engine itself what a
    // word character is, so a sample of the rest is enough there.
    std::vector<char32_t> codePoints;
    for (char32_t c = 1; c < 0x10000; ++c) {
        if (c < 0xD800 || c > 0xDFFF)
            codePoints.push_back(c);
    }
    for (char32_t c : {0x10000, 0x1D7CE, 0x1F600, 0x20000, 0xE0020, 0x10FFFF})
        codePoints.push_back(c);
    constexpr std::size_t chunk = 512;
    for (std::size_t from = 0; from < codePoints.size(); from += chunk) {
        std::string css;
        for (std::size_t i = from; i < std::min(from + chunk, codePoints.size()); ++i) {
            char label[16];
            std::snprintf(label, sizeof label, "%X", unsigned(codePoints[i]));
            const std::string c = utf8(codePoints[i]);
            css += "p{}x" + c + ".dark{a:" + label + "}\n";
            if (codePoints[i] < 0x800 || codePoints[i] % 61 == 0)
                css += "p{} .dark" + c + " .dark{b:" + label + "}\n";
        }
        ASSERT_EQ(OfflinePages::darkRules(css), searchedDarkRules(css))
            << "code points from U+" << std::hex << unsigned(codePoints[from]);
    }
    // What the two lines tell apart: a no-break space is white space, "x" is
    // not; "é" is a word character, a dash is not.
    EXPECT_EQ(OfflinePages::darkRules("p{}x\u00a0.dark{a:A0}\np{}xx.dark{a:78}"), ":root{a:A0}\n");
    EXPECT_EQ(OfflinePages::darkRules("p{} .dark\u00e9 .dark{b:E9}\np{} .dark\u2013 .dark{b:2013}"),
              ":root{b:E9}\n");
}

TEST(DarkRules, SheetThatIsNotUtf8HasNone) {
    EXPECT_EQ(OfflinePages::darkRules(".dark{a:1}\xff"), "");
    EXPECT_EQ(searchedDarkRules(".dark{a:1}\xff"), "");
}

TEST(DarkRules, ASelectorListIsRestatedForItsDarkSelectorsOnly) {
    const std::pair<const char*, const char*> cases[] = {
        {".dark", ":root{color:red}\n"},
        {".dark body", "body{color:red}\n"},
        {".dark p, .dark a", "p,a{color:red}\n"},
        {"p, .dark a", "a{color:red}\n"},
        {" .dark\t.x ,\n.dark ", ".x,:root{color:red}\n"},
        {".darker p", ""},
        {".dark-mode p", ""},
        {".dark_x", ""},
        {".dark\\31 x", ""},
        {"p, a", ""},
        {"", ""},
    };
    for (const auto& [selectors, restated] : cases)
        EXPECT_EQ(restatedForDark(selectors, "color:red"), restated) << selectors;
}

TEST(DarkRules, LongSelectorListsAgreeToo) {
    // The shape that made the search slow: a long list without ".dark",
    // then one with it.
    std::string css;
    for (int i = 0; i < 800; ++i)
        css += ".card-" + std::to_string(i) + " .title, ";
    css += ".last{color:#123}\n";
    const std::string plain = css;
    css += ".x, .dark .card{color:#eee}";
    EXPECT_EQ(OfflinePages::darkRules(plain), "");
    EXPECT_EQ(OfflinePages::darkRules(css), searchedDarkRules(css));
    EXPECT_EQ(OfflinePages::darkRules(css), ".card{color:#eee}\n");
}

} // namespace
} // namespace tolvane
