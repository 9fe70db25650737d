/*
 * Checks the plain text made from post markup and from titles, as tables of input and expected
 * output. The rows share no state, so their order is free. Both functions decode character
 * references and reduce white space, but only textOfHtml takes tags out.
 */
#include "search/page_text.hpp"

#include <gtest/gtest.h>

namespace tolvane::search {
namespace {

TEST(PageText, HtmlReadsAsTheWordsAReaderSees) {
    // Inline tags join the text around them, while breaks, comments and dropped elements leave a
    // space, so an empty svg between a and b gives "a b". A script that is never closed swallows
    // the rest. References are decoded once: "&amp;lt;" ends as "&lt;". Names outside the known
    // set stay as typed, and numbers that name no valid character become U+FFFD.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"<p>One</p><p>two</p>", "One two"},
        {"wo<b>rd</b>s and <a href=\"/t/1\">links</a>", "words and links"},
        {"line<br>break<br/>again", "line break again"},
        {"<li>a</li><li>b</li>", "a b"},
        {"  lots \n\t of\r\n  space  ", "lots of space"},
        // What is never shown as text.
        {"a<script>var tide = 1;</script>b", "a b"},
        {"a<SCRIPT type=x>x</Script >b", "a b"},
        {"a<style>p{color:red}</style>b", "a b"},
        {"a<svg><text>x</text></svg>b", "a b"},
        {"a<svg/>b<i>c</i>", "a bc"},
        {"a<!-- hidden -->b", "a b"},
        {"a<!doctype html>b", "a b"},
        {"<img src=\"data:image/png;base64,AAAA\" alt=\"tide\">", ""},
        {"<a title=\"x > y\" href='/a>b'>link</a>", "link"},
        {"before<script>never closed", "before"},
        {"<p unclosed", ""},
        // "<" that begins no tag is text.
        {"a < b and c <3 d<", "a < b and c <3 d<"},
        // Character references.
        {"Tom &amp; Jerry &lt;b&gt;", "Tom & Jerry <b>"},
        {"&amp;lt; stays one step", "&lt; stays one step"},
        {"caf&eacute; &#233; &#xE9; &#XE9;", "caf&eacute; \u00E9 \u00E9 \u00E9"},
        {"&rsquo;quoted&rsquo; &hellip; 3&nbsp;m", "\u2019quoted\u2019 \u2026 3 m"},
        {"&#0; &#xD800; &#99999999; &#x110000;", "\uFFFD \uFFFD \uFFFD \uFFFD"},
        {"&unknown; & alone &#; &#x;", "&unknown; & alone &#; &#x;"},
        // The index's own mark characters never come from the site.
        {"a\uE000b\uE001c &#xE000;d", "a b c d"},
        {"x\u00A0\u00A0y", "x y"},
    };
    for (const auto& [html, text] : cases)
        EXPECT_EQ(textOfHtml(html), text) << html;
}

TEST(PageText, TitlesKeepTheirTagsAsText) {
    // In the last row the reference is decoded, the double space becomes one, and the mark
    // character turns into white space that is trimmed from the end.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"Tom &amp; Jerry", "Tom & Jerry"},
        {"Rough water </style><script>x</script>", "Rough water </style><script>x</script>"},
        {"It&rsquo;s  here \uE000", "It\u2019s here"},
    };
    for (const auto& [title, text] : cases)
        EXPECT_EQ(textOfTitle(title), text) << title;
}

} // namespace
} // namespace tolvane::search
