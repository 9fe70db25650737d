/*
 * Checks an address once and then answers questions about it from its text alone. Parsing accepts
 * or rejects the text, the object stores just the string, and the accessors for single parts parse
 * it again through view and return their own copies. The Boost views borrow that string, so none
 * of them leaves a method. browserEncoded works on raw text before any of this: run first, it
 * turns a loosely typed address into one the strict parser can take.
 */
#include "support/url.hpp"

#include <boost/url.hpp>

namespace tolvane {

namespace urls = boost::urls;

namespace {
urls::url_view view(const std::string& text) {
    // Only texts that parsed are ever stored, so this cannot fail.
    return urls::parse_uri_reference(text).value();
}
// Keeps "+" literal when decoding: "a+b%20c" gives "a+b c". The form lookup sets the opposite
// option itself.
urls::encoding_opts plainOpts() {
    urls::encoding_opts opts;
    opts.space_as_plus = false;
    return opts;
}
} // namespace

std::optional<Url> Url::parse(std::string_view text) {
    auto parsed = urls::parse_uri_reference(urls::string_view(text.data(), text.size()));
    if (!parsed)
        return std::nullopt;
    // The parse result points into the caller's buffer, so the object takes its own copy of the
    // text.
    return Url(std::string(text));
}

std::string Url::scheme() const {
    return std::string(view(text_).scheme());
}

std::optional<std::string> Url::host() const {
    auto v = view(text_);
    if (!v.has_authority())
        return std::nullopt;
    return v.host();
}

std::string Url::path() const {
    return view(text_).encoded_path().decode(plainOpts());
}

std::vector<std::string> Url::pathComponents() const {
    std::vector<std::string> out;
    for (auto segment : view(text_).encoded_segments()) {
        // Doubled or trailing slashes give empty segments, which are dropped: "/a//b/" yields "a"
        // and "b".
        if (!segment.empty())
            out.push_back(segment.decode(plainOpts()));
    }
    return out;
}

bool Url::hasQuery() const {
    return view(text_).has_query();
}

std::vector<Url::QueryItem> Url::queryItems() const {
    std::vector<QueryItem> out;
    auto v = view(text_);
    if (!v.has_query())
        return out;
    // Boost.URL 1.81 walks past the end of an empty query that a fragment
    // follows ("?#"); an empty query is one item without a name or a value.
    if (v.encoded_query().empty()) {
        out.push_back(QueryItem{"", std::nullopt});
        return out;
    }
    for (auto param : v.encoded_params()) {
        QueryItem item{param.key.decode(plainOpts()), std::nullopt};
        if (param.has_value)
            item.value = param.value.decode(plainOpts());
        out.push_back(std::move(item));
    }
    return out;
}

std::optional<std::string> Url::firstQueryValue(std::string_view name) const {
    for (auto& item : queryItems()) {
        if (item.name == name)
            return item.value.value_or("");
    }
    return std::nullopt;
}

std::optional<std::string> Url::firstFormValue(std::string_view name) const {
    auto v = view(text_);
    // An empty query must be turned away before encoded_params is walked, as in queryItems, but
    // here it yields no item at all.
    if (!v.has_query() || v.encoded_query().empty())
        return std::nullopt;
    urls::encoding_opts form;
    form.space_as_plus = true;
    for (auto param : v.encoded_params()) {
        if (param.key.decode(form) == name)
            return param.has_value ? param.value.decode(form) : std::string();
    }
    return std::nullopt;
}

namespace {

bool isHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The length of "scheme:" at the start of `text`, 0 when there is none.
std::size_t schemeLength(std::string_view text) {
    if (text.empty() || !isAlpha(text[0]))
        return 0;
    for (std::size_t i = 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ':')
            return i + 1;
        if (!isAlpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.')
            return 0;
    }
    return 0;
}

enum class Part { path, query, fragment };

// Takes an unsigned byte so that UTF-8 bytes, 0x80 and up, fall in the upper range instead of
// comparing as negative.
bool mustEncode(unsigned char c, Part part) {
    if (c <= 0x20 || c >= 0x7F)
        return true;
    // What a URI may not hold anywhere after the host.
    if (std::string_view("\"<>[\\]^`{|}").find(char(c)) != std::string_view::npos)
        return true;
    if (c == '#')
        return part == Part::fragment;
    return c == '\'' && part == Part::query;
}

void appendEncoded(std::string& out, std::string_view text, Part part) {
    constexpr char hex[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c == '\\' && part == Part::path)
            c = '/';
        // An existing escape such as "%20" is kept, so it is not encoded twice; the "%" in "5%" or
        // "%zz" becomes "%25".
        const bool strayPercent =
            c == '%' && !(i + 2 < text.size() && isHex(text[i + 1]) && isHex(text[i + 2]));
        if (mustEncode(c, part) || strayPercent) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += char(c);
        }
    }
}

} // namespace

std::string browserEncoded(std::string_view address) {
    auto isBlank = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!address.empty() && isBlank(address.front()))
        address.remove_prefix(1);
    while (!address.empty() && isBlank(address.back()))
        address.remove_suffix(1);
    std::string text;
    for (char c : address) {
        if (c != '\t' && c != '\n' && c != '\r')
            text += c;
    }

    // Scheme and authority stay as written.
    std::size_t start = schemeLength(text);
    if (text.compare(start, 2, "//") == 0) {
        auto end = text.find_first_of("/?#\\", start + 2);
        start = end == std::string::npos ? text.size() : end;
    }
    std::string out = text.substr(0, start);
    std::string_view rest = std::string_view(text).substr(start);
    auto fragmentAt = rest.find('#');
    // The fragment is cut off first, because a "?" after "#" belongs to the fragment and must not
    // start a query.
    auto beforeFragment = rest.substr(0, fragmentAt);
    auto queryAt = beforeFragment.find('?');
    appendEncoded(out, beforeFragment.substr(0, queryAt), Part::path);
    if (queryAt != std::string_view::npos) {
        out += '?';
        appendEncoded(out, beforeFragment.substr(queryAt + 1), Part::query);
    }
    if (fragmentAt != std::string_view::npos) {
        out += '#';
        appendEncoded(out, rest.substr(fragmentAt + 1), Part::fragment);
    }
    return out;
}

std::optional<Url> Url::resolve(std::string_view reference) const {
    auto base = view(text_);
    auto ref = urls::parse_uri_reference(urls::string_view(reference.data(), reference.size()));
    // Resolution needs an absolute base, so a relative one gives nothing, just like a reference
    // that does not parse.
    if (!ref || !base.has_scheme())
        return std::nullopt;
    urls::url out;
    if (!urls::resolve(base, *ref, out))
        return std::nullopt;
    return Url(std::string(out.buffer()));
}

} // namespace tolvane
