#pragma once
#include "platform/linux/glib_ptr.hpp"
#include "platform/linux/glib_signal.hpp"
#include "platform/linux/gtk_window.hpp"
#include "platform/window_ui.hpp"

#include <gtk/gtk.h>

#include <functional>
#include <list>
#include <optional>
#include <string>
#include <vector>

namespace tolvane {

// The window's questions to the member: a message, a choice of two, files to
// open. Each reply comes once the member answers. Dialogs still open when
// this goes are closed unanswered.
class Dialogs {
public:
    Dialogs() = default;
    Dialogs(const Dialogs&) = delete;
    Dialogs& operator=(const Dialogs&) = delete;

    // `parent` may be null: the dialog then stands alone.
    void alert(GtkWindow* parent, const std::string& message, std::function<void()> closed);
    void confirm(GtkWindow* parent, const Confirmation& question,
                 std::function<void(bool first)> reply);
    void chooseFiles(GtkWindow* parent, bool multiple,
                     std::function<void(std::optional<std::vector<std::string>>)> reply);

private:
    // Shows a message dialog; `answered` gets its response after it is closed.
    void run(GtkWidget* dialog, std::function<void(int response)> answered);

    std::list<glib::Window> open_;
    std::list<glib::Object<GtkFileChooserNative>> choosers_;
    glib::Connections signals_; // last: disconnected before the rest goes
};

} // namespace tolvane
