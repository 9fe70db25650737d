/*
 * Decides which addresses the window may show, which section a link belongs to and which topic a
 * path names, and builds the sidebar's labels and quoted strings for scripts. The functions share
 * no state, and each answer depends on the arguments and the configured hosts. showsSavedCourses()
 * builds on shownAddress(), and topicIdInPath() on the two digit helpers.
 */
#include "controller/address_rules.hpp"
#include "core/config.hpp"
#include "support/json.hpp"
#include "support/text.hpp"

#include <cctype>
#include <charconv>

namespace tolvane {

namespace {

// The leading decimal digits of `text`.
std::string_view leadingDigits(std::string_view text) {
    std::size_t n = 0;
    // The cast is needed because std::isdigit is undefined for negative values, which non-ASCII
    // bytes can be.
    while (n < text.size() && std::isdigit(static_cast<unsigned char>(text[n])))
        ++n;
    return text.substr(0, n);
}

std::optional<std::int64_t> decimal(std::string_view digits) {
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The whole text must be digits that fit 64 bits: "99999999999999999999" is out of range and
    // gives no value.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

} // namespace

std::optional<Url> shownAddress(const WebView& view) {
    const auto address = view.address();
    return address ? Url::parse(*address) : std::nullopt;
}

bool shownInside(const Url& url) {
    const auto scheme = asciiLower(url.scheme());
    if (scheme.empty())
        return false;
    if (scheme == Config::offlineScheme)
        return true;
    // The app's own empty page. Other about:, data: and blob: documents are a
    // page's making: a frame may hold them, the view itself never shows them.
    if (scheme == "about")
        return url.path() == "blank";
    if (scheme != "https")
        return false;
    const auto host = url.host();
    if (!host)
        return false;
    // Hosts are compared whole, so a longer name that merely contains the forum's is not shown
    // inside.
    if (*host == Config::forumHost() || *host == Config::learnHost())
        return true;
    if (*host == Config::siteHost()) {
        const auto path = url.path();
        // "/account" is matched exactly or with a following "/", so "/accounts" does not pass.
        return std::string_view(path).starts_with("/login/app") || path == "/account" ||
               std::string_view(path).starts_with("/account/");
    }
    return false;
}

std::optional<Section> homeSection(const Url& url, Pane from) {
    const auto host = url.host();
    if (!host)
        return std::nullopt;
    std::optional<Section> target;
    if (*host == Config::learnHost())
        target = Section::courses;
    else if (*host == Config::siteHost())
        target = Section::account;
    else if (*host == Config::forumHost())
        target = std::string_view(url.path()).starts_with("/chat") ? Section::chat : Section::home;
    // No section is given when the link's section lives in the pane it came from, so the caller
    // sees a value only for a move to another pane.
    if (!target || sections::pane(*target) == from)
        return std::nullopt;
    return target;
}

std::string jsString(std::string_view text) {
    // Dumped as a one-element array, which lets the JSON writer do the escaping; cutting the outer
    // brackets then leaves the quoted string. A result too short to have brackets gives the
    // literal "/" instead.
    const Bytes encoded = json::dump(Json::array({std::string(text)}));
    std::string literal(encoded.begin(), encoded.end());
    if (literal.size() < 2)
        return "\"/\"";
    return literal.substr(1, literal.size() - 2);
}

std::optional<std::int64_t> topicIdInPath(std::string_view path) {
    if (!std::string_view(path).starts_with("/t/"))
        return std::nullopt;
    const auto rest = path.substr(3);
    const auto slash = rest.find('/');
    const auto first = rest.substr(0, slash);
    // "/t/123" and "/t/123/7" (a post number after the id) are topic 123.
    if (!first.empty() && leadingDigits(first).size() == first.size())
        return decimal(first);
    // "/t/slug/123[/7]": the number after the slug.
    if (slash != std::string_view::npos && !first.empty()) {
        // Tried before the digits that begin the slug, so "/t/12-angry-men/88" is topic 88, not
        // 12.
        if (auto id = leadingDigits(rest.substr(slash + 1)); !id.empty())
            return decimal(id);
    }
    // "/t/12abc": the digits that begin the first piece.
    if (auto id = leadingDigits(first); !id.empty())
        return decimal(id);
    return std::nullopt;
}

std::string sidebarTitle(Section section, int badge) {
    std::string title = "  " + std::string(sections::title(section));
    // Zero and negative counts add nothing; 99 shows as "(99)" and 100 as "(99+)".
    if (badge >= 1)
        title += "  (" + (badge <= 99 ? std::to_string(badge) : std::string("99+")) + ")";
    return title;
}

std::string sidebarSpokenTitle(Section section, int badge) {
    std::string title(sections::title(section));
    // The same limits as in sidebarTitle(), in words: 5 gives ", 5 new" and 100 gives ", more than
    // 99 new".
    if (badge >= 1)
        title += badge <= 99 ? ", " + std::to_string(badge) + " new" : ", more than 99 new";
    return title;
}

bool showsSavedCourses(const WebView& view) {
    const auto url = shownAddress(view);
    if (!url || asciiLower(url->scheme()) != Config::offlineScheme)
        return false;
    // An address without a host equals neither name, so the answer is then false.
    const auto host = url->host();
    return host == "courses" || host == "course";
}

} // namespace tolvane
