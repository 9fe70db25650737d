#include "platform/linux/desktop_app.hpp"

#include "platform/linux/glib_signal.hpp"

namespace tolvane {

DesktopApp::DesktopApp(Handlers handlers, const char* id)
    : handlers_(std::move(handlers)), app_(gtk_application_new(id, G_APPLICATION_HANDLES_OPEN)) {
    signals_.add<void(GApplication*)>(app_.get(), "activate", [this](GApplication*) {
        ensureLaunched();
        if (handlers_.activate)
            handlers_.activate();
    });
    signals_.add<void(GApplication*, GFile**, int, char*)>(
        app_.get(), "open", [this](GApplication*, GFile** files, int count, char*) {
            ensureLaunched();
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
    if (handlers_.launch)
        handlers_.launch();
}

int DesktopApp::run(int argc, char** argv) {
    return g_application_run(G_APPLICATION(app_.get()), argc, argv);
}

} // namespace tolvane
