#pragma once
#include <gtk/gtk.h>

#include <memory>

namespace tolvane::glib {

// A top-level window belongs to GTK's list of toplevels, not to whoever made
// it: the holder destroys it, which takes it off that list.
struct WindowDestroy {
    void operator()(GtkWindow* w) const { gtk_window_destroy(w); }
};
using Window = std::unique_ptr<GtkWindow, WindowDestroy>;

} // namespace tolvane::glib
