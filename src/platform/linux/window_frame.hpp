#pragma once
#include "platform/defaults.hpp"
#include "platform/linux/glib_actions.hpp"
#include "platform/linux/glib_signal.hpp"
#include "platform/linux/gtk_window.hpp"

#include <gtk/gtk.h>

#include <functional>

namespace tolvane {

// The application window itself: made at the size it had when last closed
// (and maximised if it was), hidden rather than destroyed on close, with the
// window-menu actions hide, close, minimize and zoom. Destroyed with this.
class WindowFrame {
public:
    static constexpr int minWidth = 920, minHeight = 600;

    // `becameActive` runs each time the window turns active, `closed` each
    // time the member closes it (it is hidden, not destroyed).
    WindowFrame(GtkApplication* app, Defaults& defaults, std::function<void()> becameActive,
                std::function<void()> closed = {});
    WindowFrame(const WindowFrame&) = delete;
    WindowFrame& operator=(const WindowFrame&) = delete;

    GtkWindow* window() const { return window_.get(); }
    void setChild(GtkWidget* child) { gtk_window_set_child(window_.get(), child); }
    // Stores the size and the maximised state for the next run.
    void saveFrame();

private:
    void restoreFrame();

    Defaults& defaults_;
    glib::Window window_;
    std::function<void()> becameActive_;
    std::function<void()> closed_;
    glib::Actions actions_;
    glib::Connections signals_; // last: disconnected before the rest goes
};

} // namespace tolvane
