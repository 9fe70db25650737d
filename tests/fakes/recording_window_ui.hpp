/*
 * Stands in for the application window by storing what it is told in public fields. Setters
 * overwrite the last value, while dialogs are appended to lists together with their callbacks.
 * Nothing here invokes those callbacks, so code waiting for an answer goes on only when the test
 * calls the stored one. Events in the other direction go through the delegate, which the test
 * fetches and calls itself.
 */
#pragma once
#include "fakes/recording_web_view.hpp"
#include "platform/window_ui.hpp"

#include <array>
#include <map>
#include <string>
#include <vector>

namespace tolvane::testing {

// The window as the controller sees it: keeps the last state of every label,
// button, overlay and menu item, the dialogs asked for (with their replies, for
// the test to answer), and a log of the calls in order. The five web views are
// recording fakes.
class RecordingWindowUi final : public WindowUi {
public:
    struct AlertShown {
        std::string message;
        bool asSheet = false; // the window was visible
        std::function<void()> closed;
    };
    // Keeps the question beside its reply, so a test can check what was asked before answering
    // true or false.
    struct ConfirmShown {
        Confirmation question;
        std::function<void(bool)> reply;
    };
    struct FilesAsked {
        bool multiple = false;
        std::function<void(std::optional<std::vector<std::string>>)> reply;
    };

    void setDelegate(std::weak_ptr<WindowUiDelegate> delegate) override {
        delegate_ = std::move(delegate);
    }
    // Seeds the same check and title fields that `setMenuCheck` and `setSignMenuTitle` overwrite
    // later, so a test reads the present state there. `menu` keeps the state as it was at
    // building.
    void buildMenu(const MenuState& state) override {
        calls.push_back("buildMenu");
        menu = state;
        checks[MenuToggle::notifications] = state.notifications;
        checks[MenuToggle::saveTopics] = state.saveTopics;
        checks[MenuToggle::startAtLogin] = state.startAtLogin;
        signMenuTitle = state.signItemTitle;
    }
    void buildWindow(const WebViewSettings& s) override {
        calls.push_back("buildWindow");
        settings = s;
        built = true;
    }
    // The pane's numeric value is the index and the access is unchecked, so every Pane passed in
    // must lie within 0 to 4.
    WebView& webView(Pane pane) override { return views[std::size_t(pane)]; }
    // The same object as `webView` returns, but with its recording type, so that a test can script
    // it and read its records.
    RecordingWebView& view(Pane pane) { return views[std::size_t(pane)]; }

    void setTitle(const std::string& t) override { title = t; }
    void setStatus(const std::string& s) override { status = s; }
    void setAccountLine(const std::string& text) override { accountLine = text; }
    void setSignButtonTitle(const std::string& t) override { signButtonTitle = t; }
    // A section has no entry until its button is first set.
    void setSidebarButton(Section section, const SidebarButtonLook& look) override {
        sidebar[section] = look;
    }
    void setOverlay(const std::optional<OverlayText>& o) override { overlay = o; }
    void showPane(std::optional<Pane> pane) override { visiblePane = pane; }
    void setMenuCheck(MenuToggle item, bool checked) override { checks[item] = checked; }
    void setSignMenuTitle(const std::string& t) override { signMenuTitle = t; }
    // Visibility set here carries over to later alerts: one raised before `present` has `asSheet`
    // false, one raised after it true, unless the test changes `visible` in between.
    void present() override {
        calls.push_back("present");
        ++presents;
        visible = true;
    }
    bool windowVisible() const override { return visible; }
    bool applicationActive() const override { return active; }

    void alert(const std::string& message, std::function<void()> closed) override {
        calls.push_back("alert");
        alerts.push_back({message, visible, std::move(closed)});
    }
    void confirm(const Confirmation& question, std::function<void(bool)> reply) override {
        calls.push_back("confirm");
        confirms.push_back({question, std::move(reply)});
    }
    // Unlike the other two dialogs, this one adds nothing to `calls`, so its order relative to
    // them is not recorded.
    void chooseFiles(bool multiple,
                     std::function<void(std::optional<std::vector<std::string>>)> reply) override {
        files.push_back({multiple, std::move(reply)});
    }
    void setLauncherBadge(std::int64_t count) override { badge = count; }
    void finishQuit() override {
        calls.push_back("finishQuit");
        ++quits;
    }

    // The member's side: events the window forwards.
    std::shared_ptr<WindowUiDelegate> delegate() const { return delegate_.lock(); }

    std::vector<std::string> alertMessages() const {
        std::vector<std::string> out;
        for (const auto& a : alerts)
            out.push_back(a.message);
        return out;
    }

    std::array<RecordingWebView, 5> views;
    std::vector<std::string> calls;
    MenuState menu;
    WebViewSettings settings;
    bool built = false;
    std::string title;
    std::string status;
    std::string accountLine;
    std::string signButtonTitle;
    std::map<Section, SidebarButtonLook> sidebar;
    std::optional<OverlayText> overlay;
    std::optional<Pane> visiblePane;
    std::map<MenuToggle, bool> checks;
    std::string signMenuTitle;
    std::int64_t badge = 0;
    bool visible = false;
    // Set by the test alone; no method here changes it, not even `present`.
    bool active = true;
    int presents = 0;
    int quits = 0;
    std::vector<AlertShown> alerts;
    std::vector<ConfirmShown> confirms;
    std::vector<FilesAsked> files;

private:
    // Held weakly, so the fake does not keep its delegate alive, and `delegate()` gives null once
    // the owner has let go.
    std::weak_ptr<WindowUiDelegate> delegate_;
};

} // namespace tolvane::testing
