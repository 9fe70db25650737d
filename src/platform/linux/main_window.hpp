#pragma once
#include "platform/defaults.hpp"
#include "platform/linux/app_menu.hpp"
#include "platform/linux/app_style.hpp"
#include "platform/linux/launcher_badge.hpp"
#include "platform/linux/sidebar.hpp"
#include "platform/linux/web_pane.hpp"
#include "platform/linux/web_session.hpp"
#include "platform/window_ui.hpp"

#include <gtk/gtk.h>

#include <array>
#include <memory>
#include <optional>

namespace tolvane {

// The GTK 4 window and its application: menu bar, sidebar, toolbar, the five
// web panes in a stack under the signed-out overlay, a find bar, and the
// dialogs. Every text and decision comes from the controller (the delegate).
class MainWindow final : public WindowUi {
public:
    // `badge` may be null (no session bus).
    MainWindow(GtkApplication* app, WebSession& session, Defaults& defaults, LauncherBadge* badge);
    ~MainWindow() override;
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // Application events that arrive through the GtkApplication.
    void reopened();
    void addressOpened(const std::string& address);
    GtkWindow* window() const { return window_; }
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
    GtkWidget* buildToolbar();
    GtkWidget* buildFindBar();
    GtkWidget* buildOverlay();
    WebPane* visiblePane() const;
    void fullScreen(bool on);
    void restoreFrame();
    void saveFrame();
    void about();

    GtkApplication* app_;
    WebSession& session_;
    Defaults& defaults_;
    LauncherBadge* badge_;
    std::weak_ptr<WindowUiDelegate> delegate_;
    std::optional<AppMenuModel> menu_;
    ColorSchemeFollower colours_;

    GtkWindow* window_ = nullptr; // the application keeps it; destroyed with this
    std::unique_ptr<Sidebar> sidebar_;
    std::array<std::unique_ptr<WebPane>, 5> panes_;
    std::optional<Pane> shown_;
    GtkWidget* toolbar_ = nullptr;
    GtkWidget* separator_ = nullptr;
    GtkWidget* titleLabel_ = nullptr;
    GtkWidget* statusLabel_ = nullptr;
    GtkWidget* stack_ = nullptr;
    GtkWidget* findBar_ = nullptr;
    GtkWidget* findEntry_ = nullptr;
    GtkWidget* signedOut_ = nullptr;
    GtkWidget* overlayTitle_ = nullptr;
    GtkWidget* overlayText_ = nullptr;
    GtkWidget* overlayButton_ = nullptr;
};

} // namespace tolvane
