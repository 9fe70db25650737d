// The addresses of each host inside the tunnel: the forum, learning and site hosts.
#include "request_parts.hpp"
#include "sample_site.hpp"

#include <libsoup/soup.h>

namespace tolvane::sample {

Answer SampleSite::forumHost(const std::string& path, const std::string& rawQuery,
                             GHashTable* query, bool member) {
    // Read once for the request, so the unread count and the list in one answer agree.
    const int arrived = arrivedNotifications();
    // JSON addresses come first, because forumPage() answers any path and would turn them into 404
    // pages.
    if (auto answer = content_.forumJson(path, rawQuery, member, arrived))
        return *answer;
    if (path == "/srv/status")
        return Answer{200, "text/plain; charset=utf-8", "ok", {}};
    if (path == "/session/sso") {
        // Only paths of this forum, so the address cannot lead elsewhere.
        const auto back = queryValue(query, "return_path");
        // Browsers read "//name" and a slash followed by a backslash as the start of another host,
        // hence the two extra tests. "/t/12" is kept; "//name" or a missing path goes to "/".
        const bool local = back.starts_with("/") && !back.starts_with("//") &&
                           back.find('\\') == std::string::npos;
        return Answer::redirect(local ? back : "/");
    }
    // An unknown asset name falls through to the forum's 404 page.
    if (path.starts_with("/assets/"))
        if (auto asset = content_.asset(path.substr(8)))
            return *asset;
    return content_.forumPage(path, member, arrived);
}

Answer SampleSite::learnHost(const std::string& path, bool member) {
    // Checked before the path, so a guest gets 401 even for an address that does not exist.
    if (!member)
        return Answer::error(401, "Sign in to open your courses.");
    // Only lessons and exercises are refused; the course list and the outlines still load.
    if (options_.misbehaviour.tooMany && Content::isCourseItem(path)) {
        auto answer = Answer::error(429, "Slow down, too many requests.");
        answer.headers.emplace_back("Retry-After", "30");
        return answer;
    }
    return content_.learn(path);
}

Answer SampleSite::siteHost(SoupServerMessage* message, const std::string& path, GHashTable* query,
                            bool secure) {
    const std::string method = soup_server_message_get_method(message);
    if (path == "/account/app-connect")
        return appConnect(message, query);
    // `method` is a std::string, so this compares the text and not two pointers.
    if (path == "/login/app" && method == SOUP_METHOD_POST)
        return loginApp(message);
    // The order matters: the two routes above also answer when `secure` is false, while all those
    // below need it. A "/login/app" that is not a POST therefore reaches redeem() only when
    // `secure` is true.
    if (!secure)
        return content_.plainPage("Tolvane sample site",
                                  "This address only serves the app-connect page.", 404);
    if (path == "/login/app")
        return redeem(query);
    if (path == "/" || path == "/account")
        return content_.accountPage(signedIn(message));
    if (path == "/login")
        return content_.plainPage("Sign in", "Use the Sign in button of the Tolvane app.");
    if (path == "/logout") {
        auto answer = content_.plainPage("Signed out", "You are signed out of the sample site.");
        // A browser drops a cookie on Max-Age=0 only if name, Domain and Path match those it was
        // set with.
        answer.headers.emplace_back("Set-Cookie", std::string(sessionCookie) +
                                                      "=; Domain=" + options_.hosts.site +
                                                      "; Path=/; Max-Age=0; Secure; HttpOnly");
        return answer;
    }
    return content_.plainPage("Not found", "There is no such page.", 404);
}

} // namespace tolvane::sample
