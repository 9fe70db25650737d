#include "controller/sign_in.hpp"
#include "signin/sign_in_exchange.hpp"

#include <utility>

namespace tolvane {

SignIn::SignIn(Secrets& secrets, Defaults& defaults) : secrets_(secrets), defaults_(defaults) {}

void SignIn::restore() {
    // A sign-out of an earlier run that could not delete the token is
    // finished first; that token never signs the member in again.
    tokenRemovalPending_ = defaults_.boolean(tokenRemovalKey).value_or(false);
    const auto lookup = secrets_.lookup(SignInExchange::tokenItem);
    if (tokenRemovalPending_) {
        if (lookup.status != SecretStatus::unavailable &&
            secrets_.set(SignInExchange::tokenItem, std::nullopt))
            setTokenRemovalPending(false);
        else
            secrets_.requestUnlock();
    } else if (lookup.status == SecretStatus::found && lookup.value) {
        token_ = std::string(lookup.value->begin(), lookup.value->end());
        storedTokenUnconfirmed_ = true;
    } else if (lookup.status == SecretStatus::unavailable) {
        awaitingKeyring_ = true;
        secrets_.requestUnlock();
    }
}

SignIn::AfterKeyring SignIn::keyringOpened() {
    AfterKeyring next;
    if (tokenRemovalPending_) {
        // A sign-out that could not delete the token: finish it, never sign in with it.
        if (secrets_.set(SignInExchange::tokenItem, std::nullopt))
            setTokenRemovalPending(false);
    } else if (std::exchange(awaitingKeyring_, false) && !token_) {
        if (auto stored = secrets_.string(SignInExchange::tokenItem)) {
            token_ = std::move(stored);
            storedTokenUnconfirmed_ = true;
            user_.reset();
            next.tokenRestored = true;
        }
    }
    if ((next.reply = std::exchange(pendingReply_, std::nullopt)))
        signInWaiting_ = false; // the reply ends the sign-in that waited
    else
        next.resumeSignIn = std::exchange(signInWaiting_, false) && !token_;
    return next;
}

void SignIn::waitForKeyring() {
    signInWaiting_ = true;
    secrets_.requestUnlock();
}

void SignIn::holdReply(std::string address) {
    pendingReply_ = std::move(address);
    secrets_.requestUnlock();
}

void SignIn::accepted(std::string token) {
    pendingReply_.reset();
    storedTokenUnconfirmed_ = false; // the ticket that follows signs the forum in
    user_.reset();
    token_ = std::move(token);
    awaitingKeyring_ = false;
    setTokenRemovalPending(false); // the new token replaced the old item
}

bool SignIn::named(Forum::User user) {
    storedTokenUnconfirmed_ = false;
    const bool first = !user_;
    user_ = std::move(user);
    return first;
}

void SignIn::forgotten() {
    user_.reset();
}

SignIn::SignedOut SignIn::signOut() {
    SignedOut out{std::exchange(token_, std::nullopt), true};
    storedTokenUnconfirmed_ = false;
    user_.reset();
    awaitingKeyring_ = false;
    out.tokenRemoved = secrets_.set(SignInExchange::tokenItem, std::nullopt);
    if (!out.tokenRemoved) {
        // The keyring cannot delete now: the token would sign the member in
        // again at the next start. Delete it as soon as the keyring opens.
        setTokenRemovalPending(true);
        secrets_.requestUnlock();
    }
    return out;
}

void SignIn::setTokenRemovalPending(bool pending) {
    tokenRemovalPending_ = pending;
    // Kept across runs: quitting before the keyring opens must not sign the
    // member in again with the token they signed out of.
    if (pending)
        defaults_.set(tokenRemovalKey, true);
    else
        defaults_.remove(tokenRemovalKey);
}

} // namespace tolvane
