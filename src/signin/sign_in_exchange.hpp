#pragma once
#include "platform/defaults.hpp"
#include "signin/sign_in_key.hpp"
#include "storage/secrets.hpp"
#include "support/event_loop.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

// The browser sign-in with the site: `start` gives the app-connect address to
// open in the browser, `reply` judges the callback address the browser hands
// back. The window acts on what these return; nothing here touches it.
class SignInExchange {
public:
    static constexpr std::string_view stateKey = "signin.state"; // 32 hex digits
    static constexpr std::string_view startedKey = "signin.at";  // Unix seconds
    static constexpr std::string_view tokenItem = "site-session";
    static constexpr std::string_view callbackHost = "auth_redirect";
    // A reply must arrive less than this many seconds after `start`.
    static constexpr double timeLimit = 900;

    static constexpr std::string_view expiredMessage =
        "This sign-in has expired. Please click Sign in again.";
    static constexpr std::string_view tokenNotSavedMessage =
        "Could not save the sign-in in the Keychain.";
    static constexpr std::string_view browserStatus =
        "Finish signing in in your browser, then come back here";
    static constexpr std::string_view acceptedStatus = "Signing in…";
    static constexpr std::string_view noBrowserStatus =
        "No web browser could be opened. Set a default web browser in your desktop's "
        "settings, then click Sign in again.";

    // What the window does with a callback address.
    struct Outcome {
        enum class Kind {
            ignored, // not a sign-in reply: nothing to say
            // The keychain cannot answer yet (still connecting, or locked):
            // nothing was used up; judge the same reply again once it opens.
            waiting,
            expired,  // no sign-in under way, another one's state, or too late
            failed,   // the reply could not be used
            accepted, // `token` is the member's session token, already in the keychain
        };
        Kind kind = Kind::ignored;
        // The sentence to show in an alert, if any. An expired reply has none
        // while the member is signed in already.
        std::optional<std::string> alert;
        std::string token;
    };

    SignInExchange(Secrets& secrets, Defaults& defaults, const Clock& clock)
        : secrets_(secrets), defaults_(defaults), clock_(clock) {}

    // Starts a sign-in: stores a new random state and the time (replacing any
    // sign-in under way), then gives the site's app-connect address with the
    // public key, making the key pair on first use. Throws AppError when the
    // key cannot be made or read; the new state stays stored then.
    std::string start();

    // Judges a callback address. A reply whose state matches in time uses the
    // state up, even if its token then cannot be read, so a second delivery of
    // the same reply counts as expired. Expired replies get one alert per
    // sign-in attempt: a page that hands the app stale replies again and again
    // raises no more.
    // `tokenHeld`: whether the member is signed in already.
    Outcome reply(std::string_view address, bool tokenHeld);

    // Config::site() + "/account/app-connect?public_key=" + the PEM with all but
    // the unreserved characters of RFC 3986 percent-encoded + "&state=" + state.
    static std::string appConnectAddress(std::string_view pem, std::string_view state);

private:
    Secrets& secrets_;
    Defaults& defaults_;
    const Clock& clock_;
    // The attempt (its state, "" for none) whose expired reply was told.
    std::optional<std::string> expiredTold_;
};

} // namespace tolvane
