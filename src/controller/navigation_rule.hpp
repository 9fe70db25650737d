#pragma once
#include "core/section.hpp"
#include "platform/web_view.hpp"
#include "support/url.hpp"

#include <optional>
#include <string>

namespace tolvane {

// What an address asks of the app, as far as the frame rule cares.
enum class AddressKind {
    inside,        // shown inside the app: the three hosts' pages, offline pages
    signIn,        // the site host's login pages (not the ticket address)
    signOut,       // the site host's logout pages
    courseCommand, // tqoffline://do/ACTION/ID
    outsideWeb,    // http(s) elsewhere: the browser's
    outsideApp,    // mailto:, tel:, whatsapp: the desktop's handler of the scheme
    other,         // any other scheme: neither shown nor handed on
};

AddressKind addressKind(const Url& url);

// What the app does with a navigation, before its own policy for the address.
enum class FrameVerdict {
    // Let it go on where it happens; the app itself does nothing. For a frame
    // the platform cannot name yet, an http(s) navigation is judged again at
    // its response, where the frame is known.
    allow,
    // The member started it in the main frame (or it is the app's own load):
    // the app's policy for the address applies (sign in or out, a course
    // command, handing it to another program, moving to another pane).
    act,
    // Cancelled silently.
    cancel,
};

// The frame and gesture rule, the one place that decides whether a page, a
// frame or a script can make the app act.
//
// The app acts (signs out, starts a sign-in, runs a course command, hands an
// address to the browser, mail client or phone handler, moves to another pane)
// only for a navigation of the main frame that the member started: a click or
// key press (the platform's user gesture), a redirect of such a navigation, or
// the app's own loads (`appLoad`). Course commands count only from a view that
// shows a saved-courses page. Navigations of other frames stay inside their
// frame: embeds keep working and never make the app act. Anything else that
// would make the app act is cancelled silently.
//
// Where the platform cannot tell the main frame from a sub-frame (WebKitGTK
// before 2.56, at the navigation stage), a member's gesture counts as the main
// frame's: a click inside an embed is still the member's click. A scripted
// a.click() carries no gesture. An http(s) navigation of an unknown frame
// without a clicked link is left to its response, where the frame is known;
// at the response stage an unknown frame counts as the main frame, and the
// platform passes on the gesture and app-load facts of the navigation stage.
FrameVerdict judgeFrame(const NavigationAction& action, AddressKind kind, bool showsSavedCourses);

// What the app does with one navigation of a pane's view.
struct NavigationVerdict {
    enum class Kind {
        allow,         // the view goes on
        cancel,        // the view stays; nothing else happens
        courseCommand, // run `command` on course `id`
        signOut,       // sign the member out, telling the site
        signIn,        // sign the pane in (then show `next`), or start a sign-in
        moveTo,        // show `url` in `section`'s pane instead
        openOutside,   // hand `url` to the browser or the scheme's handler
    };
    Kind kind = Kind::cancel;
    std::optional<Url> url;
    std::string command, id;
    std::optional<std::string> next;
    Section section = Section::home;
};

// The whole navigation rule of a view in `pane`: the frame and gesture rule,
// then the app's policy for the address.
NavigationVerdict judgeNavigation(const NavigationAction& action, Pane pane,
                                  bool showsSavedCourses);

// A page's request for a new window never makes one. As a browser blocks a
// pop-up the member did not ask for, a request without their click or key
// press is cancelled. Pages of the three hosts and saved pages move to their
// pane, or are allowed into the requesting view when that is their pane; a web
// address elsewhere opens outside. Anything else (data:, blob:, about:, the
// app's commands, other schemes) would dress the pane in a document of the
// page's making, and is cancelled too.
NavigationVerdict judgeNewWindow(const NewWindowRequest& request, Pane pane);

} // namespace tolvane
