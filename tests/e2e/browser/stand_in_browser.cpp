// stand-in-browser URL: the member's web browser in the end-to-end tests. It
// opens the app-connect page it is given, presses "Sign in as …" (a form post
// that names the page's origin, as browsers do) and hands the tolvane://
// address the site sends it to to that scheme's handler, as a desktop browser
// does. Anything else it is asked to open it only notes.
//
// A member who leaves the browser's page open and comes back later: while the
// file $XDG_DATA_HOME/stand-in-browser/hold exists, the address is only
// written to $XDG_DATA_HOME/stand-in-browser/held for the test to finish later.
#include <gio/gio.h>
#include <libsoup/soup.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>

namespace {

std::string unescape(std::string text) {
    const std::pair<const char*, const char*> entities[] = {
        {"&quot;", "\""}, {"&#39;", "'"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}};
    for (const auto& [from, to] : entities)
        for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + 1))
            text.replace(at, std::string(from).size(), to);
    return text;
}

std::string hiddenField(const std::string& page, const std::string& name) {
    std::smatch match;
    const std::regex field("name=\"" + name + "\" value=\"([^\"]*)\"");
    return std::regex_search(page, match, field) ? unescape(match[1]) : "";
}

// One request, redirects not followed; the body, and the Location in `location`.
std::string send(SoupSession* session, SoupMessage* message, std::string& location) {
    soup_message_add_flags(message, SOUP_MESSAGE_NO_REDIRECT);
    GError* error = nullptr;
    GBytes* body = soup_session_send_and_read(session, message, nullptr, &error);
    if (!body) {
        std::fprintf(stderr, "stand-in browser: %s\n", error->message);
        g_error_free(error);
        return "";
    }
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(body, &size));
    std::string text(data ? data : "", size);
    g_bytes_unref(body);
    const char* to =
        soup_message_headers_get_one(soup_message_get_response_headers(message), "Location");
    location = to ? to : "";
    return text;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: stand-in-browser URL\n");
        return 2;
    }
    const std::string address = argv[1];
    if (address.find("/account/app-connect?") == std::string::npos) {
        std::fprintf(stderr, "stand-in browser: opened %s\n", address.c_str());
        return 0;
    }
    const std::string folder = std::string(g_get_user_data_dir()) + "/stand-in-browser";
    if (g_file_test((folder + "/hold").c_str(), G_FILE_TEST_EXISTS)) {
        const std::string held = folder + "/held";
        const std::string partial = held + ".part";
        // Renamed into place, so that the test never reads half of it.
        if (!g_file_set_contents(partial.c_str(), address.c_str(), -1, nullptr) ||
            std::rename(partial.c_str(), held.c_str()) != 0)
            return 1;
        return 0;
    }
    SoupSession* session = soup_session_new();
    std::string location;
    SoupMessage* page = soup_message_new("GET", address.c_str());
    const std::string html = send(session, page, location);
    g_object_unref(page);
    const std::string publicKey = hiddenField(html, "public_key"),
                      state = hiddenField(html, "state");
    if (publicKey.empty() || state.empty()) {
        std::fprintf(stderr, "stand-in browser: no sign-in form at %s\n", address.c_str());
        return 1;
    }
    const std::string action = address.substr(0, address.find('?'));
    char* form = soup_form_encode("public_key", publicKey.c_str(), "state", state.c_str(), nullptr);
    SoupMessage* submit = soup_message_new("POST", action.c_str());
    // As a browser does: the page's origin, which the site checks.
    const std::string origin = address.substr(0, address.find('/', address.find("//") + 2));
    soup_message_headers_append(soup_message_get_request_headers(submit), "Origin", origin.c_str());
    GBytes* body = g_bytes_new_take(form, std::char_traits<char>::length(form));
    soup_message_set_request_body_from_bytes(submit, "application/x-www-form-urlencoded", body);
    g_bytes_unref(body);
    send(session, submit, location);
    const guint status = soup_message_get_status(submit);
    g_object_unref(submit);
    g_object_unref(session);
    if (status != 302 || location.rfind("tolvane://", 0) != 0) {
        std::fprintf(stderr, "stand-in browser: the sign-in answered %u to %s\n", status,
                     location.c_str());
        return 1;
    }
    // The desktop's handler of the scheme: a second start of the app with it.
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(location.c_str(), nullptr, &error)) {
        std::fprintf(stderr, "stand-in browser: %s\n", error->message);
        g_error_free(error);
        return 1;
    }
    return 0;
}
