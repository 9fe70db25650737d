#include "offline/offline_pages.hpp"

#include "core/config.hpp"
#include "offline/style_sheet.hpp"

#include <charconv>

namespace tolvane {

namespace {
// Pictures come only from inside the page or from the site's own hosts: a
// saved post or lesson that names a picture or a background elsewhere must not
// make the view ask another host for it. Forms go to the search page alone: a
// form in saved site text cannot send what the member types anywhere else.
std::string contentSecurityPolicy() {
    return "default-src 'none'; style-src 'unsafe-inline'; img-src data: https://" +
           Config::forumHost() + " https://" + Config::learnHost() + " https://" +
           Config::siteHost() + "; media-src data:; font-src data:; base-uri 'none'; form-action " +
           OfflinePages::link("search");
}

// The address with what a browser lets stand in one but a strict reading
// refuses percent-encoded: white space and controls, "\"<>\\^`{|}[]", bytes
// beyond ASCII, and a "%" that begins no escape. The path's components decode
// back to the same text, so a topic or course address still finds its page.
std::string offlineEncoded(std::string_view address) {
    constexpr char hex[] = "0123456789ABCDEF";
    auto isHex = [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    };
    std::string out;
    out.reserve(address.size() + 16);
    for (std::size_t i = 0; i < address.size(); ++i) {
        const auto c = static_cast<unsigned char>(address[i]);
        const bool escape =
            c == '%' && i + 2 < address.size() && isHex(address[i + 1]) && isHex(address[i + 2]);
        if (c <= 0x20 || c >= 0x7F || (c == '%' && !escape) ||
            std::string_view("\"<>\\^`{|}[]").find(char(c)) != std::string_view::npos) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += char(c);
        }
    }
    return out;
}

} // namespace

OfflinePages::OfflinePages(Store& store, CourseStore courses, SearchIndex& search,
                           const Clock& clock, DateTexts dates, const Context& context)
    : store_(store), courses_(courses), search_(search), clock_(clock), dates_(std::move(dates)),
      context_(context), wipes_(store.onChange([this](const Store::Change& change) {
          // What the member looked for goes with what was saved for them.
          if (change.kind == Store::Change::Kind::wiped)
              lastQuery_.clear();
      })) {}

std::string_view OfflinePages::style() {
    return offlineStyleSheet();
}

std::string OfflinePages::link(std::string_view path) {
    std::string out(Config::offlineScheme);
    out += "://";
    out += path;
    return out;
}

std::int64_t OfflinePages::topicId(std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-'))
        digits.remove_prefix(1);
    if (digits.empty())
        return 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return 0;
    }
    // from_chars takes a "-" but no "+"; give it the sign it understands.
    // (Built by appending: GCC 12 warns falsely about literal + string here.)
    std::string number;
    if (text.front() == '-')
        number += '-';
    number += digits;
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error != std::errc() || end != number.data() + number.size())
        return 0;
    return value;
}

std::string OfflinePages::pageFor(const Url& url) {
    auto host = url.host();
    std::vector<std::string> parts;
    for (auto& component : url.pathComponents()) {
        if (component != "/")
            parts.push_back(std::move(component));
    }
    if (!host)
        return homePage();
    if (*host == "topic")
        return topicPage(parts.empty() ? 0 : topicId(parts[0]));
    if (*host == "courses")
        return coursesPage();
    if (*host == "search")
        return searchPage(url.firstFormValue("q").value_or(""));
    if (*host == "course") {
        if (parts.size() >= 3 && parts[1] == "item")
            return itemPage(parts[0], parts[2]);
        return coursePage(parts.empty() ? std::string_view() : std::string_view(parts[0]));
    }
    return homePage();
}

SchemeResponse OfflinePages::respond(const Url& url) {
    return answer(url.string(), pageFor(url));
}

SchemeResponse OfflinePages::respond(std::string_view address) {
    if (auto url = Url::parse(address))
        return respond(*url);
    if (auto url = Url::parse(offlineEncoded(address)))
        return respond(*url);
    return answer(std::string(address), homePage());
}

SchemeResponse OfflinePages::answer(std::string url, std::string page) {
    SchemeResponse response;
    response.url = std::move(url);
    response.body = std::move(page);
    response.headers = {
        {"Content-Type", "text/html; charset=utf-8"},
        {"Content-Length", std::to_string(response.body.size())},
        {"Cache-Control", "no-store"},
        {"Content-Security-Policy", contentSecurityPolicy()},
    };
    return response;
}

std::string OfflinePages::savedAgo(Date savedAt) {
    Date now = clock_.now();
    Date latest = now - 60.0;
    return dates_.relative(savedAt < latest ? savedAt : latest, now);
}

} // namespace tolvane
