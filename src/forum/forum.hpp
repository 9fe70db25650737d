#pragma once
#include "platform/cookie_source.hpp"
#include "platform/http_transport.hpp"
#include "signin/app_error.hpp"
#include "support/json.hpp"
#include "support/shared.hpp"
#include "support/task.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tolvane {

// HTTP to the site's three hosts outside the web views. Requests carry the web
// views' cookies for the site host and the hosts under it, so they act as the
// member signed in inside the window; every other host gets no cookies.
//
// Transport failures (TransportError) reach callers unchanged. Status codes are
// returned for callers to judge, except by `json` and `currentUser`.
class Forum : public SharedInstance<Forum> {
public:
    // The signed-in member as the forum reports it.
    struct User {
        std::string username;
        std::optional<std::string> name;
        std::int64_t unread = 0;
        friend bool operator==(const User&, const User&) = default;
    };

    // The answer of the site's login endpoint: the body read as a JSON object
    // (empty when it is not one).
    struct LoginAnswer {
        int status = 0;
        Json answer = Json::object();
    };

    // The failure of a ticket exchange.
    class TicketError : public std::runtime_error {
    public:
        enum class Kind { other, ended };

        // The exchange failed; `message` goes to the status line.
        static TicketError other(std::string message) {
            return TicketError(Kind::other, std::move(message));
        }
        // The site no longer accepts the token: the member's sign-in has ended.
        static TicketError ended() {
            return TicketError(Kind::ended, "The site no longer accepts the session token.");
        }

        Kind kind() const { return kind_; }
        const std::string& message() const { return message_; }

    private:
        TicketError(Kind kind, std::string message)
            : std::runtime_error(message), kind_(kind), message_(std::move(message)) {}
        Kind kind_;
        std::string message_;
    };

    // How much of a body `fetch` reads: nothing when `wanted` refuses the
    // answer's head, and nothing past `maxBytes` (see HttpRequest).
    struct BodyLimit {
        std::optional<std::size_t> maxBytes;
        std::function<bool(const HttpResponse& head)> wanted;
    };

    static constexpr std::chrono::seconds requestTimeout{60};

    Forum(HttpTransport& transport, CookieSource& cookies)
        : transport_(transport), cookies_(cookies) {}

    // GET any absolute URL. With an origin, also "Origin" and "Referer": origin + "/".
    // A redirect takes the cookies of the address it leads to, by the same rule.
    Task<HttpResponse> fetch(std::string url, std::string accept = "*/*",
                             std::optional<std::string> origin = std::nullopt,
                             BodyLimit limit = {});
    // GET Config::forum() + path as JSON; the status and body (and content type).
    Task<HttpResponse> get(std::string path);
    // GET a path that must answer 200 with a JSON object; AppError
    // "The forum answered <status>." otherwise.
    Task<Json> json(std::string path);
    // The member the forum knows through the web views' cookies; absent when
    // nobody is signed in there or the answer says nothing usable.
    Task<std::optional<User>> currentUser();

    // POST `body` as JSON to the site's "/login/app" endpoint, without cookies.
    Task<LoginAnswer> loginApp(Json body);
    // Exchanges the session token for a one-time login ticket and gives the
    // address that signs a web view in and leads it on to `next`. Throws
    // TicketError, or TransportError when the site cannot be reached.
    Task<std::string> ticketURL(std::string token, std::string next);
    // Ends the token's session at the site; never fails towards the caller.
    Task<void> endSession(std::string token);

    // The Cookie header value for `host` from the web views' cookies, possibly empty.
    Task<std::string> cookieHeader(std::string host);
    // The Cookie header that a request to `url` carries, from `cookies`: those
    // of its host when that is the site host or one under it and the address
    // is https; otherwise "".
    static std::string cookieHeaderFor(const std::vector<Cookie>& cookies, std::string_view url);
    // Whether a cookie of `domain` goes to `host`.
    static bool cookieMatches(std::string_view domain, std::string_view host);
    // The ticket address for a ticket and a next address.
    static std::string ticketAddress(std::string_view ticket, std::string_view next);

private:
    HttpTransport& transport_;
    CookieSource& cookies_;
};

} // namespace tolvane
