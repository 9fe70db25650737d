#pragma once
#include "platform/linux/glib_ptr.hpp"
#include "platform/linux/glib_signal.hpp"
#include "platform/window_ui.hpp"

#include <gtk/gtk.h>

#include <functional>
#include <optional>

namespace tolvane {

// What covers the pages while the member is signed out: a title, a line of
// text and a "Sign in" button, which Return presses while it shows.
class SignedOutOverlay {
public:
    explicit SignedOutOverlay(std::function<void()> signIn);
    GtkWidget* widget() const { return root_.get(); }

    // Shows the text, or (none) hides the overlay; `window` is the one it is in.
    void show(const std::optional<OverlayText>& text, GtkWindow* window);

private:
    glib::Object<GtkWidget> root_; // kept beyond the window it is put in
    GtkWidget* title_ = nullptr;
    GtkWidget* text_ = nullptr;
    GtkWidget* button_ = nullptr;
    std::function<void()> signIn_;
    glib::Connections signals_; // last: disconnected before the rest goes
};

} // namespace tolvane
