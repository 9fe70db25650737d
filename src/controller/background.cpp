#include "controller/background.hpp"

namespace tolvane {

Background::Background(EventLoop& loop, WindowUi& ui, Notifier& notifier, Autostart& autostart,
                       Defaults& defaults)
    : loop_(loop), ui_(ui), notifier_(notifier), autostart_(autostart), defaults_(defaults) {}

void Background::windowClosed() {
    if (telling_ || defaults_.boolean(toldKey).value_or(false))
        return;
    telling_ = true;
    spawn(loop_, tellStillRunning(alive_));
}

Task<void> Background::tellStillRunning(std::weak_ptr<const int> alive) {
    bool shown = false;
    // A named local, not a temporary in the awaited call: GCC 12 mishandles
    // the latter's lifetime in a coroutine.
    Notification notice{std::string(stillRunningId), std::string(stillRunningTitle),
                        std::string(stillRunningBody)};
    try {
        shown = co_await notifier_.post(std::move(notice));
    } catch (...) {
        shown = false;
    }
    if (alive.expired())
        co_return;
    telling_ = false;
    // Told once; a notification the desktop refused is tried at the next close.
    if (shown)
        defaults_.set(toldKey, Json(true));
}

void Background::toggleStartAtLogin() {
    const bool wanted = !autostart_.enabled();
    // The item shows the choice at once; a refused change puts it back.
    ui_.setMenuCheck(MenuToggle::startAtLogin, wanted);
    if (setting_)
        return;
    setting_ = true;
    spawn(loop_, setStartAtLogin(wanted, alive_));
}

Task<void> Background::setStartAtLogin(bool on, std::weak_ptr<const int> alive) {
    bool done = false;
    try {
        done = co_await autostart_.setEnabled(on);
    } catch (...) {
        done = false;
    }
    if (alive.expired())
        co_return;
    setting_ = false;
    ui_.setMenuCheck(MenuToggle::startAtLogin, autostart_.enabled());
    if (!done)
        ui_.alert(std::string(notSetMessage));
}

} // namespace tolvane
