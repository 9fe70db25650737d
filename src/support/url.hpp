#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

// An address, parsed by Boost.URL: an absolute URL or a relative reference.
class Url {
public:
    struct QueryItem {
        std::string name;                 // percent-decoded
        std::optional<std::string> value; // percent-decoded; absent for "?flag"
    };

    // Absent when the text is not a valid URI reference (spaces, bad escapes, ...).
    static std::optional<Url> parse(std::string_view text);

    const std::string& string() const { return text_; }
    // As written; empty for a relative reference.
    std::string scheme() const;
    // Percent-decoded; absent when the address has no authority.
    std::optional<std::string> host() const;
    // The percent-decoded path ("" for "tqoffline://home").
    std::string path() const;
    // The path's non-empty segments, each percent-decoded:
    // "tqoffline://course/c7/item/i3" gives {"c7", "item", "i3"}.
    std::vector<std::string> pathComponents() const;
    bool hasQuery() const;
    // In order; "+" stays "+", as in any URL other than a form body.
    std::vector<QueryItem> queryItems() const;
    // The value of the first item called `name`; an item without "=" gives "".
    std::optional<std::string> firstQueryValue(std::string_view name) const;
    // The same, read as a form sent with GET writes it: "+" is a space.
    std::optional<std::string> firstFormValue(std::string_view name) const;
    // Resolves a relative reference against this address (RFC 3986, section 5).
    std::optional<Url> resolve(std::string_view reference) const;

    friend bool operator==(const Url& a, const Url& b) { return a.text_ == b.text_; }

private:
    explicit Url(std::string text) : text_(std::move(text)) {}
    std::string text_;
};

// An address as a browser would send it, so that one a browser takes also
// parses here: leading and trailing spaces and control characters dropped,
// tabs and line breaks removed, "\\" in the path read as "/", and in the path,
// query and fragment every byte percent-encoded that the browser encodes
// (spaces, controls, everything past ASCII as its UTF-8 bytes, and by part
// '"', "<", ">", "`", "{", "}", "'") or that it leaves as it is although a URI
// may not hold it ("[", "]", "|", "^", "{", "}", "`", "#" after the first, and
// "%" without two hex digits); a server reads the two forms alike. The scheme
// and the host part are left as written.
std::string browserEncoded(std::string_view address);

} // namespace tolvane
