// The app's sign-in: the app-connect page, tokens, tickets and the ticket address.
#include "request_parts.hpp"
#include "sample_site.hpp"

#include "support/encoding.hpp"
#include "support/text.hpp"

#include <libsoup/soup.h>

#include <cctype>
#include <memory>

namespace tolvane::sample {

namespace {

constexpr std::size_t maxPublicKey = 8192;

struct UriUnref {
    void operator()(GUri* uri) const { g_uri_unref(uri); }
};
using Uri = std::unique_ptr<GUri, UriUnref>;

} // namespace

// GET: the page with the button. POST (the button): the demo member's new
// token, encrypted with the app's public key, handed to the app through the
// browser on the tolvane scheme.
Answer SampleSite::appConnect(SoupServerMessage* message, GHashTable* query) {
    const std::string method = soup_server_message_get_method(message);
    if (method != SOUP_METHOD_POST) {
        const auto key = queryValue(query, "public_key");
        const auto state = queryValue(query, "state");
        if (key.empty() || state.empty())
            return content_.plainPage("Connect the Tolvane app",
                                      "Start the sign-in from the Tolvane app.", 400);
        return content_.appConnectPage(key, state, "/account/app-connect");
    }
    glib::HashTable form{soup_form_decode(requestBody(message).c_str())};
    const auto key = queryValue(form.get(), "public_key");
    const auto state = queryValue(form.get(), "state");
    if (key.empty() || key.size() > maxPublicKey || state.empty() || state.size() > 128)
        return content_.plainPage("Connect the Tolvane app",
                                  "The request from the app is incomplete.", 400);
    const auto token = members_.issueToken();
    auto sealed = sealForKey(key, token);
    if (!sealed) {
        members_.endToken(token);
        return content_.plainPage("Connect the Tolvane app",
                                  "The key sent by the app cannot be read.", 400);
    }
    return Answer::redirect(
        "tolvane://auth_redirect?tq=" + percentEncodeUnreserved(base64Encode(*sealed)) +
        "&state=" + percentEncodeUnreserved(state));
}

// {"token"}: a one-time ticket, 401 for an ended token. {"token", "logout":
// true}: ends the token and its sessions.
Answer SampleSite::loginApp(SoupServerMessage* message) {
    auto body = json::parseObject(requestBody(message));
    auto token = body ? json::string(*body, "token") : std::nullopt;
    if (!token)
        return Answer::error(400, "The request has no token.");
    if (json::boolean(*body, "logout") == true) {
        members_.endToken(*token);
        return Answer::json({{"success", "OK"}});
    }
    auto ticket = members_.issueTicket(*token, MemberState::Clock::now());
    if (!ticket)
        return Answer::error(401, "Your sign-in has ended.");
    return Answer::json({{"ticket", *ticket}});
}

// `address` when it is an https address of one of the three hosts, written
// anew from its parsed parts: the raw text can read differently to a browser
// (`https://evil.example\@forum...` is a user name to GUri but a host and a
// path to WebKit). The user name is dropped and any character outside RFC
// 3986's set escaped, so that every reader finds the same host.
std::optional<std::string> SampleSite::siteAddress(const std::string& address) const {
    Uri parsed{g_uri_parse(address.c_str(), G_URI_FLAGS_ENCODED, nullptr)};
    if (!parsed)
        return std::nullopt;
    const char* scheme = g_uri_get_scheme(parsed.get());
    const char* host = g_uri_get_host(parsed.get());
    const int port = g_uri_get_port(parsed.get());
    if (!scheme || asciiLower(scheme) != "https" || !host || !isSiteHost(asciiLower(host)) ||
        (port != -1 && port != 443))
        return std::nullopt;
    Uri rebuilt{g_uri_build(G_URI_FLAGS_ENCODED, "https", nullptr, asciiLower(host).c_str(), -1,
                            g_uri_get_path(parsed.get()), g_uri_get_query(parsed.get()),
                            g_uri_get_fragment(parsed.get()))};
    glib::Owned<char> text{g_uri_to_string(rebuilt.get())};
    std::string out;
    for (const unsigned char c : std::string_view(text.get())) {
        if (std::isalnum(c) ||
            std::string_view("-._~:/?#[]@!$&'()*+,;=%").find(char(c)) != std::string_view::npos) {
            out += char(c);
        } else {
            static constexpr char hex[] = "0123456789ABCDEF";
            out += {'%', hex[c >> 4], hex[c & 15]};
        }
    }
    return out;
}

// The ticket address: opens a browser session on the site's domain, so the
// cookie reaches all three hosts, and leads on to `next` when it is an https
// address of the site.
Answer SampleSite::redeem(GHashTable* query) {
    auto session = members_.redeemTicket(queryValue(query, "ticket"), MemberState::Clock::now());
    if (!session)
        return content_.plainPage("Sign-in link expired",
                                  "This sign-in link was used already or is too old.", 403);
    const auto next =
        siteAddress(queryValue(query, "next")).value_or("https://" + options_.hosts.forum + "/");
    auto answer = Answer::redirect(next);
    answer.headers.emplace_back("Set-Cookie", std::string(sessionCookie) + "=" + *session +
                                                  "; Domain=" + options_.hosts.site +
                                                  "; Path=/; Max-Age=2592000; Secure; HttpOnly; "
                                                  "SameSite=Lax");
    return answer;
}

} // namespace tolvane::sample
