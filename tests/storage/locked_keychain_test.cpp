// The store over a keychain that cannot answer (locked, no service): nothing
// stored may be lost, nothing is written, and the keychain is not asked again
// on every call.
#include "storage/store_fixture.hpp"
#include "support/files.hpp"

#include <map>

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using testing::StoreTest;

// Every file of a folder with its bytes.
std::map<std::string, Bytes> contents(const fs::path& folder) {
    // Keyed by file name, so two snapshots compare equal whatever order the directory iterator
    // yields.
    std::map<std::string, Bytes> out;
    // A file that cannot be read enters as "?" instead of being skipped, so its name still counts
    // when two snapshots are compared.
    for (const auto& file : fs::directory_iterator(folder))
        out[file.path().filename().string()] = files::read(file.path()).value_or("?");
    return out;
}

// storedKey() looks the item up with at(), which throws when there is none, so it may be called
// only after a write has made the key, as fill() does.
class LockedKeychainTest : public StoreTest {
protected:
    // Two saved topics and two blobs, written while the keychain was open.
    void fill() {
        store.save(1, "One", 3, "General", R"({"id":1})");
        // A second between the saves gives the two topics different times, so their newest-first
        // order is definite.
        loop.advance(1);
        store.save(2, "Two", 5, std::nullopt, R"({"id":2})");
        store.setBlob("c-7-index", "record");
        store.setBlob("c-7-i-9", "item");
    }
    Bytes storedKey() const { return keychain.items.at({"org.tolvane.mac", "offline-key"}).value; }
};

TEST_F(LockedKeychainTest, ALockedStartKeepsEveryFileAndReadsThemBackAfterUnlocking) {
    fill();
    // These are taken while the keychain still answers: the entries, the bytes on disk, the key
    // and the write count are what the locked run must leave as they are.
    const auto saved = store.entries();
    const auto before = contents(folder());
    const auto key = storedKey();
    const int writes = keychain.writes;

    keychain.locked = true;
    // A new store is needed here: the fixture's own one has already read its key and would go on
    // working with the keychain locked.
    auto next = reopen(); // the next run starts with the keychain locked
    EXPECT_FALSE(next->available());
    EXPECT_EQ(next->blob("c-7-index"), std::nullopt);
    EXPECT_TRUE(next->entries().empty());
    EXPECT_EQ(next->entry(1), std::nullopt);
    EXPECT_EQ(next->topic(1), std::nullopt);
    EXPECT_FALSE(next->isFresh(1));
    EXPECT_FALSE(next->setBlob("c-7-index", "overwritten"));
    EXPECT_FALSE(next->save(3, "Three", 1, std::nullopt, R"({"id":3})"));
    next->removeBlob("nothing-by-this-name");
    EXPECT_EQ(contents(folder()), before) << "nothing deleted, nothing written";
    EXPECT_EQ(storedKey(), key);
    EXPECT_EQ(keychain.writes, writes) << "no new key tried while the old one is locked away";

    // unlock() also tells the availability listeners, which merely clearing the flag would not be
    // expected to do. That is why next asks for its key again at once, although the clock has not
    // moved.
    keychain.unlock();
    EXPECT_TRUE(next->available());
    EXPECT_EQ(next->entries(), saved) << "the index read while locked was not taken for empty";
    EXPECT_EQ(next->blob("c-7-index"), "record");
    EXPECT_EQ(next->blob("c-7-i-9"), "item");
    EXPECT_EQ((*next->topic(2))["id"], 2);
    EXPECT_TRUE(next->save(3, "Three", 1, std::nullopt, R"({"id":3})"));
    // The two topics from fill() and the one just saved make three, so the save added to the old
    // index instead of replacing it.
    EXPECT_EQ(reopen()->entries().size(), 3u);
}

