/*
 * Tests the search for media addresses in HTML and the replacement of those addresses by data
 * URIs. Both tests walk a table of inputs and compare whole results, so an extra, missing or
 * reordered match fails as well as a wrong one. The search returns the address exactly as the
 * attribute holds it, and the replacement looks that same text up, so what the first finds can
 * serve as a key for the second.
 */
#include "courses/media_pattern.hpp"

#include <gtest/gtest.h>

namespace tolvane::media {
namespace {

std::vector<Source> find(std::string_view html) {
    return SrcPattern::shared().find(html);
}

TEST(SrcPattern, FindsDoubleQuotedSrcOfPictureAndAudioTagsOnly) {
    struct Case {
        std::string html;
        std::vector<Source> found;
    };
    // The tag name comes back in lower case while the address keeps its own: IMG with "A.PNG"
    // gives "img" and "A.PNG". An empty list means no match, as for single-quoted, unquoted and
    // empty values.
    const std::vector<Case> cases = {
        {"<p>No media here.</p>", {}},
        {R"(<img src="a.png">)", {{"img", "a.png"}}},
        {R"(<IMG SRC="A.PNG">)", {{"img", "A.PNG"}}},
        {R"(<Audio controls Src="/s.mp3"></Audio>)", {{"audio", "/s.mp3"}}},
        {R"(<video><source type="audio/mpeg" src="v.mp3"></video>)", {{"source", "v.mp3"}}},
        {R"(<img src='single.png'>)", {}},
        {R"(<img src=bare.png>)", {}},
        {R"(<img srcset="x.png 2x">)", {}},
        {R"(<img src="">)", {}},
        {R"(<iframe src="page.html"></iframe><video src="v.mp4"></video>)", {}},
        {R"(<imgx src="x.png">)", {}},
        // data-src does not follow white space directly; the real src does.
        {R"(<img data-src="lazy.png" src="real.png">)", {{"img", "real.png"}}},
        // Only the first src after white space of each tag, and never past its ">".
        {R"(<img alt="x" src="1.png" src="2.png">)", {{"img", "1.png"}}},
        {R"(<img alt="x"> src="outside.png")", {}},
        {"<img\nsrc=\"line.png\">", {{"img", "line.png"}}},
        // Unicode white space counts, as it does for the platform's engine.
        {"<img\u00a0src=\"nbsp.png\">", {{"img", "nbsp.png"}}},
        {R"(<p>é</p><img src="ü/ß.png"><audio src="b.ogg">)",
         {{"img", "ü/ß.png"}, {"audio", "b.ogg"}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(find(c.html), c.found) << c.html;
}

TEST(SrcPattern, BytesThatAreNotUtf8DoNotHideLaterMatches) {
    // The bytes 0xff and 0xfe occur nowhere in valid UTF-8, so a search that gave up at the first
    // bad byte would return an empty list here.
    std::string html = "<p>\xff\xfe</p><img src=\"after.png\">";
    EXPECT_EQ(find(html), (std::vector<Source>{{"img", "after.png"}}));
}

TEST(ReplaceSources, ReplacesEveryOccurrenceOfTheAttributeTextWithExactAddresses) {
    // Keys are the attribute text as it stands in the HTML, entities still encoded, hence
    // "b&amp;c" and not "b&c".
    const Replacements uris = {{"a.png", "data:image/png;base64,QQ=="},
                               {"b&amp;c", "data:image/gif;base64,Qg=="}};
    struct Case {
        std::string html;
        std::string expected;
    };
    // The attribute name matches in either case but is written back in lower case, so SRC="a.png"
    // becomes src="data:...". A value without its closing quote stays as it is.
    const std::vector<Case> cases = {
        {R"(<img src="a.png"><img SRC="a.png">)",
         R"(<img src="data:image/png;base64,QQ=="><img src="data:image/png;base64,QQ==">)"},
        // The address is compared exactly, letter case included.
        {R"(<img src="A.png">)", R"(<img src="A.png">)"},
        {R"(<img src="a.png?x">)", R"(<img src="a.png?x">)"},
        // The attribute text is replaced wherever it stands.
        {R"(<div data-src="a.png"></div>)", R"(<div data-src="data:image/png;base64,QQ=="></div>)"},
        {R"(<img src="b&amp;c">)", R"(<img src="data:image/gif;base64,Qg==">)"},
        {R"(<img href="a.png">)", R"(<img href="a.png">)"},
        {R"(<img src="a.png)", R"(<img src="a.png)"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(replaceSources(c.html, uris), c.expected) << c.html;
}

} // namespace
} // namespace tolvane::media
