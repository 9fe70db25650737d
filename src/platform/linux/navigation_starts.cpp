#include "platform/linux/navigation_starts.hpp"
#include "platform/linux/glib_ptr.hpp"

namespace tolvane {

namespace {

// The address as WebKit reports a request for it: "https://Host" arrives as
// "https://host/".
std::string normalizedAddress(const std::string& address) {
    glib::Uri uri(g_uri_parse(
        address.c_str(), GUriFlags(G_URI_FLAGS_ENCODED | G_URI_FLAGS_SCHEME_NORMALIZE), nullptr));
    if (!uri)
        return address;
    glib::Owned<char> text(g_uri_to_string(uri.get()));
    return text ? std::string(text.get()) : address;
}

} // namespace

void NavigationStarts::appLoading(const std::string& address) {
    appLoad_ = normalizedAddress(address);
}

void NavigationStarts::note(NavigationAction& facts) {
    const std::string address = facts.address.value_or("");
    if (facts.stage == NavigationStage::response) {
        const auto found = started_.find(address);
        if (found != started_.end()) {
            facts.userGesture = found->second.gesture;
            facts.appLoad = found->second.app;
        }
        return;
    }
    if (facts.redirect) {
        // Navigations of other frames between the two hops can only take the
        // chain's gesture away, never give it.
        facts.userGesture = facts.userGesture || chain_.gesture;
        facts.appLoad = chain_.app;
    } else {
        facts.appLoad = !appLoad_.empty() && normalizedAddress(address) == appLoad_;
        if (facts.appLoad)
            appLoad_.clear();
        chain_ = {facts.userGesture, facts.appLoad};
    }
    if (started_.size() >= kept)
        started_.clear();
    started_[address] = {facts.userGesture, facts.appLoad};
}

} // namespace tolvane
