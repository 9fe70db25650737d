#pragma once
#include "platform/cookie_source.hpp"
#include "platform/linux/glib_ptr.hpp"
#include "platform/linux/glib_signal.hpp"
#include "platform/scheme_response.hpp"
#include "platform/website_data.hpp"

#include <webkit/webkit.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

// Where the web views keep their data between runs.
struct WebFolders {
    std::string data;  // cookies, storage, databases
    std::string cache; // the HTTP disk cache
    // $XDG_DATA_HOME/Tolvane and $XDG_CACHE_HOME/Tolvane.
    static WebFolders forUser();
};

// What the five web views share: one network session (cookies, caches, data)
// and one web context that answers the offline scheme. Every view is made
// with both.
class WebSession {
public:
    // The answer to one address of the offline scheme; absent fails the load.
    using Responder = std::function<std::optional<SchemeResponse>(std::string_view address)>;

    // With folders, cookies persist in an SQLite file under `data`; without,
    // everything stays in memory (tests).
    WebSession(std::optional<WebFolders> folders, Responder responder);
    WebSession(const WebSession&) = delete;
    WebSession& operator=(const WebSession&) = delete;

    WebKitNetworkSession* network() const { return network_.get(); }

    // Checks text fields in the desktop's languages. Loading the dictionaries
    // takes tens of milliseconds in the calling thread, so it is a step of its
    // own, for a turn when nothing waits on it.
    void checkSpelling();

    // Downloads go to the desktop's download folder, under a name of their own
    // that never leaves it or replaces a file; told the file once complete, or
    // the file it was meant to be and why, once it failed.
    std::function<void(const std::string& file)> onDownloadFinished;
    std::function<void(const std::string& file, const std::string& reason)> onDownloadFailed;
    // Another folder for downloads than the desktop's (tests).
    std::optional<std::string> downloads;
    static std::string downloadFolder();
    // A file name in `folder` for a name the server suggested: its last
    // component without control or direction-changing characters, at most 255
    // bytes (cut on a character boundary, keeping the extension), never hidden.
    static std::string downloadPath(const std::string& folder, std::string_view suggested);
    WebKitWebContext* context() const { return context_.get(); }

private:
    static void answer(WebKitURISchemeRequest* request, gpointer self);
    void downloadStarted(WebKitDownload* download);
    glib::Object<WebKitNetworkSession> network_;
    glib::Object<WebKitWebContext> context_;
    glib::Connections signals_; // last: disconnected before the rest goes
};

// The session's stored website data.
class SessionWebsiteData final : public WebsiteData {
public:
    explicit SessionWebsiteData(WebKitNetworkSession* session) : session_(session) {}
    Task<void> removeCaches() override;
    Task<void> removeAll() override;

private:
    Task<void> remove(WebKitWebsiteDataTypes types);
    WebKitNetworkSession* session_;
};

// The session's cookies, HttpOnly ones included.
class SessionCookieSource final : public CookieSource {
public:
    explicit SessionCookieSource(WebKitNetworkSession* session) : session_(session) {}
    Task<std::vector<Cookie>> allCookies() override;

private:
    WebKitNetworkSession* session_;
};

} // namespace tolvane
