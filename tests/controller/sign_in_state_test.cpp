// The sign-in state on its own: a keyring that answers late, a sign-out the
// keyring could not finish, and the waits that end when it opens.
#include "controller/sign_in.hpp"
#include "fakes/memory_defaults.hpp"
#include "fakes/memory_secret_store.hpp"
#include "signin/sign_in_exchange.hpp"

#include <gtest/gtest.h>

namespace tolvane::testing {
namespace {

// The order of the members matters: secrets is built on store, and state on secrets and defaults,
// so they must be declared in this sequence. The tests change store and defaults directly after
// construction, and state sees those changes.
struct Keyring {
    MemorySecretStore store;
    Secrets secrets{store};
    MemoryDefaults defaults;
    tolvane::SignIn state{secrets, defaults};

    // ASSERT_TRUE leaves only this helper when it fails. The calling test goes on, with the
    // failure recorded.
    void holdToken(const std::string& token) {
        ASSERT_TRUE(secrets.set(SignInExchange::tokenItem, Bytes(token.begin(), token.end())));
    }
    // The flag's presence is what counts here, whatever value is stored under the key.
    bool removalPending() const {
        return defaults.value(tolvane::SignIn::tokenRemovalKey).has_value();
    }
};

TEST(SignInState, AStoredTokenSignsInAtLaunchOrWhenALockedKeyringOpens) {
    for (const bool locked : {false, true}) {
        SCOPED_TRACE(locked ? "locked at launch" : "open at launch");
        Keyring k;
        k.holdToken("stored");
        k.store.locked = locked;
        k.state.restore();
        EXPECT_EQ(k.state.signedIn(), !locked);
        EXPECT_EQ(k.store.unlockRequests, locked ? 1 : 0);
        k.store.locked = false;
        // With an open keyring restore() has already signed in, so the opening has nothing left to
        // restore. With a locked one this call is what brings the token in.
        const auto next = k.state.keyringOpened();
        EXPECT_EQ(next.tokenRestored, locked);
        EXPECT_EQ(k.state.token(), "stored");
        EXPECT_TRUE(k.state.storedTokenUnconfirmed());
        // Once the forum names the member the token is confirmed.
        EXPECT_TRUE(k.state.named(Forum::User{}));
        // The first naming confirmed the token, so naming the member again reports no change.
        EXPECT_FALSE(k.state.named(Forum::User{}));
        EXPECT_FALSE(k.state.storedTokenUnconfirmed());
    }
}

TEST(SignInState, ASignOutTheKeyringCouldNotFinishNeverSignsInAgain) {
    Keyring k;
    k.holdToken("old");
    k.state.restore();
    k.store.locked = true;
    // Sign-out ends the session in memory even though the locked keyring keeps the token. The old
    // token is still handed back, and the flag in the defaults records the unfinished deletion.
    const auto out = k.state.signOut();
    EXPECT_EQ(out.token, "old");
    EXPECT_FALSE(out.tokenRemoved);
    EXPECT_TRUE(k.removalPending());
    EXPECT_FALSE(k.state.signedIn());

    // The next run finds the flag, still cannot delete, and does not sign in.
    Keyring next;
    // Copying the store and the defaults but not the state stands for a restart. The copy brings
    // along both the lock and the token that could not be deleted.
    next.store = k.store;
    next.defaults = k.defaults;
    next.state.restore();
    EXPECT_FALSE(next.state.signedIn());
    EXPECT_TRUE(next.removalPending());

    next.store.locked = false;
    // The flag takes precedence over the stored token: the opening deletes the token and then
    // drops the flag, rather than restoring the sign-in.
    const auto opened = next.state.keyringOpened();
    EXPECT_FALSE(opened.tokenRestored);
    EXPECT_FALSE(next.state.signedIn());
    EXPECT_FALSE(next.secrets.string(SignInExchange::tokenItem));
    EXPECT_FALSE(next.removalPending());
}

TEST(SignInState, WhatWaitedForTheKeyringGoesOnOnceWhenItOpens) {
    // The reply is both input and expected result, since a held reply comes back unchanged. The
    // resume flag is spelled out because it depends on the combination of the other fields.
    struct Case {
        const char* name;
        bool pressedSignIn;
        std::optional<std::string> reply;
        bool signedInMeanwhile;
        bool resume;
    };
    const Case cases[] = {
        {"a pressed sign-in resumes", true, std::nullopt, false, true},
        {"a reply ends the sign-in that waited", true, "tolvane://auth_redirect?tq=x", false,
         false},
        {"a reply alone is handed back", false, "tolvane://auth_redirect?tq=y", false, false},
        {"signed in meanwhile, nothing resumes", true, std::nullopt, true, false},
        {"nothing waited", false, std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Keyring k;
        k.store.locked = true;
        k.state.restore();
        if (c.pressedSignIn)
            k.state.waitForKeyring();
        if (c.reply)
            k.state.holdReply(*c.reply);
        // A sign-in accepted while the keyring is still locked makes the earlier button press
        // obsolete.
        if (c.signedInMeanwhile)
            k.state.accepted("fresh");
        k.store.locked = false;
        auto next = k.state.keyringOpened();
        EXPECT_EQ(next.resumeSignIn, c.resume);
        EXPECT_EQ(next.reply, c.signedInMeanwhile ? std::nullopt : c.reply);
        // Each wait ends with the first opening.
        next = k.state.keyringOpened();
        EXPECT_FALSE(next.resumeSignIn);
        EXPECT_FALSE(next.reply);
    }
}

} // namespace
} // namespace tolvane::testing
