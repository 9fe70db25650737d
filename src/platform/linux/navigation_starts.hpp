#pragma once
#include "platform/web_view.hpp"

#include <cstddef>
#include <map>
#include <string>

namespace tolvane {

// Who started the navigations of one web view. WebKit tells the gesture only
// at the navigation stage, and never whether the app itself asked for a load;
// the response stage gets both from here, by request address. A redirect
// keeps what started its chain.
class NavigationStarts {
public:
    // The app's own load of `address` is about to start.
    void appLoading(const std::string& address);
    // Fills in `facts.userGesture` and `facts.appLoad` as far as they are
    // known, and remembers them for the response of the same address.
    void note(NavigationAction& facts);

    // Each load has a handful of requests with a decision; this bounds the
    // memory of a long-lived view.
    static constexpr std::size_t kept = 64;

private:
    struct Started {
        bool gesture = false;
        bool app = false;
    };
    std::string appLoad_; // the address of the app's load until its navigation arrives
    Started chain_;       // of the last navigation that was not a redirect
    std::map<std::string, Started> started_;
};

} // namespace tolvane
