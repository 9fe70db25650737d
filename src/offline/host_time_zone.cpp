/*
 * Gives the id of the system's time zone and works it out again only when its sources appear to
 * have changed. Each call to id() takes a cheap mark of TZ and of the localtime entry and compares
 * it with the last one. Only a difference leads to read(), which asks the link's target or ICU.
 */
#include "offline/host_time_zone.hpp"

#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cstdlib>
#include <memory>
#include <sys/stat.h>

namespace tolvane {

namespace {

std::string idOf(const icu::TimeZone& zone) {
    icu::UnicodeString id;
    zone.getID(id);
    std::string out;
    id.toUTF8String(out);
    return out;
}

// The zone that a link into the zone database names ("../usr/share/zoneinfo/
// Europe/Berlin"), when the database knows it.
std::optional<std::string> zoneOfLink(const std::string& link) {
    constexpr std::string_view folder = "zoneinfo/";
    auto at = link.rfind(folder);
    if (at == std::string::npos)
        return std::nullopt;
    std::string id = link.substr(at + folder.size());
    // "posix/Europe/Berlin" and "right/Europe/Berlin" both become "Europe/Berlin".
    for (std::string_view prefix : {"posix/", "right/"}) {
        if (id.starts_with(prefix))
            id.erase(0, prefix.size());
    }
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(
        icu::UnicodeString::fromUTF8(icu::StringPiece(id.data(), int32_t(id.size())))));
    // For an id it doesn't know, ICU returns its unknown zone rather than null.
    if (!zone || *zone == icu::TimeZone::getUnknown())
        return std::nullopt;
    return id;
}

std::int64_t nanoseconds(const timespec& t) {
    return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

} // namespace

HostTimeZone::HostTimeZone(std::filesystem::path localtime) : localtime_(std::move(localtime)) {}

HostTimeZone::Mark HostTimeZone::mark() const {
    Mark m;
    if (const char* tz = std::getenv("TZ"))
        m.tz = tz;
    struct stat status {};
    // lstat looks at the link itself, so pointing it at another zone changes the mark.
    if (::lstat(localtime_.c_str(), &status) == 0) {
        m.inode = status.st_ino;
        m.changed = nanoseconds(status.st_ctim);
        m.modified = nanoseconds(status.st_mtim);
    }
    return m;
}

std::string HostTimeZone::read(const Mark& mark) const {
    // TZ wins over the file, as for every other program; ICU reads it.
    if (!mark.tz || mark.tz->empty()) {
        // An empty TZ counts as unset. A localtime that is no link gives an error here and falls
        // through to ICU.
        std::error_code error;
        auto link = std::filesystem::read_symlink(localtime_, error);
        if (auto id = error ? std::nullopt : zoneOfLink(link.string()))
            return *id;
    }
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::detectHostTimeZone());
    return zone ? idOf(*zone) : std::string("UTC");
}

std::string HostTimeZone::id() {
    Mark now = mark();
    // The mark is taken before reading, so a change during the read shows up as a difference on
    // the next call.
    if (seen_ != now) {
        id_ = read(now);
        seen_ = std::move(now);
    }
    return id_;
}

} // namespace tolvane