// A key that is known to be gone makes the files unreadable for good, so they are dropped. A key
// that merely cannot be reached may come back, so the files must stay.
TEST_F(LockedKeychainTest, OnlyAKeyTheKeychainReportsMissingOrShortEmptiesTheFolder) {
    struct Case {
        const char* what;
        std::optional<Bytes> key; // the item "offline-key"; absent: none
        bool locked;
        bool emptied;
    } cases[] = {
        {"locked, key stored", Bytes(32, 'k'), true, false},
        {"locked, no key stored", std::nullopt, true, false},
        {"open, key stored", Bytes(32, 'k'), false, false},
        {"open, no key stored", std::nullopt, false, true},
        {"open, key of 16 bytes", Bytes(16, 'k'), false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing::TempFolder dir;
        testing::MemorySecretStore keys;
        Secrets secrets(keys);
        if (c.key)
            keys.items[{"org.tolvane.mac", "offline-key"}] = {"Tolvane (offline-key)", *c.key};
        keys.locked = c.locked;
        fs::create_directories(dir.path / "offline");
        // The right marker is put in place so that a wrong layout cannot be the reason for the
        // folder being emptied; only the state of the key differs between the cases.
        files::writeAtomically(dir.path / "offline" / "format", "2", 0600);
        files::writeAtomically(dir.path / "offline" / "t-1", "sealed bytes", 0600);

        Store fresh(secrets, loop, dir.path);
        // The result does not matter, as "sealed bytes" opens under no key. The call is there to
        // make the store look for its key.
        fresh.blob("t-1");
        EXPECT_EQ(fs::exists(dir.path / "offline" / "t-1"), !c.emptied);
        if (c.emptied) {
            // The 32 bytes show that a new key was made, also where a 16-byte item stood before.
            EXPECT_EQ(keys.items.at({"org.tolvane.mac", "offline-key"}).value.size(), 32u);
            EXPECT_EQ(files::read(dir.path / "offline" / "format"), "2");
        } else {
            // With the keychain locked and no key stored the count stays 0: the store must not
            // make a key when it cannot tell whether one exists.
            EXPECT_EQ(keys.items.count({"org.tolvane.mac", "offline-key"}), c.key ? 1u : 0u);
        }
    }
}

TEST_F(LockedKeychainTest, ALockedKeychainIsAskedAgainOnlyAfterAMinuteOrAnAvailabilityEvent) {
    struct Case {
        const char* what;
        std::function<void(testing::TestLoop&, testing::MemorySecretStore&)> then;
        int lookupsAfter; // counting the first call's
    } cases[] = {
        {"nothing happens", [](auto&, auto&) {}, 1},
        {"59 seconds pass", [](auto& loop, auto&) { loop.advance(59); }, 1},
        {"a minute passes", [](auto& loop, auto&) { loop.advance(60); }, 2},
        {"the clock is set back", [](auto& loop, auto&) { loop.shiftWallClock(-5); }, 2},
        {"the keychain reports itself available",
         [](auto&, auto& keys) { keys.availabilityHandler(); }, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing::TempFolder dir;
        testing::MemorySecretStore keys;
        Secrets secrets(keys);
        // Each case has its own clock, so the time one case lets pass does not reach the next.
        testing::TestLoop clock;
        keys.locked = true;
        Store locked(secrets, clock, dir.path);

        // The first lookup happens here and fails, which starts the wait. With 59 seconds passed
        // the burst below adds none and the count stays 1; with 60 it adds one, making 2. Setting
        // the clock back also allows a new lookup.
        EXPECT_FALSE(locked.setBlob("b", "x"));
        c.then(clock, keys);
        // A burst of calls, as a save or a page makes them.
        locked.blob("b");
        locked.setBlob("b", "x");
        locked.save(1, "One", 1, std::nullopt, "{}");
        locked.entries();
        locked.isFresh(1);
        locked.available();
        EXPECT_EQ(keys.lookups, c.lookupsAfter);
        EXPECT_EQ(keys.writes, 0);
    }
}

TEST_F(LockedKeychainTest, OnceTheKeyIsReadTheKeychainIsNotAskedAgain) {
    keychain.locked = true;
    EXPECT_FALSE(store.setBlob("b", "x"));
    keychain.unlock();
    EXPECT_TRUE(store.setBlob("b", "x"));
    // Counted after the key has been read, so the later comparison covers just the calls made once
    // the store holds it.
    const int asked = keychain.lookups;
    keychain.locked = true; // locked again later in the run
    EXPECT_EQ(store.blob("b"), "x");
    EXPECT_TRUE(store.setBlob("c", "y"));
    EXPECT_EQ(keychain.lookups, asked);
}

TEST_F(LockedKeychainTest, WipeWhileLockedEmptiesTheStoreAndKeepsTheKey) {
    fill();
    const auto key = storedKey();
    keychain.locked = true;
    auto next = reopen();
    next->wipe();
    // Wiping needs no key: the files are deleted unread, and the marker that stays is plain text.
    EXPECT_EQ(contents(folder()), (std::map<std::string, Bytes>{{"format", "2"}}));
    keychain.unlock();
    EXPECT_TRUE(next->entries().empty());
    EXPECT_TRUE(next->setBlob("after", "y"));
    EXPECT_EQ(next->blob("after"), "y");
    // The key item is untouched, so blobs written after the unlock are sealed with the same key as
    // before the wipe.
    EXPECT_EQ(storedKey(), key);
}

} // namespace
} // namespace tolvane
