#pragma once
#include "signin/sign_in_exchange.hpp"
#include "site_fixture.hpp"
#include "storage/secrets.hpp"
#include "support/encoding.hpp"
#include "support/files.hpp"
#include "support/json.hpp"

#include "fakes/memory_defaults.hpp"
#include "fakes/memory_secret_store.hpp"

#include <gmock/gmock.h>

#include <chrono>
#include <regex>
#include <string>

namespace tolvane::testing {

// The sample site with the member's browser and the app's sign-in: signs the
// demo member in as the app does, and opens browser sessions with tickets.
class SampleSiteTest : public SiteFixture {
protected:
    // The member's browser: opens the app-connect address the app gives,
    // through the loopback origin, and presses the sign-in button. Gives the
    // tolvane:// address the site sends the browser to.
    std::string browserSignIn(const std::string& appConnectAddress) {
        auto done = fetch(plain("/account/app-connect"), "POST", signInForm(appConnectAddress),
                          formType, "", plainSession_.get(), plain());
        EXPECT_EQ(done.status, 302);
        return done.location;
    }

    // The form of the app-connect page the app sends the browser to.
    std::string signInForm(const std::string& appConnectAddress) {
        const auto address = access.forBrowser(appConnectAddress);
        EXPECT_THAT(address, ::testing::StartsWith(plain("/account/app-connect?")));
        auto page = fetch(address, "GET", "", "", "", plainSession_.get());
        EXPECT_EQ(page.status, 200) << page.error;
        EXPECT_THAT(page.body, ::testing::HasSubstr("Sign in as Dana Demo"));
        glib::Owned<char> form{
            soup_form_encode("public_key", hiddenField(page.body, "public_key").c_str(), "state",
                             hiddenField(page.body, "state").c_str(), nullptr)};
        return form.get();
    }

    // What the site keeps of the member between runs.
    Json storedMembers() {
        auto text = files::read(state.path / "members.json");
        return json::parseObject(text.value_or("")).value_or(Json::object());
    }

    // Signs the demo member in as the app does and gives the session token.
    std::string signInApp() {
        SignInExchange exchange(secrets_, defaults_, clock_);
        auto outcome = exchange.reply(browserSignIn(exchange.start()), false);
        EXPECT_EQ(outcome.kind, SignInExchange::Outcome::Kind::accepted)
            << outcome.alert.value_or("");
        return outcome.token;
    }

    Reply loginApp(const Json& body) {
        return fetch(site("/login/app"), "POST", json::dump(body), "application/json");
    }

    // Exchanges the token for a ticket and opens the ticket address; gives
    // the Cookie header the browser then sends.
    std::string browserSession(const std::string& token) {
        auto ticket = loginApp({{"token", token}});
        EXPECT_EQ(ticket.status, 200);
        auto parsed = json::parseObject(ticket.body);
        auto text = parsed ? json::string(*parsed, "ticket") : std::nullopt;
        EXPECT_TRUE(text);
        auto opened = fetch(site("/login/app?ticket=" + percentEncodeUnreserved(text.value_or("")) +
                                 "&next=" + percentEncodeUnreserved(forum("/latest"))));
        EXPECT_EQ(opened.status, 302);
        EXPECT_EQ(opened.location, forum("/latest"));
        return opened.setCookie.substr(0, opened.setCookie.find(';'));
    }

    void misbehave(const std::string& list) {
        auto set =
            fetch(plain("/_control?misbehave=" + list), "POST", "", "", "", plainSession_.get());
        ASSERT_EQ(set.status, 200) << set.body << set.error;
    }

    struct SystemClock final : Clock {
        Date now() const override {
            using namespace std::chrono;
            return Date::fromUnix(duration<double>(system_clock::now().time_since_epoch()).count());
        }
    };

    static std::string htmlUnescape(std::string text) {
        for (auto [from, to] : {std::pair{"&#39;", "'"},
                                {"&quot;", "\""},
                                {"&lt;", "<"},
                                {"&gt;", ">"},
                                {"&amp;", "&"}}) {
            for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + 1))
                text.replace(at, std::string_view(from).size(), to);
        }
        return text;
    }

    static std::string hiddenField(const std::string& page, const std::string& name) {
        std::smatch match;
        std::regex field("name=\"" + name + "\" value=\"([^\"]*)\"");
        return std::regex_search(page, match, field) ? htmlUnescape(match[1]) : "";
    }

    static constexpr const char* formType = "application/x-www-form-urlencoded";
    glib::Object<SoupSession> plainSession_{soup_session_new()};
    testing::MemorySecretStore store_;
    Secrets secrets_{store_};
    testing::MemoryDefaults defaults_;
    SystemClock clock_;
};

} // namespace tolvane::testing
