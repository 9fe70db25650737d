#include "platform/linux/web_session.hpp"

#include "platform/linux/glib_async.hpp"
#include "platform/linux/glib_signal.hpp"
#include "support/files.hpp"

#include <libsoup/soup.h>
#ifdef TOLVANE_SAMPLE_SITE
#include "platform/linux/sample_site/sample_site_webkit.hpp"
#endif

#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

namespace tolvane {

namespace {

void makePrivateFolder(const std::filesystem::path& folder) {
    files::makeFolders(folder, 0700);
    std::error_code error; // WebKit reports a folder it cannot use itself
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, error);
}

} // namespace

WebFolders WebFolders::forUser() {
    const std::filesystem::path data = g_get_user_data_dir();
    const std::filesystem::path cache = g_get_user_cache_dir();
    return {(data / "Tolvane").string(), (cache / "Tolvane").string()};
}

WebSession::WebSession(std::optional<WebFolders> folders, Responder responder)
    : context_(webkit_web_context_new()) {
    if (folders) {
        // Cookies and site data are the member's alone: the folders are
        // private before WebKit writes into them, even where an earlier run
        // made them under a wider umask.
        for (const auto& folder : {folders->data, folders->cache})
            makePrivateFolder(folder);
        network_.reset(webkit_network_session_new(folders->data.c_str(), folders->cache.c_str()));
        const auto cookies = std::filesystem::path(folders->data) / "cookies.sqlite";
        webkit_cookie_manager_set_persistent_storage(
            webkit_network_session_get_cookie_manager(network_.get()), cookies.c_str(),
            WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    } else {
        network_.reset(webkit_network_session_new_ephemeral());
    }
    // Secure and CORS-enabled so that pages of the scheme may load their own
    // parts; not local, since https pages must be able to link to it.
    const char* scheme = "tqoffline";
    auto* security = webkit_web_context_get_security_manager(context_.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
    // The context may outlive this object inside a view that is still going
    // away, so it owns its copy of the responder.
    webkit_web_context_register_uri_scheme(
        context_.get(), scheme, &WebSession::answer, new Responder(std::move(responder)),
        [](gpointer responder) { delete static_cast<Responder*>(responder); });

#ifdef TOLVANE_SAMPLE_SITE
    // A sample build shows the sample site running on this computer.
    if (auto access = SampleSiteAccess::forThisBuild())
        applySampleSiteAccess(*access, network_.get());
#endif

    signals_.add<void(WebKitNetworkSession*, WebKitDownload*)>(
        network_.get(), "download-started",
        [this](WebKitNetworkSession*, WebKitDownload* download) { downloadStarted(download); });
}

void WebSession::checkSpelling() {
    std::vector<const char*> languages;
    for (const char* const* name = g_get_language_names(); *name; ++name)
        if (std::string_view(*name) != "C" &&
            std::string_view(*name).find('.') == std::string_view::npos)
            languages.push_back(*name);
    languages.push_back(nullptr);
    webkit_web_context_set_spell_checking_languages(context_.get(), languages.data());
    webkit_web_context_set_spell_checking_enabled(context_.get(), TRUE);
}

std::string WebSession::downloadFolder() {
    if (const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD))
        return folder;
    return (std::filesystem::path(g_get_home_dir()) / "Downloads").string();
}

namespace {

// The answer to an address whose page could not be built.
SchemeResponse unbuiltPage(std::string url) {
    SchemeResponse response;
    response.url = std::move(url);
    response.status = 500;
    response.body = "<!DOCTYPE html><html><head><meta charset=\"utf-8\">"
                    "<title>Page not available</title></head><body>"
                    "<h1>Page not available</h1><p>This saved page could not be opened.</p>"
                    "</body></html>";
    response.headers = {
        {"Content-Type", "text/html; charset=utf-8"},
        {"Content-Length", std::to_string(response.body.size())},
        {"Cache-Control", "no-store"},
        {"Content-Security-Policy", "default-src 'none'"},
    };
    return response;
}

// Characters a file name must not carry: controls (a line break in a name
// misleads listings and scripts) and the ones that reverse or isolate text
// direction, with which "report\u202Efdp.exe" shows as "reportexe.pdf".
bool unwantedInName(gunichar c) {
    if (g_unichar_type(c) == G_UNICODE_CONTROL)
        return true;
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069) || c == 0x2028 || c == 0x2029;
}

std::string withoutUnwanted(std::string_view text) {
    glib::Owned<char> valid(g_utf8_make_valid(text.data(), gssize(text.size())));
    std::string out;
    for (const char* p = valid.get(); *p; p = g_utf8_next_char(p)) {
        const gunichar c = g_utf8_get_char(p);
        if (!unwantedInName(c))
            out.append(p, std::size_t(g_utf8_next_char(p) - p));
    }
    return out;
}

// Linux file systems take names of up to 255 bytes.
constexpr std::size_t longestName = 255;
// A longer dotted ending is part of the name rather than its type.
constexpr std::size_t longestExtension = 32;

// stem + tail + extension in at most longestName bytes; the stem is shortened
// without splitting a UTF-8 sequence.
std::string fitted(std::string stem, std::string_view tail, std::string_view extension) {
    const std::size_t room = longestName - tail.size() - extension.size();
    if (stem.size() > room) {
        std::size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80)
            --cut;
        stem.resize(cut);
    }
    return stem + std::string(tail) + std::string(extension);
}

} // namespace

