#include "forum/forum.hpp"

#include "core/config.hpp"
#include "support/encoding.hpp"
#include "support/url.hpp"

#include <algorithm>
#include <limits>

namespace tolvane {

namespace {

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool sameText(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return lower(x) == lower(y); });
}

bool endsWithDotted(std::string_view host, std::string_view domain) {
    return host.size() > domain.size() && host[host.size() - domain.size() - 1] == '.' &&
           sameText(host.substr(host.size() - domain.size()), domain);
}

// The scheme and authority of an absolute address, parsed on their own so that
// characters a strict parser refuses later on (the "[]" of "post_ids[]=") do
// not matter here. Absent when there is no host.
std::optional<Url> schemeAndHost(std::string_view url) {
    auto start = url.find("://");
    if (start == std::string_view::npos)
        return std::nullopt;
    auto end = url.find_first_of("/?#", start + 3);
    auto parsed = Url::parse(url.substr(0, end));
    if (!parsed || !parsed->host() || parsed->host()->empty())
        return std::nullopt;
    return parsed;
}

// Cookies are only for the site host and the hosts under it, and only over
// HTTPS: a plain-HTTP address would put the member's session on the wire.
std::optional<std::string> cookieHost(const Url& url) {
    auto host = url.host();
    if (!host || !sameText(url.scheme(), "https"))
        return std::nullopt;
    const auto& site = Config::siteHost();
    if (sameText(*host, site) || endsWithDotted(*host, site))
        return host;
    return std::nullopt;
}

// Built outside the coroutines: GCC 12 mis-compiles braced JSON literals there.
Json loginBody(std::string token, bool logout) {
    Json body = {{"token", std::move(token)}};
    if (logout)
        body["logout"] = true;
    return body;
}

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<std::int64_t>::max()
                     : std::numeric_limits<std::int64_t>::min();
    return sum;
}

} // namespace

bool Forum::cookieMatches(std::string_view domain, std::string_view host) {
    if (domain.starts_with('.'))
        domain.remove_prefix(1);
    if (domain.empty())
        return false;
    return sameText(domain, host) || endsWithDotted(host, domain);
}

namespace {

std::string joinedFor(const std::vector<Cookie>& cookies, std::string_view host) {
    std::string header;
    for (const auto& cookie : cookies) {
        if (!Forum::cookieMatches(cookie.domain, host))
            continue;
        if (!header.empty())
            header += "; ";
        header += cookie.name + "=" + cookie.value;
    }
    return header;
}

// Gives the request the member's cookies, and for each redirect those of the
// new address from the same snapshot of the store.
void addCookies(HttpRequest& request, std::vector<Cookie> all, std::string_view host) {
    auto cookie = joinedFor(all, host);
    if (!cookie.empty())
        request.headers.emplace_back("Cookie", std::move(cookie));
    request.redirectCookie = [all = std::move(all)](const std::string& url) {
        return Forum::cookieHeaderFor(all, url);
    };
}

} // namespace

Task<std::string> Forum::cookieHeader(std::string host) {
    co_return joinedFor(co_await cookies_.allCookies(), host);
}

std::string Forum::cookieHeaderFor(const std::vector<Cookie>& cookies, std::string_view url) {
    auto parsed = schemeAndHost(url);
    auto host = parsed ? cookieHost(*parsed) : std::nullopt;
    return host ? joinedFor(cookies, *host) : std::string();
}

Task<HttpResponse> Forum::fetch(std::string url, std::string accept,
                                std::optional<std::string> origin, BodyLimit limit) {
    auto parsed = schemeAndHost(url);
    if (!parsed)
        throw TransportError("unsupported URL: " + url);

    HttpRequest request;
    request.url = std::move(url);
    request.timeout = requestTimeout;
    request.maxBodyBytes = limit.maxBytes;
    request.wantBody = std::move(limit.wanted);
    request.headers.emplace_back("Accept", std::move(accept));
    if (origin) {
        request.headers.emplace_back("Origin", *origin);
        request.headers.emplace_back("Referer", *origin + "/");
    }
    // A request that starts outside the site never gains the member's cookies,
    // wherever it is redirected.
    if (auto host = cookieHost(*parsed))
        addCookies(request, co_await cookies_.allCookies(), *host);
    co_return co_await transport_.send(std::move(request));
}

