#pragma once
#include "platform/autostart.hpp"
#include "platform/defaults.hpp"
#include "platform/notifier.hpp"
#include "platform/window_ui.hpp"
#include "support/event_loop.hpp"

#include <memory>
#include <string_view>

namespace tolvane {

// The app with its window closed: it keeps running for notifications. The
// first time the member closes the window, a notification says so and how
// to quit; "Start at Login" in the app menu has it start that way at login.
class Background {
public:
    static constexpr std::string_view stillRunningId = "still-running";
    static constexpr std::string_view stillRunningTitle = "Tolvane is still running";
    static constexpr std::string_view stillRunningBody =
        "It keeps bringing your notifications with the window closed. To quit, choose Quit "
        "Tolvane in the Tolvane menu, or press Ctrl+Q.";
    static constexpr std::string_view toldKey = "window.toldStillRunning";
    static constexpr std::string_view notSetMessage =
        "Tolvane could not change whether it starts at login.";

    Background(EventLoop& loop, WindowUi& ui, Notifier& notifier, Autostart& autostart,
               Defaults& defaults);

    // The menu's check mark.
    bool startsAtLogin() const { return autostart_.enabled(); }
    // The member closed the window; the app runs on.
    void windowClosed();
    // The "Start at Login" menu item.
    void toggleStartAtLogin();

private:
    Task<void> tellStillRunning(std::weak_ptr<const int> alive);
    Task<void> setStartAtLogin(bool on, std::weak_ptr<const int> alive);

    EventLoop& loop_;
    WindowUi& ui_;
    Notifier& notifier_;
    Autostart& autostart_;
    Defaults& defaults_;
    bool telling_ = false;
    bool setting_ = false;
    // Tasks that outlive this part find it gone through this.
    std::shared_ptr<const int> alive_ = std::make_shared<const int>(0);
};

} // namespace tolvane
