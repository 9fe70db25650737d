#include "support/url.hpp"

#include <boost/url.hpp>

namespace tolvane {

namespace urls = boost::urls;

namespace {
urls::url_view view(const std::string& text) {
    // Only texts that parsed are ever stored, so this cannot fail.
    return urls::parse_uri_reference(text).value();
}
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

std::optional<Url> Url::resolve(std::string_view reference) const {
    auto base = view(text_);
    auto ref = urls::parse_uri_reference(urls::string_view(reference.data(), reference.size()));
    if (!ref || !base.has_scheme())
        return std::nullopt;
    urls::url out;
    if (!urls::resolve(base, *ref, out))
        return std::nullopt;
    return Url(std::string(out.buffer()));
}

} // namespace tolvane
