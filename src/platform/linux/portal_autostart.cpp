/*
 * Asks the Background portal for start at login and records what it accepted. setEnabled sends the
 * request, suspends until the answer and writes the defaults only when it was granted. enabled
 * reads that record alone and never contacts the portal.
 */
#include "platform/linux/portal_autostart.hpp"

#include "platform/linux/glib_async.hpp"
#include "platform/linux/glib_log.hpp"

#include <libportal/portal.h>

namespace tolvane {

PortalAutostart::PortalAutostart(Defaults& defaults, std::vector<std::string> commandLine)
    : defaults_(defaults), commandLine_(std::move(commandLine)) {}

bool PortalAutostart::sandboxed() {
    return xdp_portal_running_under_sandbox() != FALSE;
}

bool PortalAutostart::enabled() const {
    return defaults_.boolean(choiceKey).value_or(false);
}

Task<bool> PortalAutostart::setEnabled(bool on) {
    glib::Object<XdpPortal> portal(xdp_portal_new());
    // The array owns the copied words and frees them with g_free. Like `reason` and `portal`, it
    // lives in the coroutine's frame and so lasts through the suspension.
    std::unique_ptr<GPtrArray, decltype(&g_ptr_array_unref)> command(
        g_ptr_array_new_with_free_func(g_free), g_ptr_array_unref);
    for (const auto& word : commandLine_)
        g_ptr_array_add(command.get(), g_strdup(word.c_str()));
    std::string reason = "Tolvane brings your notifications while its window is closed.";
    // Turning off is a request too, only without the autostart flag.
    const auto flags = on ? XDP_BACKGROUND_FLAG_AUTOSTART : XDP_BACKGROUND_FLAG_NONE;
    XdpPortal* asked = portal.get();
    auto result = co_await glib::AsyncCall(
        [&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
            xdp_portal_request_background(asked, nullptr, reason.data(), command.get(), flags,
                                          cancellable, done, data);
        });
    glib::ErrorSlot error;
    const bool granted =
        xdp_portal_request_background_finish(asked, result.get(), error.receive()) != FALSE;
    // A failure leaves the record alone: if true was stored and turning off fails, enabled still
    // answers true.
    if (!granted) {
        logFailure("autostart", "the Background portal did not take the login choice", error);
        co_return false;
    }
    defaults_.set(choiceKey, Json(on));
    co_return true;
}

} // namespace tolvane
