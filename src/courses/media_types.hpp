#pragma once
#include "support/url.hpp"

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::media {

// Largest medium put inside an item, in bytes of the fetched content.
inline constexpr std::size_t pictureLimit = 4000000;
inline constexpr std::size_t audioLimit = 15000000;

// The limit for a tag found in HTML ("img" pictures, otherwise audio).
inline std::size_t limitForTag(std::string_view lowerTag) {
    return lowerTag == "img" ? pictureLimit : audioLimit;
}

// The address to fetch for an address written in an item: "&amp;" unescaped,
// encoded as a browser would, resolved against the learning site, and only
// when it ends up https.
std::optional<Url> mediaUrl(std::string_view source);

// The type that a "Content-Type" header names: its first non-empty piece
// before ";", without surrounding spaces and tabs; "" when there is none.
std::string declaredType(std::string_view contentType);

// The type of a medium by the lower-cased extension of its path, when known.
std::optional<std::string> typeForExtension(std::string_view lowerExtension);

// The lower-cased extension of the last component of the path; "" for none.
std::string pathExtension(const Url& url);

// The type to put into a data URI: the declared one, or for an unnamed or
// octet-stream one the type of the extension; only pictures and audio.
std::optional<std::string> mediaType(std::string_view contentType, const Url& url);

// "data:" + type + ";base64," + the body in standard Base64, or absent when the
// body is empty, over `limit` bytes, or of a type that is not taken.
std::optional<std::string> dataURIFor(std::string_view body, std::string_view contentType,
                                      const Url& url, std::size_t limit);

// Whether an answer's head promises a medium worth reading: status 200 and a
// type that `mediaType` takes.
bool isMediaHead(int status, std::string_view contentType, const Url& url);

// The media addresses of one item that gave nothing, so that none is fetched
// twice for the same item. One that was only too long may still fit a larger
// limit later (a picture address used again for audio).
class FailedFetches {
public:
    // Whether `url` may still give a medium of up to `limit` bytes.
    bool worthTrying(std::string_view url, std::size_t limit) const;
    // `url` gave nothing: for good, or, when it was too long, for any limit up
    // to `limit`.
    void record(std::string url, std::size_t limit, bool tooLong);

private:
    std::map<std::string, std::size_t, std::less<>> failedUpTo_;
};

} // namespace tolvane::media
