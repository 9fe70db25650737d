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
    EXPECT_EQ(secrets.get("k"), std::nullopt);
    keychain.locked = true;
    EXPECT_EQ(secrets.get("k"), std::nullopt);
}

} // namespace
} // namespace tolvane