std::string WebSession::downloadPath(const std::string& folder, std::string_view suggested) {
    // Only the last component, and never a hidden or special name.
    std::string name = withoutUnwanted(suggested);
    if (const auto slash = name.find_last_of("/\\"); slash != std::string::npos)
        name.erase(0, slash + 1);
    while (!name.empty() && name.front() == '.')
        name.erase(0, 1);
    if (name.empty())
        name = "download";
    const auto dot = name.rfind('.');
    const bool typed = dot != std::string::npos && dot > 0 && name.size() - dot <= longestExtension;
    const std::string stem = typed ? name.substr(0, dot) : name;
    const std::string extension = typed ? name.substr(dot) : "";
    const std::filesystem::path base(folder);
    // A name that cannot be checked is taken as free: writing the file then
    // fails, and the download says so.
    std::error_code error;
    auto candidate = base / fitted(stem, "", extension);
    for (int n = 2; std::filesystem::exists(std::filesystem::symlink_status(candidate, error)); ++n)
        candidate = base / fitted(stem, " (" + std::to_string(n) + ")", extension);
    return candidate.string();
}

void WebSession::downloadStarted(WebKitDownload* download) {
    webkit_download_set_allow_overwrite(download, FALSE);
    // What the handlers of this one download share; freed with the download
    // (or with this, which disconnects them).
    struct State {
        std::string file;
        std::optional<std::string> refused; // why the destination could not be used
        bool failed = false;
    };
    auto state = std::make_shared<State>();
    signals_.add<gboolean(WebKitDownload*, char*)>(
        download, "decide-destination", [this, state](WebKitDownload* d, char* suggested) {
            const auto folder = downloads.value_or(downloadFolder());
            state->file = downloadPath(folder, suggested ? suggested : "");
            std::error_code error;
            std::filesystem::create_directories(folder, error);
            if (error) {
                state->refused = "The folder " + folder + " cannot be made: " + error.message();
                webkit_download_cancel(d);
                return TRUE;
            }
            webkit_download_set_destination(d, state->file.c_str());
            return TRUE;
        });
    // "finished" also follows "failed".
    signals_.add<void(WebKitDownload*, GError*)>(
        download, "failed", [this, state](WebKitDownload*, GError* error) {
            state->failed = true;
            // A download cancelled on purpose (the view refused it) is no news.
            std::optional<std::string> reason = state->refused;
            if (!reason && error &&
                !g_error_matches(error, WEBKIT_DOWNLOAD_ERROR,
                                 WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER))
                reason = error->message;
            if (reason && !state->file.empty() && onDownloadFailed)
                onDownloadFailed(state->file, *reason);
        });
    signals_.add<void(WebKitDownload*)>(download, "finished", [this, state](WebKitDownload* d) {
        const char* file = webkit_download_get_destination(d);
        if (file && !state->failed && onDownloadFinished)
            onDownloadFinished(file);
    });
}

void WebSession::answer(WebKitURISchemeRequest* request, gpointer data) {
    const auto& responder = *static_cast<const Responder*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    std::optional<SchemeResponse> response;
    try {
        response = uri && responder ? responder(uri) : std::nullopt;
    } catch (...) {
        // An exception must not cross WebKit's frames, and the view waits for
        // an answer to every request.
        response = unbuiltPage(uri ? uri : "");
    }
    if (!response) {
        glib::Error error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found"));
        webkit_uri_scheme_request_finish_error(request, error.get());
        return;
    }
    auto& body = response->body;
    glib::Bytes bytes(g_bytes_new(body.data(), body.size()));
    glib::Object<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
    glib::Object<WebKitURISchemeResponse> answer(
        webkit_uri_scheme_response_new(stream.get(), gint64(body.size())));
    webkit_uri_scheme_response_set_status(answer.get(), guint(response->status), nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : response->headers)
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    if (const char* type = soup_message_headers_get_content_type(headers, nullptr))
        webkit_uri_scheme_response_set_content_type(answer.get(), type);
    webkit_uri_scheme_response_set_http_headers(answer.get(), headers); // takes them
    webkit_uri_scheme_request_finish_with_response(request, answer.get());
}

Task<void> SessionWebsiteData::removeCaches() {
    co_await remove(WebKitWebsiteDataTypes(
        WEBKIT_WEBSITE_DATA_MEMORY_CACHE | WEBKIT_WEBSITE_DATA_DISK_CACHE |
        WEBKIT_WEBSITE_DATA_DOM_CACHE | WEBKIT_WEBSITE_DATA_OFFLINE_APPLICATION_CACHE));
}

Task<void> SessionWebsiteData::removeAll() {
    co_await remove(WEBKIT_WEBSITE_DATA_ALL);
}

Task<void> SessionWebsiteData::remove(WebKitWebsiteDataTypes types) {
    auto* manager = webkit_network_session_get_website_data_manager(session_);
    auto result = co_await glib::AsyncCall(
        [=](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
            webkit_website_data_manager_clear(manager, types, 0, cancellable, done, data);
        });
    // A failed removal has nothing to tell the caller beyond having ended.
    webkit_website_data_manager_clear_finish(manager, result.get(), nullptr);
}

Task<std::vector<Cookie>> SessionCookieSource::allCookies() {
    auto* manager = webkit_network_session_get_cookie_manager(session_);
    auto result = co_await glib::AsyncCall(
        [=](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
            webkit_cookie_manager_get_all_cookies(manager, cancellable, done, data);
        });
    std::vector<Cookie> cookies;
    GList* list = webkit_cookie_manager_get_all_cookies_finish(manager, result.get(), nullptr);
    for (GList* item = list; item; item = item->next) {
        auto* cookie = static_cast<SoupCookie*>(item->data);
        const char* domain = soup_cookie_get_domain(cookie);
        cookies.push_back(
            {soup_cookie_get_name(cookie), soup_cookie_get_value(cookie), domain ? domain : ""});
    }
    g_list_free_full(list, GDestroyNotify(soup_cookie_free));
    co_return cookies;
}

} // namespace tolvane
