#pragma once
#include "platform/linux/glib_ptr.hpp"
#include "platform/linux/glib_signal.hpp"
#include "platform/linux/main_window.hpp"
#include "platform/network_monitor.hpp"
#include "platform/window_ui.hpp"
#include "wiring.hpp"

#include <gtk/gtk.h>

#include <array>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tolvane {

// What the end-to-end tests see of a running app, and the few things
// they do to it, as actions of the application on the session bus:
//   "probe-state"   (state s): JSON of the account line, the selected section,
//                   the overlay, the visible pane, each pane's address and the
//                   addresses it went through, a pending question, the
//                   reachability reported and the last screenshot;
//   "probe-click"   (s): clicks the sidebar button of a section ("latest");
//   "probe-sign"    (): the sidebar's sign button (sign in, or ask to sign out);
//   "probe-script"  (ss): runs a script in the page of a pane ("forum"), as a
//                   member's click there would; its result, as JSON, becomes
//                   "scriptResult" and "scripts" counts the results;
//   "probe-answer"  (b): answers the pending question (true: first button);
//   "probe-network" (b): false makes the network monitor report offline,
//                   true hands reachability back to GNetworkMonitor;
//   "probe-screenshot" (s): saves the window as a PNG at that path, which
//                   must lie inside $TOLVANE_TEST_PROBE_ARTIFACTS; "screenshot"
//                   then shows the path, or "failed: PATH" / "refused: PATH".
// It sits between the controller and the real window and monitor, changing
// nothing it passes on. Only the tests' build of the app (tolvane-probed)
// started with TOLVANE_TEST_PROBE has it. (TOLVANE_PROBE is the start-up
// self-check, which walks the sections and quits by itself.)
class AppProbe final : public Hooks::Watch {
public:
    AppProbe(GtkApplication* app, MainWindow& window, NetworkMonitor& monitor);
    ~AppProbe() override;
    AppProbe(const AppProbe&) = delete;
    AppProbe& operator=(const AppProbe&) = delete;

    // NetworkMonitor
    void start(Handler handler) override;

    // WindowUi: recorded, then passed on.
    void setDelegate(std::weak_ptr<WindowUiDelegate> delegate) override;
    void buildMenu(const MenuState& state) override { window_.buildMenu(state); }
    void buildWindow(const WebViewSettings& settings) override;
    WebView& webView(Pane pane) override { return window_.webView(pane); }
    void setTitle(const std::string& title) override;
    void setStatus(const std::string& status) override;
    void setAccountLine(const std::string& text) override;
    void setSignButtonTitle(const std::string& title) override;
    void setSidebarButton(Section section, const SidebarButtonLook& look) override;
    void setOverlay(const std::optional<OverlayText>& overlay) override;
    void showPane(std::optional<Pane> pane) override;
    void setMenuCheck(MenuToggle item, bool checked) override {
        window_.setMenuCheck(item, checked);
    }
    void setSignMenuTitle(const std::string& title) override { window_.setSignMenuTitle(title); }
    void present() override { window_.present(); }
    bool windowVisible() const override { return window_.windowVisible(); }
    bool applicationActive() const override { return window_.applicationActive(); }
    void alert(const std::string& message, std::function<void()> closed = {}) override;
    void confirm(const Confirmation& question, std::function<void(bool first)> reply) override;
    void chooseFiles(bool multiple,
                     std::function<void(std::optional<std::vector<std::string>>)> reply) override {
        window_.chooseFiles(multiple, std::move(reply));
    }
    void setLauncherBadge(std::int64_t count) override { window_.setLauncherBadge(count); }
    void finishQuit() override { window_.finishQuit(); }

private:
    void addAction(const char* name, const GVariantType* parameter,
                   void (*activate)(GSimpleAction*, GVariant*, gpointer));
    void report();
    void publish();
    void screenshot(const std::string& path);
    void screenshotTaken(const std::string& path, const std::string& file, GdkTexture* page);
    bool saveWindow(const std::string& file, GdkTexture* page);

    GApplication* app_;
    MainWindow& window_;
    NetworkMonitor& monitor_;
    Handler handler_;
    bool innerReachable_ = true;
    bool forcedOffline_ = false;
    std::optional<bool> reported_;
    std::weak_ptr<WindowUiDelegate> delegate_;

    std::string title_, status_, accountLine_, signButton_;
    std::optional<Section> selected_;
    std::optional<OverlayText> overlay_;
    std::optional<Pane> shown_;
    std::vector<std::string> alerts_;
    std::optional<Confirmation> question_;
    std::function<void(bool)> answer_;
    std::array<std::vector<std::string>, 5> visited_;
    std::array<int, 5> loads_{}; // finished loads of each pane
    std::string lastScreenshot_;
    std::string scriptResult_;
    int scripts_ = 0;
    glib::Object<GCancellable> cancellable_{g_cancellable_new()};

    glib::Object<GSimpleAction> state_;
    std::vector<std::string> actions_;
    guint pending_ = 0;
    std::list<glib::Connection> signals_; // last: disconnected before the rest goes
};

} // namespace tolvane
