// Store failures the member is not shown go to the failure log, and never
// with the key.
#include "fakes/recording_log.hpp"
#include "storage/cipher.hpp"
#include "store_fixture.hpp"
#include "support/encoding.hpp"

#include <fstream>

namespace tolvane::testing {
namespace {

TEST_F(StoreTest, FailuresTheMemberIsNotShownAreLoggedWithoutTheKey) {
    RecordingLog log;
    ASSERT_TRUE(store.setBlob("a", "fine"));
    EXPECT_TRUE(log.records().empty()) << log.text();
    const auto key = keychain.items.at({"org.tolvane.mac", std::string(Store::keyName)}).value;

    // A file replaced on disk does not open.
    std::ofstream(folder() / "a", std::ios::binary | std::ios::trunc) << std::string(40, 'x');
    EXPECT_FALSE(store.blob("a"));
    // A name that cannot be written: a folder that is not empty is in the way
    // (permissions would not stop a test run as root).
    std::filesystem::create_directories(folder() / "b" / "in-the-way");
    EXPECT_FALSE(store.setBlob("b", "lost"));
    // A keychain that cannot answer, in a store that has not read its key yet.
    keychain.locked = true;
    auto later = reopen();
    EXPECT_FALSE(later->setBlob("c", "lost"));

    const std::string text = log.text();
    EXPECT_NE(text.find("store: the stored file \"a\" does not open"), std::string::npos) << text;
    EXPECT_NE(text.find("store: \"b\" not saved: writing to"), std::string::npos) << text;
    EXPECT_NE(text.find("keyring: the offline key could not be read"), std::string::npos) << text;
    EXPECT_NE(text.find("store: \"c\" not saved: no offline key"), std::string::npos) << text;
    const std::string raw(key.begin(), key.end());
    for (const auto& form : {raw, base64Encode(raw)})
        EXPECT_EQ(text.find(form), std::string::npos) << "the key is in the log";
}

} // namespace
} // namespace tolvane::testing
