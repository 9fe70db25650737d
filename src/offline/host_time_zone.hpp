#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tolvane {

// The system's time zone as an Olson id ("Europe/Berlin"), which can change
// while the app runs (the member travels, or sets another zone). It is read
// again only when something that names it has changed: the TZ variable, or
// the file /etc/localtime (a link into the zone database, replaced when the
// zone is set).
class HostTimeZone {
public:
    explicit HostTimeZone(std::filesystem::path localtime = "/etc/localtime");

    std::string id();

private:
    // What tells, without reading the zone, whether it may have changed. A
    // link cannot be rewritten, only replaced, which gives it a new status.
    struct Mark {
        std::optional<std::string> tz;
        std::uint64_t inode = 0;
        std::int64_t changed = 0;  // status change time, nanoseconds
        std::int64_t modified = 0; // nanoseconds
        friend bool operator==(const Mark&, const Mark&) = default;
    };
    Mark mark() const;
    std::string read(const Mark& mark) const;

    std::filesystem::path localtime_;
    std::optional<Mark> seen_;
    std::string id_;
};

} // namespace tolvane
