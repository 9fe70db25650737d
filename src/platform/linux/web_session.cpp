#include "platform/linux/web_session.hpp"

#include "platform/linux/glib_async.hpp"

#include <libsoup/soup.h>

#include <filesystem>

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

Task<void> WebKitWebsiteData::removeCaches() {
    co_await remove(WebKitWebsiteDataTypes(
        WEBKIT_WEBSITE_DATA_MEMORY_CACHE | WEBKIT_WEBSITE_DATA_DISK_CACHE |
        WEBKIT_WEBSITE_DATA_DOM_CACHE | WEBKIT_WEBSITE_DATA_OFFLINE_APPLICATION_CACHE));
}

Task<void> WebKitWebsiteData::removeAll() {
    co_await remove(WEBKIT_WEBSITE_DATA_ALL);
}

Task<void> WebKitWebsiteData::remove(WebKitWebsiteDataTypes types) {
    auto* manager = webkit_network_session_get_website_data_manager(session_);
    GAsyncResult* result = co_await glib::AsyncCall([=](GAsyncReadyCallback done, gpointer data) {
        webkit_website_data_manager_clear(manager, types, 0, nullptr, done, data);
    });
    // A failed removal has nothing to tell the caller beyond having ended.
    webkit_website_data_manager_clear_finish(manager, result, nullptr);
}

Task<std::vector<Cookie>> WebKitCookieSource::allCookies() {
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
