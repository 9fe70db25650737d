/*
 * Checks the layer that keeps named values as keychain items, run over an in-memory keychain whose
 * locked and refuseWrites flags stand for its failures. Values go in as bytes or as text, and an
 * absent value means delete. Reading with get() gives nothing both for a missing item and for a
 * locked keychain; lookup() tells the two apart by its status. The later tests follow an unlock
 * from the keychain through Secrets to its listeners, and what happens once either side is gone.
 */
#include "fakes/memory_secret_store.hpp"
#include "storage/secrets.hpp"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

using testing::MemorySecretStore;

TEST(Secrets, WritesOneLabelledItemPerKeyAndReplacesIt) {
    MemorySecretStore keychain;
    Secrets secrets(keychain);
    EXPECT_TRUE(secrets.set("site-session", Bytes("old")));
    EXPECT_TRUE(secrets.set("site-session", Bytes("new")));
    ASSERT_EQ(keychain.items.size(), 1u);
    auto& [id, item] = *keychain.items.begin();
    EXPECT_EQ(id, (std::pair<std::string, std::string>{"org.tolvane.mac", "site-session"}));
    EXPECT_EQ(item.label, "Tolvane (site-session)");
    EXPECT_EQ(secrets.get("site-session"), "new");
}

TEST(Secrets, AbsentValueDeletesAndSucceedsEvenWithNoItem) {
    MemorySecretStore keychain;
    Secrets secrets(keychain);
    EXPECT_TRUE(secrets.set("offline-key", std::nullopt));
    secrets.setString("site-session", "token");
    EXPECT_TRUE(secrets.setString("site-session", std::nullopt));
    EXPECT_EQ(secrets.get("site-session"), std::nullopt);
}

TEST(Secrets, StringsAreUtf8AndTheEmptyTextIsKept) {
    MemorySecretStore keychain;
    Secrets secrets(keychain);
    EXPECT_TRUE(secrets.setString("k", ""));
    EXPECT_EQ(secrets.string("k"), "");
    // The byte 0xff never occurs in UTF-8, so the text reading fails while get() still returns
    // both bytes unchanged.
    secrets.set("k", Bytes("\xff\xfe"));
    EXPECT_EQ(secrets.string("k"), std::nullopt);
    EXPECT_EQ(secrets.get("k"), "\xff\xfe");
}

TEST(Secrets, AFailedWriteLeavesNoItem) {
    MemorySecretStore keychain;
    Secrets secrets(keychain);
    secrets.setString("k", "before");
    keychain.refuseWrites = true;
    EXPECT_FALSE(secrets.setString("k", "after"));
    // The refused write takes the old value with it: the result is nothing, not "before", so a
    // caller cannot go on with an outdated secret.
    EXPECT_EQ(secrets.get("k"), std::nullopt);
    keychain.locked = true;
    EXPECT_EQ(secrets.get("k"), std::nullopt);
}

TEST(Secrets, ALockedKeychainRefusesTheDeleteAndKeepsTheItem) {
    MemorySecretStore keychain;
    Secrets secrets(keychain);
    secrets.setString("site-session", "token");
    keychain.locked = true;
    // unavailable means the item may well exist; missing, checked at the end, is an answer from an
    // open keychain.
    EXPECT_EQ(secrets.lookup("site-session").status, SecretStatus::unavailable);
    EXPECT_FALSE(secrets.setString("site-session", std::nullopt)) << "a sign-out must learn this";
    EXPECT_FALSE(secrets.setString("site-session", "other"));
    keychain.unlock();
    EXPECT_EQ(secrets.string("site-session"), "token");
    EXPECT_EQ(secrets.lookup("nothing").status, SecretStatus::missing);
}

TEST(Secrets, EveryListenerHearsOfAnUnlockForAsLongAsItIsSubscribed) {
    MemorySecretStore keychain;
    Secrets secrets(keychain);
    std::vector<std::string> heard;
    auto store = secrets.onAvailable([&] { heard.push_back("store"); });
    std::optional<Secrets::Subscription> controller =
        secrets.onAvailable([&] { heard.push_back("controller"); });
    // There is one handler slot beside the subscriptions, called after them here. Setting it again
    // replaces the old handler, while each subscription stays until it is reset or destroyed.
    secrets.setAvailabilityHandler([&] { heard.push_back("old handler"); });

    keychain.locked = true;
    keychain.unlock();
    EXPECT_EQ(heard, (std::vector<std::string>{"store", "controller", "old handler"}));

    heard.clear();
    controller.reset();
    secrets.setAvailabilityHandler([&] { heard.push_back("new handler"); });
    keychain.locked = true;
    keychain.unlock();
    EXPECT_EQ(heard, (std::vector<std::string>{"store", "new handler"}));

    // A listener that drops another one while being told: the other one is not called.
    heard.clear();
    // Declared before first because that listener captures it by reference; it is filled in
    // further down, before the unlock runs the listener.
    Secrets::Subscription second;
    Secrets::Subscription first = secrets.onAvailable([&] {
        heard.push_back("first");
        second.reset();
    });
    second = secrets.onAvailable([&] { heard.push_back("second"); });
    store.reset();
    // An empty function clears the slot, so "new handler" is not heard below.
    secrets.setAvailabilityHandler({});
    keychain.locked = true;
    keychain.unlock();
    EXPECT_EQ(heard, std::vector<std::string>{"first"});
}

TEST(Secrets, TheKeychainsHandlerOutlivesTheSecretsObject) {
    MemorySecretStore keychain;
    {
        // The inner scope ends the subscription first and then the Secrets object, while the
        // keychain lives on and is unlocked afterwards.
        Secrets secrets(keychain);
        auto listening = secrets.onAvailable([] { FAIL() << "no listener is left"; });
    }
    keychain.locked = true;
    keychain.unlock(); // must not touch anything that is gone
}

} // namespace
} // namespace tolvane
