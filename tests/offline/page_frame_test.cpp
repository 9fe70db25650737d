/*
 * Checks the frame around the offline pages: the escaping of text, the document that page()
 * builds, the built-in style sheet, and the brand sheet that lesson pages carry before it. The
 * brand sheet is read from the store under CourseStore::cssName, so the tests put it there before
 * asking for a page. On its way into the document it loses closing style tags, and darkRules
 * derives from it the rules for the dark @media block.
 */
#include "offline_fixture.hpp"

namespace tolvane::testing {
namespace {

using Frame = OfflineFixture;

// Each input character is replaced in one pass, so the "&" of a new "&lt;" is not escaped again.
// Existing entities get no special treatment: "&amp;" becomes "&amp;amp;". The apostrophe is left
// alone, so escaped text fits double-quoted attributes but not single-quoted ones.
TEST(Escaped, ReplacesTheFourSpecialCharactersOnce) {
    struct Case {
        std::string_view in, out;
    };
    const Case cases[] = {
        {"plain text", "plain text"},
        {"a < b & \"c\" > d", "a &lt; b &amp; &quot;c&quot; &gt; d"},
        {"Tom &amp; Jerry", "Tom &amp;amp; Jerry"},
        {"it's", "it's"},
        {"‹ café ›", "‹ café ›"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OfflinePages::escaped(c.in), c.out) << c.in;
}

// The title is escaped but the body goes in as it is, so callers must pass finished HTML. With
// false as the last argument there is no brand block.
TEST_F(Frame, WrapsBodyInDocumentWithEscapedTitleAndBuiltInStyle) {
    std::string doc = pages.page("Q&A <draft> \"1\"", "<p>body</p>", false);
    EXPECT_EQ(doc, "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>"
                   "Q&amp;A &lt;draft&gt; &quot;1&quot;</title><style>" +
                       std::string(OfflinePages::style()) +
                       "</style></head><body><main><p>body</p></main></body></html>");
}

TEST(StyleSheet, HoldsColoursWithDarkVariantAndEndsWithAudioRule) {
    auto style = OfflinePages::style();
    // The start matters beyond the colours: hasBrandBlock in the fixture finds the built-in sheet
    // by this opening ":root{color-scheme".
    EXPECT_TRUE(style.starts_with(
        ":root{color-scheme:light dark;--text:#1a1a1a;--muted:#5a6470;--bg:#fff;--card:#f5f7fa;"
        "--border:#e5e8ec;--accent:#1b6f8c;--navy:#0a2540;--red:#c8102e;--ok:#1d7a46}"));
    EXPECT_NE(style.find("@media(prefers-color-scheme:dark){:root{--text:#eef2f6;--muted:#a3adb8;"
                         "--bg:#06182b;--card:#0d2238;--border:#1e3a57;--accent:#4aa3c2;"
                         "--red:#ff6b7f;--ok:#58c58a}}"),
              std::string_view::npos);
    EXPECT_NE(style.find(".btn.main{background:var(--red);border-color:var(--red);color:#fff}"),
              std::string_view::npos);
    EXPECT_TRUE(style.ends_with("audio{width:100%;margin:8px 0}"));
}

// The sheet is followed by its .dark rules restated inside a dark @media block, here
// .dark{--bg:#000} as :root{--bg:#000}. The built-in style comes last, so where both set the same
// property with equal specificity, the built-in value wins.
TEST_F(Frame, LessonPagesCarryBrandSheetWithItsDarkRulesBeforeBuiltInStyle) {
    store.setBlob(CourseStore::cssName, "body{color:red}\n.dark{--bg:#000}");
    std::string doc = pages.page("T", "", true);
    EXPECT_EQ(doc, "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>T</title>"
                   "<style>body{color:red}\n.dark{--bg:#000}\n"
                   "@media(prefers-color-scheme:dark){:root{--bg:#000}\n}</style><style>" +
                       std::string(OfflinePages::style()) +
                       "</style></head><body><main></main></body></html>");
}

TEST_F(Frame, MissingOrUnreadableBrandSheetGivesAnEmptyBrandBlock) {
    const std::string empty = "<title>T</title><style>\n@media(prefers-color-scheme:dark){}</style>"
                              "<style>:root";
    EXPECT_NE(pages.page("T", "", true).find(empty), std::string::npos);
    // The two bytes at the end are not valid UTF-8, and they cost the whole sheet, including the
    // readable rule before them.
    store.setBlob(CourseStore::cssName, "a{b:c}\xff\xfe");
    EXPECT_NE(pages.page("T", "", true).find(empty), std::string::npos);
}

TEST_F(Frame, BrandSheetCannotEndItsStyleElement) {
    struct Case {
        std::string sheet, kept;
    };
    // Only the characters "</style" are taken out, in upper or lower case, and the rest of the tag
    // stays behind as harmless text. The script tag may stay, since markup inside a style element
    // is plain text until that element closes.
    const Case cases[] = {
        {"a{}</style><script>x()</script>", "a{}><script>x()</script>"},
        {"a{}</STYLE ><b>", "a{} ><b>"},
        // Removing the inner one must not leave a new closing tag behind.
        {"a{}</st</styleyle>", "a{}>"},
    };
    for (const auto& c : cases) {
        store.setBlob(CourseStore::cssName, c.sheet);
        std::string doc = pages.page("T", "", true);
        EXPECT_NE(doc.find("<style>" + c.kept + "\n@media"), std::string::npos) << c.sheet;
        // Only the two style elements of the frame close.
        std::string lower = doc;
        // The cast is needed because tolower is undefined for negative values, which plain char
        // can give for bytes above 127.
        for (auto& ch : lower)
            ch = char(std::tolower(static_cast<unsigned char>(ch)));
        std::size_t closings = 0;
        for (auto at = lower.find("</style"); at != std::string::npos;
             at = lower.find("</style", at + 1))
            ++closings;
        EXPECT_EQ(closings, 2u) << c.sheet;
    }
}

// A .dark ancestor is dropped from the selector, and .dark on its own becomes :root. Selectors in
// the same list that do not use .dark are left out, so ".a, .dark .b" gives only ".b". White space
// around the remaining selector is trimmed, and each restated rule ends with a line break.
TEST(DarkRules, RestatesDarkClassRulesWithoutTheClass) {
    struct Case {
        std::string_view css, rules;
    };
    const Case cases[] = {
        {".dark{--bg:#000}", ":root{--bg:#000}\n"},
        {".a, .dark .b{color:#fff}", ".b{color:#fff}\n"},
        {"a{x:1} .b{y:2}", ""},
        {"", ""},
        // Separated by a line break or a space, both rules are found.
        {".dark{a:1}\n.dark .c{b:2}", ":root{a:1}\n.c{b:2}\n"},
        {".dark{a:1} .dark .c{b:2}", ":root{a:1}\n.c{b:2}\n"},
        // Minified: one rule straight after another is found too.
        {".dark{a:1}.dark .c{b:2}", ":root{a:1}\n.c{b:2}\n"},
        {"p{q:1}.dark .card,.dark .tile{r:2}", ".card,.tile{r:2}\n"},
        // "@" may not stand in the selector list before ".dark"; a rule must
        // follow the start, a "}" or white space.
        {"x @y,.dark{a:1}", ""},
        {"@media screen{.dark{a:1}}", ""},
        {"@media screen{ .dark{a:1}}", ":root{a:1}\n"},
        // ".darker" is another class.
        {".darker .x{a:1}", ""},
        {".dark-mode{a:1}", ""},
        {".darker, .dark .y{a:1}", ".y{a:1}\n"},
        {"\t.dark\t .z \n{a:1}", ".z{a:1}\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OfflinePages::darkRules(c.css), c.rules) << c.css;
}

} // namespace
} // namespace tolvane::testing
