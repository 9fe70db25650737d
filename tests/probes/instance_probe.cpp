// A stand-in for the app in the single-instance test: prints "launch" and each
// address it is handed, one line each, and quits after the first address.
#include "platform/linux/desktop_app.hpp"

#include <cstdio>

int main(int argc, char** argv) {
    tolvane::DesktopApp* self = nullptr;
    auto say = [](const std::string& line) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    };
    tolvane::DesktopApp app({
        .launch =
            [&] {
                say("launch");
                g_application_hold(G_APPLICATION(self->get()));
            },
        .activate = [] {},
        .open =
            [&](const std::string& uri) {
                say("open " + uri);
                g_application_quit(G_APPLICATION(self->get()));
            },
    });
    self = &app;
    return app.run(argc, argv);
}
