#pragma once
#include "platform/linux/glib_ptr.hpp"
#include "platform/linux/glib_signal.hpp"
#include "platform/window_ui.hpp"

#include <gtk/gtk.h>

#include <functional>
#include <string>

namespace tolvane {

// The row above the pages and the line under it: back, forward and reload,
// the page title, the status text, and "open in your browser". Its buttons
// report commands; its texts show what it is told.
class Toolbar {
public:
    explicit Toolbar(std::function<void(UiCommand)> command);
    GtkWidget* widget() const { return root_.get(); }

    void setTitle(const std::string& title);
    void setStatus(const std::string& status);

private:
    glib::Object<GtkWidget> root_; // kept beyond the window it is put in
    GtkWidget* title_ = nullptr;
    GtkWidget* status_ = nullptr;
    std::function<void(UiCommand)> command_;
    glib::Connections signals_; // last: disconnected before the rest goes
};

} // namespace tolvane
