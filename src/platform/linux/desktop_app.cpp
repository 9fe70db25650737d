#include "platform/linux/desktop_app.hpp"

#include "build_settings.hpp"
#include "platform/linux/glib_signal.hpp"

#include <iostream>

namespace tolvane {

namespace {

// The program name becomes the windows' X11 class (WM_CLASS), which the
// launcher entry's StartupWMClass names; GApplication would otherwise take
// the binary's file name. Set before the application object exists, since
// g_application_run() keeps a name that is already set.
GtkApplication* newApplication(const char* id) {
    g_set_prgname(id);
    return gtk_application_new(id, G_APPLICATION_HANDLES_OPEN);
}

const GOptionEntry options[] = {
    {"version", 0, 0, G_OPTION_ARG_NONE, nullptr, "Print the version and exit", nullptr},
    {"background", 0, 0, G_OPTION_ARG_NONE, nullptr,
     "Start with the window closed, for notifications (as at login)", nullptr},
    {},
};

} // namespace

DesktopApp::DesktopApp(Handlers handlers, const char* id)
    : handlers_(std::move(handlers)), app_(newApplication(id)) {
    GApplication* app = G_APPLICATION(app_.get());
    g_application_add_main_option_entries(app, options);
    g_application_set_option_context_parameter_string(app, "[tolvane://ADDRESS]");
    g_application_set_option_context_summary(
        app, "The Tolvane community's forum, courses and chat in one window.");
    // Answered here, in the process that was started: before the display is
    // opened or a running instance is asked.
    signals_.add<gint(GApplication*, GVariantDict*)>(
        app, "handle-local-options", [this](GApplication* self, GVariantDict* given) -> gint {
            if (g_variant_dict_contains(given, "version")) {
                std::cout << "Tolvane " << build::version << std::endl;
                return 0;
            }
            if (g_variant_dict_contains(given, "background")) {
                // Already running: it runs on as it is, window open or not.
                glib::ErrorSlot error;
                if (!g_application_register(self, nullptr, error.receive())) {
                    std::cerr << "tolvane: " << error.message() << std::endl;
                    return 1;
                }
                if (g_application_get_is_remote(self))
                    return 0;
                background_ = true;
            }
            return -1;
        });
    signals_.add<void(GApplication*)>(app_.get(), "activate", [this](GApplication*) {
        ensureLaunched();
        // The start in the background itself shows nothing; later
        // activations (the launcher) open the window.
        if (std::exchange(backgroundActivation_, false))
            return;
        if (handlers_.activate)
            handlers_.activate();
    });
    signals_.add<void(GApplication*, GFile**, int, char*)>(
        app_.get(), "open", [this](GApplication*, GFile** files, int count, char*) {
            ensureLaunched();
            backgroundActivation_ = false; // only a plain activation is swallowed
            for (int i = 0; i < count; ++i) {
                glib::Owned<char> uri(g_file_get_uri(files[i]));
                if (uri && handlers_.open)
                    handlers_.open(uri.get());
            }
        });
}

void DesktopApp::ensureLaunched() {
    if (std::exchange(launched_, true))
        return;
    backgroundActivation_ = background_;
    if (handlers_.launch)
        handlers_.launch();
}

int DesktopApp::run(int argc, char** argv) {
    return g_application_run(G_APPLICATION(app_.get()), argc, argv);
}

} // namespace tolvane
