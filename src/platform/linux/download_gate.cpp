/*
 * Remembers recent navigations by address, so that later stages can look up whether a gesture
 * began them. A navigation is recorded first; then shown forgets it, allowsResponse marks or
 * forgets it, and allowsStart uses it up.
 */
#include "platform/linux/download_gate.hpp"

#include <algorithm>

namespace tolvane {

namespace {

// The fragment never reaches the server and WebKit may drop it between stages.
std::string_view withoutFragment(std::string_view address) {
    // Without a '#', find gives npos and substr keeps the whole address; "a/b#c" becomes "a/b".
    return address.substr(0, address.find('#'));
}

} // namespace

std::deque<DownloadGate::Seen>::iterator DownloadGate::find(std::string_view address) {
    const auto key = withoutFragment(address);
    return std::ranges::find_if(seen_, [&](const Seen& s) { return s.address == key; });
}

void DownloadGate::navigation(std::string_view address, bool gesture, NavigationFrame frame) {
    // A repeated address replaces its old entry, so an earlier gesture doesn't count for the new
    // navigation.
    if (auto old = find(address); old != seen_.end())
        seen_.erase(old);
    seen_.push_front({std::string(withoutFragment(address)), gesture, frame});
    if (seen_.size() > kept)
        seen_.pop_back();
}

void DownloadGate::shown(std::string_view address) {
    if (auto seen = find(address); seen != seen_.end())
        seen_.erase(seen);
}

bool DownloadGate::allowsResponse(std::string_view address, bool mainFrame) {
    auto seen = find(address);
    const bool allowed = mainFrame || (seen != seen_.end() && seen->gesture);
    if (seen != seen_.end()) {
        if (allowed)
            seen->allowed = true;
        else
            seen_.erase(seen);
    }
    return allowed;
}

bool DownloadGate::allowsStart(std::string_view address) {
    auto seen = find(address);
    if (seen == seen_.end())
        return true;
    const bool allowed = seen->allowed || seen->gesture || seen->frame == NavigationFrame::main;
    // One navigation answers for one start only.
    seen_.erase(seen);
    return allowed;
}

} // namespace tolvane
