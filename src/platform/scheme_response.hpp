#pragma once
#include "support/bytes.hpp"

#include <string>
#include <utility>
#include <vector>

namespace tolvane {

// A complete answer to one request of the offline scheme, ready for the web
// view's scheme handler: status line, header fields in order, and the body.
struct SchemeResponse {
    std::string url;
    int status = 200;
    std::string httpVersion = "HTTP/1.1";
    std::vector<std::pair<std::string, std::string>> headers;
    Bytes body; // UTF-8

    // The value of the first header field called `name` (exact spelling), or "".
    std::string header(std::string_view name) const {
        for (const auto& [key, value] : headers) {
            if (key == name)
                return value;
        }
        return {};
    }
};

} // namespace tolvane
