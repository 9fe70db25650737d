#pragma once
#include "platform/linux/download_gate.hpp"
#include "platform/linux/glib_ptr.hpp"
#include "platform/linux/glib_signal.hpp"
#include "platform/linux/navigation_starts.hpp"
#include "platform/linux/web_session.hpp"
#include "platform/web_view.hpp"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <chrono>
#include <memory>

namespace tolvane {

// One WebKitWebView of the window, made with the shared session. It turns
// WebKit's signals into the facts the delegate judges and applies its answers;
// it knows nothing of the window around it.
class WebPane final : public WebView {
public:
    // `relatedTo`, when given, is another pane whose web process, settings
    // and user script this one shares: one process for the window's pages
    // instead of one each. Each pane keeps its own history and zoom.
    WebPane(WebSession& session, const WebViewSettings& settings,
            std::chrono::milliseconds loadLimit = std::chrono::seconds(60),
            const WebPane* relatedTo = nullptr);
    ~WebPane() override;

    GtkWidget* widget() const { return GTK_WIDGET(view_.get()); }
    WebKitWebView* native() const { return view_.get(); }
    // Told when a page element enters (true) or leaves full screen.
    std::function<void(bool)> onFullScreen;

    void setDelegate(std::weak_ptr<WebViewDelegate> delegate) override { delegate_ = delegate; }
    void load(const std::string& address) override;
    void reload() override { webkit_web_view_reload(view_.get()); }
    void stopLoading() override {
        requested_ = false; // the view stays on the page it shows, and says so
        webkit_web_view_stop_loading(view_.get());
    }
    std::optional<std::string> address() const override;
    bool isLoading() const override { return webkit_web_view_is_loading(view_.get()); }
    std::string title() const override;
    bool canGoBack() const override { return webkit_web_view_can_go_back(view_.get()); }
    bool canGoForward() const override { return webkit_web_view_can_go_forward(view_.get()); }
    void goBack() override { webkit_web_view_go_back(view_.get()); }
    void goForward() override { webkit_web_view_go_forward(view_.get()); }
    double zoom() const override { return webkit_web_view_get_zoom_level(view_.get()); }
    void setZoom(double zoom) override { webkit_web_view_set_zoom_level(view_.get(), zoom); }
    Task<Json> runScript(std::string script) override;

private:
    gboolean decide(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
    void loadChanged(WebKitLoadEvent event);
    // Tells the delegate of a new address; `settled`: no load is under way.
    void uriChanged(bool settled);
    gboolean loadFailed(WebKitLoadEvent event, const char* uri, GError* error);
    // The web process went away (a crash, or its memory limit): the page is
    // loaded again, so the pane never stays blank.
    void processGone(WebKitWebProcessTerminationReason reason);
    gboolean scriptDialog(WebKitScriptDialog* dialog);
    gboolean chooseFiles(WebKitFileChooserRequest* request);
    void startTimer();
    void stopTimer();

    glib::Object<WebKitWebView> view_;
    std::weak_ptr<WebViewDelegate> delegate_;
    std::chrono::milliseconds loadLimit_;
    guint timer_ = 0;
    bool timedOut_ = false;
    bool requested_ = false; // load() was called and that load has not arrived yet
    std::string shown_;      // the address of the page the view shows
    std::string told_;       // the address last told to the delegate
    NavigationStarts starts_;
    DownloadGate downloads_;
    // Also owned by queued replies, which find it empty once the pane is gone.
    std::shared_ptr<WebPane*> self_;
    glib::Connections signals_; // last: disconnected before the rest goes
};

} // namespace tolvane
