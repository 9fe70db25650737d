#pragma once
#include "platform/defaults.hpp"
#include "platform/linux/app_menu.hpp"
#include "platform/linux/app_style.hpp"
#include "platform/linux/dialogs.hpp"
#include "platform/linux/find_bar.hpp"
#include "platform/linux/glib_actions.hpp"
#include "platform/linux/launcher_badge.hpp"
#include "platform/linux/sidebar.hpp"
#include "platform/linux/signed_out_overlay.hpp"
#include "platform/linux/toolbar.hpp"
#include "platform/linux/web_pane.hpp"
#include "platform/linux/web_session.hpp"
#include "platform/linux/window_frame.hpp"
#include "platform/window_ui.hpp"

#include <gtk/gtk.h>

#include <array>
#include <memory>
#include <optional>

namespace tolvane {

// The GTK 4 window and its application: menu bar, sidebar, toolbar, the five
// web panes in a stack under the signed-out overlay, a find bar, and the
// dialogs. Every text and decision comes from the controller (the delegate);
// this puts the parts together and installs the application's actions, which
// go with it.
class MainWindow final : public WindowUi {
public:
    // `badge` may be null (no session bus).
    MainWindow(GtkApplication* app, WebSession& session, Defaults& defaults, LauncherBadge* badge);
    // Without the web engine yet: the window can be shown (showFrame) while
    // the engine starts, and is given it (attach) before it is built.
    MainWindow(GtkApplication* app, Defaults& defaults, LauncherBadge* badge);
    ~MainWindow() override;
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // Application events that arrive through the GtkApplication.
    void reopened();
    void addressOpened(const std::string& address);
    // Shows the window at its remembered size with its sidebar and toolbar,
    // ahead of its pages.
    void showFrame();
    void attach(WebSession& session) { session_ = &session; }
    GtkWindow* window() const { return frame_ ? frame_->window() : nullptr; }
    WebPane& pane(Pane pane) { return *panes_[std::size_t(panes::rawValue(pane))]; }

    void setDelegate(std::weak_ptr<WindowUiDelegate> delegate) override { delegate_ = delegate; }
    void buildMenu(const MenuState& state) override;
    void buildWindow(const WebViewSettings& settings) override;
    WebView& webView(Pane p) override { return pane(p); }
    void setTitle(const std::string& title) override;
    void setStatus(const std::string& status) override;
    void setAccountLine(const std::string& text) override;
    void setSignButtonTitle(const std::string& title) override;
    void setSidebarButton(Section section, const SidebarButtonLook& look) override;
    void setOverlay(const std::optional<OverlayText>& overlay) override;
    void showPane(std::optional<Pane> pane) override;
    void setMenuCheck(MenuToggle item, bool checked) override;
    void setSignMenuTitle(const std::string& title) override;
    void present() override;
    bool windowVisible() const override;
    bool applicationActive() const override;
    void alert(const std::string& message, std::function<void()> closed = {}) override;
    void confirm(const Confirmation& question, std::function<void(bool first)> reply) override;
    void chooseFiles(bool multiple,
                     std::function<void(std::optional<std::vector<std::string>>)> reply) override;
    void setLauncherBadge(std::int64_t count) override;
    void finishQuit() override;

private:
    void command(UiCommand c);
    void addAppActions();
    void addWindowActions();
    void makeFrame();
    void buildChrome();
    WebPane* visiblePane() const;
    void fullScreen(bool on);
    void about();

    GtkApplication* app_;
    WebSession* session_ = nullptr;
    Defaults& defaults_;
    LauncherBadge* badge_;
    std::weak_ptr<WindowUiDelegate> delegate_;
    glib::Object<GMenu> menuRoot_{g_menu_new()};
    std::optional<AppMenuModel> menu_;
    ColorSchemeFollower colours_;
    Dialogs dialogs_;

    // Made by buildWindow.
    std::optional<WindowFrame> frame_;
    std::optional<Sidebar> sidebar_;
    std::optional<Toolbar> toolbar_;
    std::optional<FindBar> findBar_;
    std::optional<SignedOutOverlay> overlay_;
    glib::Object<GtkWidget> stack_;
    std::array<std::unique_ptr<WebPane>, 5> panes_;
    std::optional<Pane> shown_;
    std::optional<glib::Actions> windowActions_;

    glib::Actions appActions_; // last: gone before what its handlers use
};

} // namespace tolvane
