#include "support/log.hpp"

#include "support/url.hpp"

namespace tolvane {

void Log::failure(std::string_view area, std::string_view message) {
    Log* log = installed();
    if (!log)
        return;
    // Ids and titles in a message come from the site: one record stays one
    // line, whatever they hold.
    std::string line(message);
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = ' ';
    log->write(area, line);
}

std::string Log::address(std::string_view address) {
    // Tickets, sign-in replies and session hand-overs travel in the query;
    // the path is what a bug report needs.
    const auto url = Url::parse(address);
    if (!url || url->scheme().empty())
        return "(not an address)";
    return url->scheme() + "://" + url->host().value_or("") + url->path();
}

} // namespace tolvane
