#pragma once
#include "platform/cookie_source.hpp"

#include <vector>

namespace tolvane::testing {

// The web views' cookies, as a plain list the test fills; counts the reads.
class FakeCookieSource final : public CookieSource {
public:
    Task<std::vector<Cookie>> allCookies() override {
        ++reads;
        co_return cookies;
    }

    std::vector<Cookie> cookies;
    int reads = 0;
};

} // namespace tolvane::testing
