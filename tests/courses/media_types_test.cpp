/*
 * Tests the steps that turn an address found in HTML into an embedded data URI: resolving it to an
 * https URL, settling its media type, and encoding the bytes. Each step answers with an empty
 * optional when it refuses its input, and the tables check those refusals beside the accepted
 * values. The type check takes the declared type together with the URL, because the URL's
 * extension stands in when the declaration says nothing useful.
 */
#include "core/config.hpp"
#include "courses/media_types.hpp"

#include <gtest/gtest.h>

namespace tolvane::media {
namespace {

// Dereferences the parse result unchecked, so the text must be a valid URL.
Url url(std::string_view text) {
    return *Url::parse(text);
}

TEST(MediaUrl, ResolvesAgainstTheLearningSiteAndTakesOnlyHttps) {
    const std::string site = Config::learn();
    struct Case {
        std::string source;
        std::optional<std::string> url;
    };
    // Entities are decoded before the address is resolved, so "&amp;" arrives as a plain "&". An
    // address starting with "//" takes the https scheme, while an upper-case "HTTPS:" is refused.
    // The literal with \xBC is split because the "be" that follows would otherwise be read as more
    // hex digits of the escape.
    const std::vector<Case> cases = {
        {"/media/a.png", site + "/media/a.png"},
        {"media/a.png", site + "/media/a.png"},
        {"https://cdn.example/a.png", "https://cdn.example/a.png"},
        {"//cdn.example/a.png", "https://cdn.example/a.png"},
        {"/img?w=1&amp;h=2", site + "/img?w=1&h=2"},
        {"http://cdn.example/a.png", std::nullopt},
        {"HTTPS://cdn.example/a.png", std::nullopt},
        {"ftp://cdn.example/a.png", std::nullopt},
        // Addresses a browser takes, encoded as it sends them.
        {"/with space.png", site + "/with%20space.png"},
        {"/m/\xC3\xBC"
         "ber [1]|^`.png?s=a b&t=[x]",
         site + "/m/%C3%BCber%20%5B1%5D%7C%5E%60.png?s=a%20b&t=%5Bx%5D"},
        {"/a.png?x=1&amp;y=a b", site + "/a.png?x=1&y=a%20b"},
        {"https://[bad/a.png", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = mediaUrl(c.source);
        EXPECT_EQ(got ? std::optional(got->string()) : std::nullopt, c.url) << c.source;
    }
}

TEST(MediaType, DeclaredTypeFirstThenTheExtensionForUnnamedOrOctetStream) {
    struct Case {
        std::string contentType;
        std::string address;
        std::optional<std::string> type;
    };
    // Empty parts between semicolons are skipped, so ";image/gif" still declares a type while "  ;
    // " declares none and falls back to the extension. The extension is matched without regard to
    // case and ignores the query, but a declared "Image/PNG" is refused.
    const std::vector<Case> cases = {
        {"image/png", "https://x.example/a", "image/png"},
        {"image/png; charset=binary", "https://x.example/a", "image/png"},
        {" \timage/webp \t;q=1", "https://x.example/a", "image/webp"},
        {";image/gif", "https://x.example/a", "image/gif"},
        {"audio/mpeg", "https://x.example/a.png", "audio/mpeg"},
        {"application/octet-stream", "https://x.example/photo.JPG", "image/jpeg"},
        {"binary/octet-stream", "https://x.example/clip.m4a?v=2", "audio/mp4"},
        {"", "https://x.example/d/pic.jpeg", "image/jpeg"},
        {"  ; ", "https://x.example/a.svg", "image/svg+xml"},
        {"", "https://x.example/a.tar.ogg", "audio/ogg"},
        {"application/octet-stream", "https://x.example/a.bmp", std::nullopt},
        {"application/octet-stream", "https://x.example/noextension", std::nullopt},
        {"", "https://x.example/dir.png/", "image/png"},
        {"text/html", "https://x.example/a.png", std::nullopt},
        {"video/mp4", "https://x.example/a.mp4", std::nullopt},
        {"Image/PNG", "https://x.example/a.png", std::nullopt},
        // The type goes into HTML unescaped: nothing that could leave the attribute.
        {"image/png\"onerror=\"x", "https://x.example/a.png", std::nullopt},
        {"image/svg+xml>", "https://x.example/a.svg", std::nullopt},
        {"image/", "https://x.example/a.png", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mediaType(c.contentType, url(c.address)), c.type)
            << "'" << c.contentType << "' " << c.address;
}

TEST(DataURIFor, EncodesStandardBase64WithinTheLimit) {
    auto address = url("https://x.example/a.png");
    // The limit counts the bytes before encoding: "hello" is exactly 5 and passes, though its
    // base64 text has 8 characters.
    EXPECT_EQ(dataURIFor("hello", "image/png", address, 5), "data:image/png;base64,aGVsbG8=");
    // These two bytes split into the six-bit values 62, 63 and 60, which gives "+/8=" and so tells
    // the standard alphabet from the URL-safe one.
    EXPECT_EQ(dataURIFor("\xfb\xff", "image/png", address, 5), "data:image/png;base64,+/8=");
    EXPECT_EQ(dataURIFor("hello!", "image/png", address, 5), std::nullopt);
    EXPECT_EQ(dataURIFor("", "image/png", address, 5), std::nullopt);
    // Well within the limit, so it is the type alone that is refused.
    EXPECT_EQ(dataURIFor("<html>", "text/html", address, 100), std::nullopt);
}

} // namespace
} // namespace tolvane::media
