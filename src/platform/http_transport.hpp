#pragma once
#include "support/bytes.hpp"
#include "support/task.hpp"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvane {

// Header fields in the order they are sent; names keep the case they are given.
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpResponse;

struct HttpRequest {
    std::string url;
    std::string method = "GET";
    // Sent exactly as listed: the transport adds only "User-Agent" and what the
    // protocol itself needs (Host, Content-Length).
    HttpHeaders headers;
    Bytes body;
    // The longest the exchange may go without progress: from sending to the
    // answer's head, and between any two pieces of its body. A body that keeps
    // arriving is never cut off, however long it takes in all.
    std::chrono::nanoseconds timeout = std::chrono::seconds(60);

    // The longest body worth reading. A longer one is not read past this: the
    // answer comes back with an empty body and `bodyRead` tooLong, and no more
    // than about this many bytes were ever held.
    std::optional<std::size_t> maxBodyBytes;
    // Sees the answer's head (status and content type, body still empty) before
    // any of the body is read; false leaves the body unread (`bodyRead` unwanted).
    std::function<bool(const HttpResponse& head)> wantBody;
    // The Cookie header for the address a redirect leads to ("" for none).
    // Without it, a Cookie header goes on only to the same host, and never from
    // https down to http.
    std::function<std::string(const std::string& url)> redirectCookie;

    // The value of the first header called `name`, compared without case.
    std::optional<std::string> header(std::string_view name) const {
        auto same = [name](const std::string& other) {
            return std::equal(name.begin(), name.end(), other.begin(), other.end(),
                              [](char a, char b) { return lower(a) == lower(b); });
        };
        for (const auto& [key, value] : headers)
            if (same(key))
                return value;
        return std::nullopt;
    }

private:
    static char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
};

struct HttpResponse {
    // Whether `body` is the whole body, or why it was left unread.
    enum class BodyRead { whole, tooLong, unwanted };

    // 0 when the answer was not an HTTP response.
    int status = 0;
    Bytes body;
    // The "Content-Type" header as received; empty when there was none.
    std::string contentType;
    BodyRead bodyRead = BodyRead::whole;
};

// Any failure to get an answer at all: no connection, refused, timed out, TLS,
// cancelled. what() is the platform's own description.
class TransportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Sends HTTP requests; keeps no cookies and adds none.
class HttpTransport {
public:
    virtual ~HttpTransport() = default;
    // The answer, whatever its status; throws TransportError when there is none.
    virtual Task<HttpResponse> send(HttpRequest request) = 0;
};

} // namespace tolvane
