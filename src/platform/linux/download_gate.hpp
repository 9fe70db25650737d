#pragma once
#include "platform/web_view.hpp"

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

namespace tolvane {

// Which downloads one web view lets its pages start. The main frame's page may
// start one by itself; a frame (an embed, an advert) only on a member's click
// or key press. WebKit tells the gesture at the navigation stage only, the
// frame at the response stage only, and a link with a download attribute
// skips the response stage: so the gesture is kept by address until the
// navigation's response or download arrives.
class DownloadGate {
public:
    // A navigation the view is about to make.
    void navigation(std::string_view address, bool gesture, NavigationFrame frame);
    // A response the view shows: that navigation is no download.
    void shown(std::string_view address);
    // A response the view would download. A frame's is refused unless its
    // navigation had a gesture.
    bool allowsResponse(std::string_view address, bool mainFrame);
    // A download that started. One that went through allowsResponse is
    // allowed; one straight from a navigation (a download attribute) needs a
    // gesture unless it is known to be the main frame's; one from no
    // navigation at all is the member's own (the context menu's "Download").
    bool allowsStart(std::string_view address);

    // The navigations kept, newest first; older ones fall out.
    static constexpr std::size_t kept = 64;

private:
    struct Seen {
        std::string address;
        bool gesture = false;
        NavigationFrame frame = NavigationFrame::unknown;
        bool allowed = false; // passed allowsResponse
    };
    std::deque<Seen>::iterator find(std::string_view address);
    std::deque<Seen> seen_;
};

} // namespace tolvane
