#include "platform/linux/graphics_warm_up.hpp"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <glib.h>

#include <string_view>
#include <utility>

namespace tolvane {

namespace {

// The surfaceless platform needs no window system: the same driver the
// engine loads, whatever display it then opens. Failing is harmless; the
// engine does the work itself.
void loadDriver() {
    EGLDisplay display = EGL_NO_DISPLAY;
    const char* extensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (extensions && std::string_view(extensions).find("EGL_MESA_platform_surfaceless") !=
                          std::string_view::npos)
        display =
            eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display != EGL_NO_DISPLAY)
        eglInitialize(display, nullptr, nullptr);
}

} // namespace

GraphicsWarmUp::GraphicsWarmUp(std::function<void()> done)
    : pending_(std::make_shared<Pending>(Pending{std::move(done)})) {
    thread_ = std::thread([pending = pending_] {
        loadDriver();
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                auto& held = *static_cast<std::shared_ptr<Pending>*>(data);
                if (auto done = std::exchange(held->done, {}))
                    done();
                return G_SOURCE_REMOVE;
            },
            new std::shared_ptr<Pending>(pending),
            [](gpointer data) { delete static_cast<std::shared_ptr<Pending>*>(data); });
    });
}

GraphicsWarmUp::~GraphicsWarmUp() {
    pending_->done = {};
    thread_.join();
}

} // namespace tolvane
