/*
 * Decides which addresses and answers count as pictures or audio, and turns a fetched body into a
 * data URI. An address goes through `mediaUrl` before the request; `isMediaHead` then judges the
 * answer's head and `dataURIFor` its body. Both take the type from `mediaType`, so for the same
 * header and URL they agree on it. `FailedFetches` stands apart from this path: its map remembers,
 * by address, up to which limit a fetch is pointless.
 */
#include "courses/media_types.hpp"

#include "core/config.hpp"
#include "support/text.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

namespace tolvane::media {

namespace {

// Keys are matched exactly, so they need lower case and no dot. The types pass through the same
// image/audio check in `mediaType` as declared ones.
constexpr std::array<std::pair<std::string_view, std::string_view>, 10> extensionTypes{{
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"webp", "image/webp"},
    {"gif", "image/gif"},
    {"mp3", "audio/mpeg"},
    {"m4a", "audio/mp4"},
    {"ogg", "audio/ogg"},
    {"wav", "audio/wav"},
}};

// The characters of an HTTP token (RFC 9110).
bool isTokenChar(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(char(c)) != std::string_view::npos;
}

// A type goes into an HTML attribute unescaped, so it must be a plain
// "token/token" and nothing a server could use to leave the attribute.
bool isPlainType(std::string_view type) {
    auto slash = type.find('/');
    if (slash == std::string_view::npos || slash == 0 || slash + 1 == type.size())
        return false;
    for (std::size_t i = 0; i < type.size(); ++i) {
        // A second slash is refused here too, since "/" is not a token character: "image/a/b"
        // fails at its second slash.
        if (i != slash && !isTokenChar(static_cast<unsigned char>(type[i])))
            return false;
    }
    return true;
}

// Standard Base64 straight into the end of `out`: audio reaches 20 MB encoded,
// and a second copy of it would cost as much as the encoding.
void appendBase64(std::string& out, std::string_view data) {
    const std::size_t start = out.size();
    // Four characters for each started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8. The
    // pointer is taken after this because resizing may move the buffer.
    out.resize(start + (data.size() + 2) / 3 * 4);
    auto* to = reinterpret_cast<unsigned char*>(out.data() + start);
    const auto* from = reinterpret_cast<const unsigned char*>(data.data());
    // EVP_EncodeBlock takes an int length; chunks of a multiple of three bytes
    // leave padding to the last one only.
    constexpr std::size_t chunk = 3 * (1 << 20);
    for (std::size_t at = 0; at < data.size(); at += chunk) {
        const auto n = std::min(chunk, data.size() - at);
        // The call also writes a NUL that its result does not count. The next chunk overwrites it,
        // and the last one falls on the string's own terminator.
        to += EVP_EncodeBlock(to, from + at, int(n));
    }
}

} // namespace

std::optional<Url> mediaUrl(std::string_view source) {
    // Parsed on the first call and kept, so a base that fails to parse makes every later call
    // return nothing.
    static const std::optional<Url> base = Url::parse(Config::learn() + "/");
    if (!base)
        return std::nullopt;
    auto url = base->resolve(browserEncoded(replaceAll(source, "&amp;", "&")));
    // Checked after resolving, so that a relative address is judged by the scheme it takes from
    // the base.
    if (!url || url->scheme() != "https")
        return std::nullopt;
    return url;
}

std::string declaredType(std::string_view contentType) {
    std::string_view first;
    std::size_t at = 0;
    // `<=` lets the scan end on an empty last piece. For ";image/png" the first piece is empty,
    // `at` becomes 1, and the rest is taken.
    while (at <= contentType.size()) {
        auto end = contentType.find(';', at);
        if (end == std::string_view::npos)
            end = contentType.size();
        if (end > at) {
            first = contentType.substr(at, end - at);
            break;
        }
        at = end + 1;
    }
    auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    while (!first.empty() && isBlank(first.front()))
        first.remove_prefix(1);
    while (!first.empty() && isBlank(first.back()))
        first.remove_suffix(1);
    return std::string(first);
}

std::optional<std::string> typeForExtension(std::string_view lowerExtension) {
    for (const auto& [extension, type] : extensionTypes) {
        if (extension == lowerExtension)
            return std::string(type);
    }
    return std::nullopt;
}

std::string pathExtension(const Url& url) {
    auto components = url.pathComponents();
    if (components.empty())
        return {};
    const auto& last = components.back();
    auto dot = last.rfind('.');
    if (dot == std::string::npos)
        return {};
    std::string extension = last.substr(dot + 1);
    for (auto& c : extension) {
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    return extension;
}

std::optional<std::string> mediaType(std::string_view contentType, const Url& url) {
    std::string type = declaredType(contentType);
    // Any other declared type wins over the extension: "text/html" for a ".png" address is refused
    // below.
    if (type.empty() || type == "application/octet-stream" || type == "binary/octet-stream") {
        auto byExtension = typeForExtension(pathExtension(url));
        if (!byExtension)
            return std::nullopt;
        type = std::move(*byExtension);
    }
    if (!type.starts_with("image/") && !type.starts_with("audio/"))
        return std::nullopt;
    if (!isPlainType(type))
        return std::nullopt;
    return type;
}

bool isMediaHead(int status, std::string_view contentType, const Url& url) {
    return status == 200 && mediaType(contentType, url).has_value();
}

bool FailedFetches::worthTrying(std::string_view url, std::size_t limit) const {
    auto found = failedUpTo_.find(url);
    // An address too long for 4000000 bytes is tried again for 15000000, but not for 4000000.
    return found == failedUpTo_.end() || limit > found->second;
}

void FailedFetches::record(std::string url, std::size_t limit, bool tooLong) {
    // No limit exceeds SIZE_MAX, so this value rules the address out for good.
    const std::size_t upTo = tooLong ? limit : SIZE_MAX;
    auto [at, added] = failedUpTo_.emplace(std::move(url), upTo);
    // Keeping the larger value means a later "too long" cannot reopen an address that failed for
    // good.
    if (!added)
        at->second = std::max(at->second, upTo);
}

std::optional<std::string> dataURIFor(std::string_view body, std::string_view contentType,
                                      const Url& url, std::size_t limit) {
    // The limit counts raw bytes and is inclusive; the URI comes out about a third longer.
    if (body.empty() || body.size() > limit)
        return std::nullopt;
    auto type = mediaType(contentType, url);
    if (!type)
        return std::nullopt;
    std::string uri = "data:" + *type + ";base64,";
    appendBase64(uri, body);
    return uri;
}

} // namespace tolvane::media
