// The whole app over fakes, with a site that answers the sign-in.
#pragma once
#include "controller_fixture.hpp"
#include "signin/site_encryption.hpp"
#include "support/encoding.hpp"

#include <string>

namespace tolvane::testing {

// Signs in through the browser as the member would: the sign-in button, the
// site's encrypted reply handed back to the app.
struct SigningIn : World {
    SigningIn() {
        transport.on(site("/login/app"), Reply::json({{"ticket", "T1"}}));
        start("latest");
    }
    // Clicks Sign in and answers as the site does; the reply address.
    std::string replyFor(const std::string& token) {
        c().command(UiCommand::signButton);
        const auto address = Url::parse(browser.opened.back()).value();
        const auto pem = address.firstQueryValue("public_key").value();
        const auto state = address.firstQueryValue("state").value();
        return "tolvane://auth_redirect?tq=" + percentEncodeUnreserved(encryptForSite(pem, token)) +
               "&state=" + state;
    }
};

} // namespace tolvane::testing
