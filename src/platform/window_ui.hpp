#pragma once
#include "core/section.hpp"
#include "platform/web_view.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolvane {

// What the menus, the toolbar and the overlay ask of the controller. The
// window forwards them; it decides nothing itself.
enum class UiCommand {
    goBack,
    goForward,
    reload,
    zoomIn,
    zoomOut,
    zoomReset,
    openInBrowser,
    openWebsite,         // Help menu item titled with the site host
    toggleNotifications, // "Notifications" menu item
    toggleSaveTopics,    // "Save Topics for Offline Reading" menu item
    toggleStartAtLogin,  // "Start at Login" menu item
    signButton,          // the sidebar's sign button and the sign menu item
    startSignIn,         // the overlay's "Sign in" button
    showWindow,          // Window menu item "Tolvane"
};

// The check-mark items of the application menu.
enum class MenuToggle { notifications, saveTopics, startAtLogin };

// Events of the window and of the application. Called on the app's loop; the
// platform holds the delegate weakly and drops events once it is gone.
class WindowUiDelegate {
public:
    virtual ~WindowUiDelegate() = default;

    // A sidebar button was clicked.
    virtual void sidebarClicked(Section section) = 0;
    // A section item of the View menu was chosen; `tag` is the item's tag, the
    // section's raw value.
    virtual void menuSection(int tag) = 0;
    virtual void command(UiCommand command) = 0;

    // The application became the active one (focused).
    virtual void applicationBecameActive() = 0;
    // The application was launched again while running (launcher click, a
    // second start without an address): show the window.
    virtual void reopened() = 0;
    // An address of the app's own callback scheme was handed to the running
    // application (the browser's sign-in reply).
    virtual void addressOpened(std::string address) = 0;
    // The member closed the window; it is hidden, and the app keeps running.
    virtual void windowClosed() = 0;
    // The member asked to quit. The platform waits until the controller calls
    // WindowUi::finishQuit; closing the window alone never quits.
    virtual void quitRequested() = 0;
};

// The initial state of the menu bar.
struct MenuState {
    bool notifications = true; // check mark of "Notifications"
    bool saveTopics = true;    // check mark of "Save Topics for Offline Reading"
    std::string signItemTitle; // "Sign In…" or "Sign Out…"
    std::string siteHost;      // title of the Help menu's first item
    bool startAtLogin = false; // check mark of "Start at Login"
};

// How one sidebar button looks: its selection, its full title text, and what
// a screen reader says for it.
struct SidebarButtonLook {
    bool selected = false;
    // "  " + the section's title, then "  (count)" when it has a badge.
    std::string title;
    // The section's title, then ", count new" when it has a badge: no padding
    // or brackets to read out.
    std::string spokenTitle;
    friend bool operator==(const SidebarButtonLook&, const SidebarButtonLook&) = default;
};

// The signed-out overlay's texts.
struct OverlayText {
    std::string title;
    std::string text;
    friend bool operator==(const OverlayText&, const OverlayText&) = default;
};

// A question with two buttons, attached to the window.
struct Confirmation {
    std::string message;
    std::string informativeText;
    std::string firstButton; // the default button
    std::string secondButton;
};

// The main window and the application around it, as the controller changes
// them. Humble: every text and decision comes from the controller.
class WindowUi {
public:
    virtual ~WindowUi() = default;

    virtual void setDelegate(std::weak_ptr<WindowUiDelegate> delegate) = 0;

    // Builds and installs the menu bar once.
    virtual void buildMenu(const MenuState& state) = 0;
    // Builds the window once: sidebar, toolbar, the five web views made with
    // `settings` (in Pane order, all hidden) and the hidden overlay. Does not
    // show the window; the controller calls present().
    virtual void buildWindow(const WebViewSettings& settings) = 0;
    // The web view of a pane; valid from buildWindow on, for the life of the window.
    virtual WebView& webView(Pane pane) = 0;

    // Toolbar and sidebar texts.
    virtual void setTitle(const std::string& title) = 0;
    virtual void setStatus(const std::string& status) = 0;
    virtual void setAccountLine(const std::string& text) = 0;
    virtual void setSignButtonTitle(const std::string& title) = 0;
    virtual void setSidebarButton(Section section, const SidebarButtonLook& look) = 0;

    // Shows the overlay with these texts, or hides it (absent).
    virtual void setOverlay(const std::optional<OverlayText>& overlay) = 0;
    // Makes this pane's web view the one visible, or hides them all (absent).
    virtual void showPane(std::optional<Pane> pane) = 0;

    virtual void setMenuCheck(MenuToggle item, bool checked) = 0;
    virtual void setSignMenuTitle(const std::string& title) = 0;

    // Brings the window to the front, focuses it and activates the application.
    virtual void present() = 0;
    virtual bool windowVisible() const = 0;
    virtual bool applicationActive() const = 0;

    // An alert with one message and one default button: attached to the window
    // when it is visible (nothing waits), else a modal dialog. `closed` is
    // called when it goes away.
    virtual void alert(const std::string& message, std::function<void()> closed = {}) = 0;
    // A confirmation attached to the window; the reply gets true when the first
    // button closed it.
    virtual void confirm(const Confirmation& question, std::function<void(bool first)> reply) = 0;
    // The file-open panel (no folders); the reply gets the chosen files as
    // file:// addresses, or absent when cancelled.
    virtual void
    chooseFiles(bool multiple,
                std::function<void(std::optional<std::vector<std::string>>)> reply) = 0;

    // The unread count on the launcher's icon, 0 for none. The count itself
    // goes to the desktop, which draws large ones in its own way.
    virtual void setLauncherBadge(std::int64_t count) = 0;

    // Lets a pending quit go on (see WindowUiDelegate::quitRequested).
    virtual void finishQuit() = 0;
};

} // namespace tolvane
