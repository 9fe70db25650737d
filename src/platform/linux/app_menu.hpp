#pragma once
#include "platform/linux/glib_ptr.hpp"
#include "platform/window_ui.hpp"

#include <gtk/gtk.h>

namespace tolvane {

// The menu bar's model: five menus whose items name the actions that
// MainWindow installs ("app." for the application, "win." for the window),
// and the keys bound to them. Ctrl stands in for Command.
struct AppMenuModel {
    glib::Object<GMenu> bar;
    GMenu* signSection = nullptr; // holds the one sign item, retitled in place

    explicit AppMenuModel(const MenuState& state);
    void setSignTitle(const std::string& title);
    // Binds the keys. Edit commands keep their keys unbound, so that the page
    // receives them itself.
    static void bindKeys(GtkApplication* app);
};

} // namespace tolvane
