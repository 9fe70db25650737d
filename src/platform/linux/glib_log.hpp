#pragma once
#include "platform/linux/glib_ptr.hpp"
#include "support/log.hpp"

#include <string_view>

namespace tolvane {

// The app's failure log as GLib structured records at debug level, in the
// "Tolvane" domain: the journal on a systemd desktop, standard error with
// G_MESSAGES_DEBUG=Tolvane (or =all). Each record carries the failing part
// in the TOLVANE_AREA field and in the message.
class GlibLog final : public Log {
public:
    static constexpr const char* domain = "Tolvane";
    void write(std::string_view area, std::string_view message) override;
};

// A GLib call's failure, logged with the library's message; a cancelled call
// (the app stopped waiting on purpose) is not a failure.
void logFailure(std::string_view area, std::string_view what, const glib::ErrorSlot& error);

} // namespace tolvane