Task<HttpResponse> Forum::get(std::string path) {
    // Paths are built from fixed text and numbers. Only one that begins with
    // "/" keeps the address on the forum host ("@other.host/" would not), so
    // any other is refused rather than sent with the forum's cookies.
    if (!path.starts_with('/'))
        throw TransportError("unsupported URL: " + Config::forum() + path);
    HttpRequest request;
    request.url = Config::forum() + path;

    request.timeout = requestTimeout;
    request.headers.emplace_back("Accept", "application/json");
    addCookies(request, co_await cookies_.allCookies(), Config::forumHost());
    co_return co_await transport_.send(std::move(request));
}

Task<Json> Forum::json(std::string path) {
    auto response = co_await get(std::move(path));
    if (response.status == 200) {
        if (auto object = json::parseObject(response.body))
            co_return std::move(*object);
    }
    throw AppError("The forum answered " + std::to_string(response.status) + ".");
}

Task<std::optional<Forum::User>> Forum::currentUser() {
    auto response = co_await get("/session/current.json");
    if (response.status != 200)
        co_return std::nullopt;
    auto body = json::parseObject(response.body);
    if (!body)
        co_return std::nullopt;
    const Json* current = json::object(*body, "current_user");
    if (!current)
        co_return std::nullopt;
    auto username = json::string(*current, "username");
    if (!username)
        co_return std::nullopt;

    User user;
    user.username = std::move(*username);
    user.name = json::string(*current, "name");
    if (auto all = json::integer(*current, "all_unread_notifications_count"))
        user.unread = *all;
    else
        user.unread = saturatingAdd(
            json::integer(*current, "unread_notifications").value_or(0),
            json::integer(*current, "unread_high_priority_notifications").value_or(0));
    co_return user;
}

Task<Forum::LoginAnswer> Forum::loginApp(Json body) {
    HttpRequest request;
    request.url = Config::site() + "/login/app";
    request.method = "POST";
    request.timeout = requestTimeout;
    request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
    // The strict writer: a token that is not valid UTF-8 cannot be sent as JSON.
    try {
        request.body = body.dump();
    } catch (const Json::exception&) {
        throw std::invalid_argument("The login request cannot be written as JSON.");
    }

    auto response = co_await transport_.send(std::move(request));
    LoginAnswer answer;
    answer.status = response.status;
    if (auto object = json::parseObject(response.body))
        answer.answer = std::move(*object);
    co_return answer;
}

std::string Forum::ticketAddress(std::string_view ticket, std::string_view next) {
    return Config::site() + "/login/app?ticket=" + percentEncodeUnreserved(ticket) +
           "&next=" + percentEncodeUnreserved(next);
}

Task<std::string> Forum::ticketURL(std::string token, std::string next) {
    LoginAnswer reply = co_await loginApp(loginBody(std::move(token), false));
    const int status = reply.status;
    const Json& answer = reply.answer;
    if (status == 401)
        throw TicketError::ended();
    if (status == 200) {
        if (auto ticket = json::string(answer, "ticket"))
            co_return ticketAddress(*ticket, next);
    }
    // An empty error text would leave the status line blank; it counts as none.
    auto error = json::string(answer, "error");
    if (error && !error->empty())
        throw TicketError::other(std::move(*error));
    throw TicketError::other(Config::siteHost() + " answered " + std::to_string(status) + ".");
}

Task<void> Forum::endSession(std::string token) {
    try {
        co_await loginApp(loginBody(std::move(token), true));
    } catch (...) {
        // Signing out is already complete here; the site's answer changes nothing.
    }
}

} // namespace tolvane
