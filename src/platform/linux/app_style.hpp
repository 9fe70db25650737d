#pragma once
#include "platform/linux/glib_async.hpp"
#include "platform/linux/glib_ptr.hpp"

#include <gtk/gtk.h>

namespace tolvane {

// Installs the app's own style sheet (sidebar, toolbar, overlay) on the display.
void installAppStyle(GdkDisplay* display);

// Follows the desktop's light/dark choice (the portal's "color-scheme"
// setting), for the window and, through GTK's setting, for the pages' media
// queries. Without a portal the theme's default stays.
class ColorSchemeFollower {
public:
    ColorSchemeFollower();
    ~ColorSchemeFollower();
    ColorSchemeFollower(const ColorSchemeFollower&) = delete;
    ColorSchemeFollower& operator=(const ColorSchemeFollower&) = delete;

private:
    static void apply(GVariant* value);
    glib::Object<GDBusConnection> bus_;
    guint subscription_ = 0;
    glib::Call read_; // the first reading of the setting
};

} // namespace tolvane
