#pragma once
#include "support/shared.hpp"

#include <string>
#include <string_view>

namespace tolvane {

// Failures the member is not told about (a keyring that cannot answer, a page
// that did not load, a write that did not reach the disk), kept for a bug
// report. The app installs a writer that sends them to the desktop's log at
// debug level; with none installed (tests, tools) they go nowhere.
//
// Messages must never carry a token, ticket, cookie or key: addresses go
// through `address()`, which keeps no query, fragment or user part, and
// errors are described in the code's own words plus the library's message.
class Log : public SharedInstance<Log> {
public:
    virtual ~Log() = default;
    // One record: `area` names the part that failed ("keyring", "store",
    // "load", "save", "settings"), `message` what went wrong.
    virtual void write(std::string_view area, std::string_view message) = 0;

    // Writes to the installed log, if any.
    static void failure(std::string_view area, std::string_view message);
    // An address as it may be logged: scheme, host and path only.
    // Text that is no address is logged only as "(not an address)".
    static std::string address(std::string_view address);
};

} // namespace tolvane
