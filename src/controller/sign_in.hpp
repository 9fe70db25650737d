#pragma once
#include "forum/forum.hpp"
#include "platform/defaults.hpp"
#include "storage/secrets.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

// Everything the app knows about the member's sign-in, and the only way it
// changes: the session token, the member the forum named, and the waits on a
// keyring that cannot answer yet. Keeps the token in the keyring; the rest of
// the controller reads it here.
class SignIn {
public:
    // Default set while a signed-out token still waits in a locked keyring.
    static constexpr std::string_view tokenRemovalKey = "signout.pending";

    SignIn(Secrets& secrets, Defaults& defaults);

    const std::optional<std::string>& token() const { return token_; }
    const std::optional<Forum::User>& user() const { return user_; }
    bool signedIn() const { return token_.has_value(); }
    // Whether the keyring can keep a new sign-in key now.
    bool keyringAnswers() const { return secrets_.available(); }
    // Signed in with a token from the keyring, and the forum has not named the
    // member since: its session may have ended while the app was closed.
    bool storedTokenUnconfirmed() const { return storedTokenUnconfirmed_; }

    // At launch: finishes a sign-out an earlier run could not, or takes the
    // stored token, or asks a keyring that cannot answer yet to open.
    void restore();

    // What the app does once the keyring has opened.
    struct AfterKeyring {
        // A token stored earlier is now read: the member is signed in.
        bool tokenRestored = false;
        // A browser reply that waited for the keyring, to judge now.
        std::optional<std::string> reply;
        // Sign in was pressed while the keyring could not keep the sign-in key.
        bool resumeSignIn = false;
    };
    AfterKeyring keyringOpened();

    // Sign in waits for the keyring, which is asked to open.
    void waitForKeyring();
    // A browser reply waits for the keyring, which is asked to open.
    void holdReply(std::string address);
    // The browser's reply was accepted: this token signs the member in.
    void accepted(std::string token);
    // The forum named the member; true the first time since signing in.
    bool named(Forum::User user);
    // The forum no longer knows the member, while the token is still held.
    void forgotten();
    // The check of a stored token starts; one at a time.
    void checkingStoredToken() { storedTokenUnconfirmed_ = false; }
    // The forum could not be asked: the next refresh checks again.
    void storedTokenStillUnchecked() { storedTokenUnconfirmed_ = true; }

    struct SignedOut {
        std::optional<std::string> token;
        // False when the keyring could not delete the token yet; it is
        // deleted as soon as the keyring opens, and never signs in again.
        bool tokenRemoved = false;
    };
    SignedOut signOut();

private:
    void setTokenRemovalPending(bool pending);

    Secrets& secrets_;
    Defaults& defaults_;
    std::optional<std::string> token_;
    std::optional<Forum::User> user_;
    bool storedTokenUnconfirmed_ = false;
    // The keyring was locked at launch and has been asked to open.
    bool awaitingKeyring_ = false;
    // Sign-out could not delete the token; delete it once the keyring opens.
    bool tokenRemovalPending_ = false;
    bool signInWaiting_ = false;
    std::optional<std::string> pendingReply_;
};

} // namespace tolvane
