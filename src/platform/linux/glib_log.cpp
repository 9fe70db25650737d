/*
 * Writes log lines as GLib structured records, and turns GLib errors into failure messages for the
 * shared log.
 */
#include "platform/linux/glib_log.hpp"

#include <gio/gio.h>

#include <string>

namespace tolvane {

void GlibLog::write(std::string_view area, std::string_view message) {
    // Copied because a length of -1 below tells GLib that the text ends in a null, which a
    // string_view does not promise.
    const std::string areaText(area);
    const std::string line = areaText + ": " + std::string(message);
    const GLogField fields[] = {
        {"GLIB_DOMAIN", domain, -1},
        {"PRIORITY", "7", -1}, // debug
        {"MESSAGE", line.c_str(), -1},
        {"TOLVANE_AREA", areaText.c_str(), -1},
    };
    g_log_structured_array(G_LOG_LEVEL_DEBUG, fields, G_N_ELEMENTS(fields));
}

void logFailure(std::string_view area, std::string_view what, const glib::ErrorSlot& error) {
    if (error.matches(G_IO_ERROR, G_IO_ERROR_CANCELLED))
        return;
    std::string message(what);
    // An empty slot adds nothing, so `what` is logged alone.
    if (error)
        message += ": " + error.message();
    Log::failure(area, message);
}

} // namespace tolvane
