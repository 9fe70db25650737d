#pragma once
#include "support/task.hpp"

#include <string>
#include <vector>

namespace tolvane {

struct Cookie {
    std::string name;
    std::string value;
    // As the cookie store gives it, possibly with a leading ".".
    std::string domain;
    friend bool operator==(const Cookie&, const Cookie&) = default;
};

// The cookies that the web views hold, so that requests made outside them can
// act as the member who is signed in inside them.
class CookieSource {
public:
    virtual ~CookieSource() = default;
    // Every cookie at the moment of the call, in the store's order.
    virtual Task<std::vector<Cookie>> allCookies() = 0;
};

} // namespace tolvane
