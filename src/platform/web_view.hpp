#pragma once
#include "support/json.hpp"
#include "support/task.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tolvane {

class WebView;

// Which frame a navigation is for. WebKitGTK before 2.56 cannot tell at the
// navigation stage (only at the response stage), so "unknown" is a real answer
// there and the controller decides what it means.
enum class NavigationFrame { main, sub, unknown };

// When the navigation is judged: before the request is sent (navigation), or
// once the response has arrived and before it is shown (response).
enum class NavigationStage { navigation, response };

// One navigation to judge, as the platform reports it.
struct NavigationAction {
    // The request's address; absent when the request has none.
    std::optional<std::string> address;
    NavigationStage stage = NavigationStage::navigation;
    NavigationFrame frame = NavigationFrame::unknown;
    // A link the page or the member clicked (not a form, a script, a reload or
    // the back/forward list). Meaningful at the navigation stage only.
    bool linkActivated = false;
    // The navigation came from a click or a key press of the member, or is a
    // redirect of one. At the response stage: what the navigation stage said
    // of the same request.
    bool userGesture = false;
    // A server redirect of a navigation already under way.
    bool redirect = false;
    // The app's own load (WebView::load) or a redirect of one.
    bool appLoad = false;
};

enum class NavigationDecision { allow, cancel };

// The page asks for a new window (a link with a target, window.open). The app
// never makes one; the controller decides where the address goes instead.
struct NewWindowRequest {
    std::optional<std::string> address;
    bool userGesture = false;
};

// Why a page failed to load, in the platform's neutral terms.
enum class LoadFailureKind {
    // No connection: not connected, connection lost or refused, host not found,
    // DNS failure, timed out (also the view's own 60 s limit), data not allowed.
    connection,
    // Anything else (a policy decision, a bad certificate, a cancelled load...);
    // left to the web view's own error page.
    other,
};

struct LoadFailure {
    LoadFailureKind kind = LoadFailureKind::other;
    // Whether the page failed before any of it was shown (provisional load).
    bool provisional = true;
    std::optional<std::string> address;
    // The platform's own description, for diagnostics only.
    std::string description;
};

// The page's file chooser: the member picks files to hand to the page.
struct FileChooserRequest {
    bool multiple = false;
};

// A script the page could not run, or whose result is not JSON.
class ScriptError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What one web view tells the controller. Called on the app's loop. The
// platform holds the delegate weakly (a std::weak_ptr) and drops events once
// it is gone; a reply callback that is never called counts as "no"/"cancel".
class WebViewDelegate {
public:
    virtual ~WebViewDelegate() = default;

    // Synchronous: the platform applies the answer at once.
    virtual NavigationDecision decideNavigation(WebView& view, const NavigationAction& action) = 0;
    virtual void newWindowRequested(WebView& view, const NewWindowRequest& request) = 0;
    virtual void loadFinished(WebView& view) = 0;
    virtual void loadFailed(WebView& view, const LoadFailure& failure) = 0;
    // The page title or the current address changed; read them from the view.
    virtual void titleChanged(WebView& view) = 0;
    virtual void addressChanged(WebView& view) = 0;

    // The page's alert(), confirm() and file input. Each reply is called once,
    // on the loop, when the member has answered.
    virtual void scriptAlert(WebView& view, std::string message, std::function<void()> done) = 0;
    virtual void scriptConfirm(WebView& view, std::string message,
                               std::function<void(bool confirmed)> reply) = 0;
    // The reply gets the chosen files as file:// addresses, or absent when the
    // member cancelled.
    virtual void
    fileChooser(WebView& view, const FileChooserRequest& request,
                std::function<void(std::optional<std::vector<std::string>>)> reply) = 0;
};

// What every web view of the window is made with.
struct WebViewSettings {
    // The user agent of every request the view makes.
    std::string userAgent;
    // Injected at document end into every frame of every page.
    std::string userScript;
};

// One web view of the window. The offline scheme's pages are answered by the
// scheme handler the app registers with the platform's web context; the views
// share one persistent website data store (cookies, storage, caches). Media
// may play without a click; full-screen elements and back/forward swipes are
// allowed; link previews are off.
class WebView {
public:
    virtual ~WebView() = default;

    // Replaces the delegate; events after the delegate is gone are dropped.
    virtual void setDelegate(std::weak_ptr<WebViewDelegate> delegate) = 0;

    // Loads `address` with the protocol's default cache policy. The view itself
    // stops a load that has not finished after 60 s and reports it as a
    // connection failure.
    virtual void load(const std::string& address) = 0;
    virtual void reload() = 0;
    virtual void stopLoading() = 0;

    // The address of the page shown or being loaded; absent before the first load.
    virtual std::optional<std::string> address() const = 0;
    virtual bool isLoading() const = 0;
    // The page title; empty when the page has none (yet).
    virtual std::string title() const = 0;

    virtual bool canGoBack() const = 0;
    virtual bool canGoForward() const = 0;
    virtual void goBack() = 0;
    virtual void goForward() = 0;

    // Page zoom, 1.0 for actual size.
    virtual double zoom() const = 0;
    virtual void setZoom(double zoom) = 0;

    // Runs `script` in the page's main frame as the body of an async function
    // and gives its return value as JSON (null for undefined). Throws
    // ScriptError when the script fails or its value cannot be read as JSON.
    virtual Task<Json> runScript(std::string script) = 0;
};

} // namespace tolvane
