#pragma once
#include "support/bytes.hpp"
#include "support/task.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvane {

// Header fields in the order they are sent; names keep the case they are given.
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string url;
    std::string method = "GET";
    // Sent exactly as listed: the transport adds only "User-Agent" and what the
    // protocol itself needs (Host, Content-Length).
    HttpHeaders headers;
    Bytes body;
    // The limit for the whole exchange, from sending to the last byte of the body.
    std::chrono::nanoseconds timeout = std::chrono::seconds(60);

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
    // 0 when the answer was not an HTTP response.
    int status = 0;
    Bytes body;
    // The "Content-Type" header as received; empty when there was none.
    std::string contentType;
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
