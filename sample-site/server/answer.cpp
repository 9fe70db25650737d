// The kinds of answer (JSON, HTML, redirect, error) and HTML escaping.
#include "content.hpp"

namespace tolvane::sample {

// Works byte by byte, so multi-byte UTF-8 passes through unchanged. Each input character is
// replaced once, so `&lt;` comes out as `&amp;lt;`. Both kinds of quote are covered, so the result
// fits in an attribute quoted either way.
std::string escapeHtml(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

Answer Answer::json(const Json& value, int status) {
    return Answer{status, "application/json; charset=utf-8", json::dump(value), {}};
}

Answer Answer::html(std::string body, int status) {
    return Answer{status, "text/html; charset=utf-8", std::move(body), {}};
}

Answer Answer::redirect(const std::string& location) {
    Answer answer{302,
                  "text/html; charset=utf-8",
                  "<!doctype html><p><a href=\"" + escapeHtml(location) + "\">Continue</a></p>",
                  {}};
    // The header takes the address as given. Only the link in the body is escaped, since there it
    // has to stay inside its `href`.
    answer.headers.emplace_back("Location", location);
    return answer;
}

Answer Answer::error(int status, const std::string& message) {
    // The message goes out twice, under "errors" and under "error".
    return json({{"errors", {message}}, {"error", message}}, status);
}

} // namespace tolvane::sample
