#include "platform/linux/web_session.hpp"

#include "platform/linux/glib_async.hpp"
#include "platform/linux/glib_signal.hpp"

#include <libsoup/soup.h>
#ifdef TOLVANE_SAMPLE_SITE
#include "platform/linux/sample_site/sample_site_webkit.hpp"
#endif

#include <filesystem>
#include <string_view>
#include <vector>

namespace tolvane {

WebFolders WebFolders::forUser() {
    const std::filesystem::path data = g_get_user_data_dir();
    const std::filesystem::path cache = g_get_user_cache_dir();
    return {(data / "Tolvane").string(), (cache / "Tolvane").string()};
}

WebSession::WebSession(std::optional<WebFolders> folders, Responder responder)
    : context_(webkit_web_context_new()) {
    if (folders) {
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

    // Text fields are checked in the desktop's languages.
    webkit_web_context_set_spell_checking_enabled(context_.get(), TRUE);
    std::vector<const char*> languages;
    for (const char* const* name = g_get_language_names(); *name; ++name)
        if (std::string_view(*name) != "C" &&
            std::string_view(*name).find('.') == std::string_view::npos)
            languages.push_back(*name);
    languages.push_back(nullptr);
    webkit_web_context_set_spell_checking_languages(context_.get(), languages.data());

#ifdef TOLVANE_SAMPLE_SITE
    // A sample build shows the sample site running on this computer.
    if (auto access = SampleSiteAccess::forThisBuild())
        applySampleSiteAccess(*access, network_.get());
#endif

    glib::connect<void(WebKitNetworkSession*, WebKitDownload*)>(
        network_.get(), "download-started",
        [this](WebKitNetworkSession*, WebKitDownload* download) { downloadStarted(download); });
}

std::string WebSession::downloadFolder() {
    if (const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD))
        return folder;
    return (std::filesystem::path(g_get_home_dir()) / "Downloads").string();
}

std::string WebSession::downloadPath(const std::string& folder, std::string_view suggested) {
    // Only the last component, and never a hidden or special name.
    std::string name(suggested.substr(suggested.find_last_of("/\\") == std::string_view::npos
                                          ? 0
                                          : suggested.find_last_of("/\\") + 1));
    while (!name.empty() && name.front() == '.')
        name.erase(0, 1);
    if (name.empty())
        name = "download";
    const std::filesystem::path base(folder);
    const auto dot = name.rfind('.');
    const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    const std::string ext = dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
    auto candidate = base / name;
    for (int n = 2; std::filesystem::exists(candidate); ++n)
        candidate = base / (stem + " (" + std::to_string(n) + ")" + ext);
    return candidate.string();
}

void WebSession::downloadStarted(WebKitDownload* download) {
    webkit_download_set_allow_overwrite(download, FALSE);
    glib::connect<gboolean(WebKitDownload*, char*)>(
        download, "decide-destination", [](WebKitDownload* d, char* suggested) {
            const auto folder = downloadFolder();
            std::filesystem::create_directories(folder);
            webkit_download_set_destination(
                d, downloadPath(folder, suggested ? suggested : "").c_str());
            return TRUE;
        });
    // "finished" also follows "failed".
    glib::connect<void(WebKitDownload*, GError*)>(
        download, "failed", [](WebKitDownload* d, GError*) {
            g_object_set_data(G_OBJECT(d), "tolvane-failed", GINT_TO_POINTER(1));
        });
    glib::connect<void(WebKitDownload*)>(download, "finished", [this](WebKitDownload* d) {
        const char* file = webkit_download_get_destination(d);
        if (file && !g_object_get_data(G_OBJECT(d), "tolvane-failed") && onDownloadFinished)
            onDownloadFinished(file);
    });
}

void WebSession::answer(WebKitURISchemeRequest* request, gpointer data) {
    const auto& responder = *static_cast<const Responder*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    auto response = uri && responder ? responder(uri) : std::nullopt;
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
    GAsyncResult* result = co_await glib::AsyncCall([=](GAsyncReadyCallback done, gpointer data) {
        webkit_website_data_manager_clear(manager, types, 0, nullptr, done, data);
    });
    // A failed removal has nothing to tell the caller beyond having ended.
    webkit_website_data_manager_clear_finish(manager, result, nullptr);
}

Task<std::vector<Cookie>> SessionCookieSource::allCookies() {
    auto* manager = webkit_network_session_get_cookie_manager(session_);
    GAsyncResult* result = co_await glib::AsyncCall([=](GAsyncReadyCallback done, gpointer data) {
        webkit_cookie_manager_get_all_cookies(manager, nullptr, done, data);
    });
    std::vector<Cookie> cookies;
    GList* list = webkit_cookie_manager_get_all_cookies_finish(manager, result, nullptr);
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
