/*
 * Exercises the encrypted store on a real temporary folder: how the key and the format marker come
 * about, what a blob file looks like, which names and damaged files are refused, and how saved
 * topics are indexed, evicted and reported to listeners. Many tests write through one store and
 * read through reopen(), since a second store has to take key, marker and index from keychain and
 * disk. Files are also planted or altered directly, behind the store's back. Time comes from the
 * fixture's virtual clock, so ages and eviction order are exact.
 */
#include "core/config.hpp"
#include "storage/cipher.hpp"
#include "storage/store_fixture.hpp"
#include "support/files.hpp"

#include <csignal>
#include <fstream>
#include <sys/resource.h>
#include <sys/stat.h>

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using testing::StoreTest;

std::optional<Bytes> readFile(const fs::path& p) {
    return files::read(p);
}
// Writes the bytes as they are, without sealing, and replaces what was there. The parent folder
// must exist already, since a failed open is not reported.
void writeFile(const fs::path& p, std::string_view data) {
    std::ofstream(p, std::ios::binary) << data;
}

TEST_F(StoreTest, FirstUseMakesAKeyAndTheFormatMarkerAndDropsOldFiles) {
    fs::create_directories(folder());
    // With no key in the keychain this file could never be opened, so making the first key clears
    // it away.
    writeFile(folder() / "t-1", "left over from an earlier key");
    store.setBlob("b", "data");
    auto key = keychain.items.at({"org.tolvane.mac", "offline-key"});
    EXPECT_EQ(key.value.size(), 32u);
    EXPECT_EQ(key.label, "Tolvane (offline-key)");
    EXPECT_EQ(readFile(folder() / "format"), "2");
    EXPECT_FALSE(fs::exists(folder() / "t-1"));
    EXPECT_EQ(store.blob("b"), "data");
}

TEST_F(StoreTest, FilesArePrivateAndEncrypted) {
    store.setBlob("secret-blob", "plain words");
    struct stat st {};
    ASSERT_EQ(::stat(folder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((folder() / "secret-blob").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto raw = *readFile(folder() / "secret-blob");
    // 12 bytes of nonce, 11 for "plain words" and 16 of tag make 39: the sealed text is as long as
    // the plain one.
    EXPECT_EQ(raw.size(), 12 + 11 + 16u);
    EXPECT_EQ(raw.find("plain"), std::string::npos);
}

TEST_F(StoreTest, AShortKeyCountsAsMissing) {
    keychain.items[{"org.tolvane.mac", "offline-key"}] = {"old", Bytes(16, 'k')};
    fs::create_directories(folder());
    // The marker is right, so the short key alone must be what removes the index file.
    writeFile(folder() / "format", "2");
    writeFile(folder() / "index", "whatever");
    store.setBlob("b", "x");
    EXPECT_EQ(keychain.items.at({"org.tolvane.mac", "offline-key"}).value.size(), 32u);
    EXPECT_FALSE(fs::exists(folder() / "index"));
    EXPECT_EQ(store.blob("b"), "x");
}

TEST_F(StoreTest, AWrongOrMissingFormatMarkerDeletesTheFolderOncePerRun) {
    for (std::optional<std::string> marker :
         {std::optional<std::string>("1"), std::optional<std::string>()}) {
        store.setBlob("keep", "x"); // makes the key
        // Opened before the marker is changed, which shows that the folder is checked at the first
        // use and not in the constructor.
        auto next = reopen();
        if (marker)
            writeFile(folder() / "format", *marker);
        else
            fs::remove(folder() / "format");
        EXPECT_EQ(next->blob("keep"), std::nullopt) << "the folder of another layout is not read";
        EXPECT_EQ(readFile(folder() / "format"), "2");
        next->setBlob("later", "y");
        // The marker is spoilt again behind the running store. The blob still reads, so the check
        // is not repeated on each call.
        writeFile(folder() / "format", "1");
        EXPECT_EQ(next->blob("later"), "y") << "checked once per run only";
        // Puts the marker back for the second round, which needs a folder that starts out valid.
        writeFile(folder() / "format", "2");
    }
}

TEST_F(StoreTest, TheNextRunSweepsTheTemporariesOfWritesCutShort) {
    store.save(1, "One", 1, std::nullopt, "{}");
    // Names with a leading dot are refused as blob names, so the sweep cannot hit a stored blob.
    const fs::path cutShort[] = {folder() / ".t-2.Ab12Cd", folder() / ".index.x9Y8z7"};
    for (const auto& path : cutShort)
        writeFile(path, "half of a sealed blob");
    auto next = reopen();
    EXPECT_TRUE(next->topic(1));
    for (const auto& path : cutShort)
        EXPECT_FALSE(fs::exists(path)) << path;
    // Three entries remain: "format", "index" and "t-1".
    EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator{}), 3)
        << "the marker, the index and the topic stay";
}

TEST_F(StoreTest, TheSameKeyOpensTheStoreInTheNextRun) {
    store.setBlob("b", "kept");
    EXPECT_EQ(reopen()->blob("b"), "kept");
}

TEST_F(StoreTest, DamagedForeignOrRenamedFilesReadAsMissing) {
    store.save(12, "Twelve", 1, std::nullopt, R"({"id":12})");
    store.setBlob("b", "payload");
    // The copy is byte for byte a good file, sealed under the name t-12. Opening it as t-13 fails
    // because the name is part of what the seal covers, so files cannot be swapped by renaming
    // them.
    fs::copy_file(folder() / "t-12", folder() / "t-13");
    EXPECT_EQ(store.topic(13), std::nullopt) << "the name is authenticated";
    EXPECT_TRUE(store.topic(12));

    // The sealed "payload" has 12 + 7 + 16 = 35 bytes. The first case cuts it to 27, one less than
    // nonce and tag need by themselves; the second drops just the last byte.
    auto box = *readFile(folder() / "b");
    struct {
        const char* what;
        Bytes contents;
    } cases[] = {
        {"truncated below nonce and tag", box.substr(0, 27)},
        {"truncated tag", box.substr(0, box.size() - 1)},
        {"flipped byte",
         [&] {
             auto b = box;
             b[13] ^= 1;
             return b;
         }()},
        {"empty", ""},
        {"plain text", "payload"},
        {"sealed under another key", cipher::seal(Bytes(32, 'z'), "payload", "b")},
    };
    for (const auto& c : cases) {
        writeFile(folder() / "b", c.contents);
        EXPECT_EQ(store.blob("b"), std::nullopt) << c.what;
    }
    // A folder can bear a valid blob name, and reading it must give nothing instead of failing.
    fs::create_directories(folder() / "dir");
    EXPECT_EQ(store.blob("dir"), std::nullopt);
}

TEST_F(StoreTest, HasBlobTellsWhetherABlobIsStored) {
    store.setBlob("b", "payload");
    // An empty blob still has a nonce and a tag on disk, so it differs from a missing one and
    // counts as stored.
    store.setBlob("c", "");
    fs::create_directories(folder() / "dir");
    // One byte less than the smallest possible sealed file, 12 + 16 - 1 = 27, so it cannot be a
    // blob.
    writeFile(folder() / "short", Bytes(cipher::nonceSize + cipher::tagSize - 1, 'x'));
    struct {
        std::string_view name;
        bool stored;
    } cases[] = {
        {"b", true},      {"c", true},       {"missing", false}, {"dir", false},
        {"short", false}, {"format", false}, {"../b", false},    {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(store.hasBlob(c.name), c.stored) << c.name;
    store.removeBlob("b");
    EXPECT_FALSE(store.hasBlob("b"));
}

TEST_F(StoreTest, NamesThatAreNotPlainFileNamesAreRefused) {
    store.setBlob("ok", "y");
    // The length 5 is given explicitly because the view would otherwise end at the embedded NUL
    // and become the valid name "nul".
    const std::string_view names[] = {"",    ".",       "..",     "../escape",
                                      "a/b", ".hidden", "format", std::string_view("nul\0x", 5)};
    for (auto bad : names) {
        store.setBlob(bad, "x");
        EXPECT_EQ(store.blob(bad), std::nullopt) << bad;
    }
    EXPECT_FALSE(fs::exists(root / "escape"));
    // Had the name "format" been accepted, sealed bytes would have replaced the marker and the
    // next run would delete the folder.
    EXPECT_EQ(readFile(folder() / "format"), "2");
    // 255 bytes is the longest name accepted, and 256 is refused.
    EXPECT_TRUE(Store::isValidName(std::string(255, 'a')));
    EXPECT_FALSE(Store::isValidName(std::string(256, 'a')));
}

TEST_F(StoreTest, WithoutAKeychainNothingIsWrittenAndTheKeyIsTriedAgain) {
    // The keychain answers that there is no key but will not store a new one. Data sealed with a
    // key that was not kept would be lost in the next run, so the store writes nothing.
    keychain.refuseWrites = true;
    store.setBlob("b", "x");
    EXPECT_EQ(store.blob("b"), std::nullopt);
    EXPECT_FALSE(fs::exists(folder() / "b"));
    EXPECT_FALSE(store.save(1, "One", 1, std::nullopt, "{}"));
    EXPECT_TRUE(store.entries().empty()) << "a topic that was not written is not listed";
    // No time passes before the next call succeeds: a refused key write does not start the
    // minute's wait that a locked keychain does.
    keychain.refuseWrites = false;
    store.setBlob("b", "x");
    EXPECT_EQ(store.blob("b"), "x");
}

TEST_F(StoreTest, RemoveBlobsByPrefixIsExact) {
    for (auto name : {"c-7-index", "c-7-i-9", "c-70-index", "courses-saved"})
        store.setBlob(name, "x");
    // The closing dash matters: "c-70-index" has a 0 where the prefix has its second dash, so it
    // stays.
    store.removeBlobs("c-7-");
    EXPECT_EQ(store.blob("c-7-index"), std::nullopt);
    EXPECT_EQ(store.blob("c-7-i-9"), std::nullopt);
    EXPECT_EQ(store.blob("c-70-index"), "x");
    EXPECT_EQ(store.blob("courses-saved"), "x");
}

TEST_F(StoreTest, SavedTopicsAreIndexedNewestFirst) {
    store.save(1, "One", 3, "General", R"({"id":1,"title":"One"})");
    // Ten seconds apart, so topic 2 is the newer one and comes first in the list.
    loop.advance(10);
    store.save(2, "Two", 5, std::nullopt, R"({"id":2})");
    auto list = store.entries();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].id, 2);
    EXPECT_EQ(list[1].group, "General");
    EXPECT_EQ(list[0].group, std::nullopt);
    EXPECT_EQ(list[0].savedAt, loop.now());
    EXPECT_EQ((*store.topic(1))["title"], "One");

    // The next run reads the same index from disk.
    auto next = reopen();
    EXPECT_EQ(next->entries(), list);

    // A topic whose JSON is not an object reads as absent.
    store.save(3, "Three", 0, std::nullopt, "[1,2]");
    EXPECT_EQ(store.topic(3), std::nullopt);
}

TEST_F(StoreTest, IndexJsonHasExactlyTheRecordKeys) {
    // Saved without a group, and the expected keys show that the record then has no "group" at
    // all, not a null one.
    store.save(5, "Five", 2, std::nullopt, "{}");
    auto json = *json::parse(*store.blob("index"));
    ASSERT_EQ(json.size(), 1u);
    std::vector<std::string> keys;
    for (auto& [k, v] : json[0].items())
        keys.push_back(k);
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "posts", "savedAt", "title"}));
    // On disk the time counts from a point 978307200 seconds after the Unix epoch, so a reader has
    // to add that number to get Unix time.
    EXPECT_DOUBLE_EQ(json[0]["savedAt"].get<double>(),
                     testing::TestLoop::defaultStart.unixSeconds() - 978307200.0);
}

TEST_F(StoreTest, AnIndexWithOneBadElementLoadsEmptyAndIsReplacedOnSave) {
    // The second element lacks "posts". One bad record makes the whole index count as empty; the
    // good first one is not kept either.
    store.setBlob(
        "index",
        R"([{"id":1,"title":"A","posts":1,"savedAt":1},{"id":2,"title":"B","savedAt":2}])");
    auto next = reopen();
    EXPECT_TRUE(next->entries().empty());
    next->save(9, "Nine", 1, std::nullopt, "{}");
    EXPECT_EQ(reopen()->entries().size(), 1u);

    store.setBlob("index", "not json");
    EXPECT_TRUE(reopen()->entries().empty());
}

TEST_F(StoreTest, DuplicateIdsInTheIndexKeepTheFirst) {
    // The second record has the later savedAt, yet the first in file order wins.
    store.setBlob("index", R"([{"id":1,"title":"First","posts":1,"savedAt":1},
                               {"id":1,"title":"Second","posts":1,"savedAt":2}])");
    EXPECT_EQ(reopen()->entry(1)->title, "First");
}

TEST_F(StoreTest, SavingThe201stTopicEvictsTheOldest) {
    for (int id = 1; id <= 200; ++id) {
        store.save(id, "T", 1, std::nullopt, "{}");
        // Gives each topic its own time, so topic 1 is clearly the oldest when the limit of 200 is
        // passed.
        loop.advance(1);
    }
    store.save(50, "Again", 2, std::nullopt, "{}"); // re-saving replaces, never evicts
    EXPECT_EQ(store.entries().size(), 200u);
    EXPECT_TRUE(store.entry(1));

    loop.advance(1);
    store.save(201, "New", 1, std::nullopt, "{}");
    EXPECT_EQ(store.entries().size(), 200u);
    EXPECT_EQ(store.entry(1), std::nullopt);
    // Eviction removes the topic's file as well as its index entry.
    EXPECT_FALSE(fs::exists(folder() / "t-1"));
    EXPECT_TRUE(store.entry(2));
    EXPECT_TRUE(store.entry(201));
    EXPECT_EQ(reopen()->entries().size(), 200u);
}

// A file size limit stands in for a full disk: a short topic still fits, the
// index of 200 topics does not.
class FileSizeLimit {
public:
    // The limit holds for each file the whole process writes, not just the store's, so an object
    // of this class should live in as small a scope as possible.
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN); // a failed write, not a signal
        rlimit limit = old_;
        // Only the soft limit is lowered. An unprivileged process cannot raise a hard limit again,
        // so changing that one would make the restore fail.
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // The limit goes back first and the signal handler second. The other way round, a write in
    // between could still raise SIGXFSZ, whose default action ends the process.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldHandler_);
    }
    // A copy would restore the limit and the handler a second time, perhaps while another object
    // still relies on them.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit old_{};
    void (*oldHandler_)(int) = nullptr;
};

TEST_F(StoreTest, AnIndexThatCannotBeWrittenListsNoTopicWhoseFileIsGone) {
    for (int id = 1; id <= 200; ++id) {
        store.save(id, "T", 1, std::nullopt, R"({"id":)" + std::to_string(id) + "}");
        loop.advance(1);
    }
    {
        // Each index record takes more than 40 bytes, so 200 of them exceed 8000 and cannot fit in
        // 4096, while the topic file "{}" is tiny.
        FileSizeLimit full(4096);
        EXPECT_FALSE(store.save(201, "New", 1, std::nullopt, "{}"));
    }
    // The index on disk is still the old one and lists topics 1 to 200. Topic 1 was due for
    // eviction, so its file may go only after the new index has been written; otherwise it would
    // be listed and gone.
    auto next = reopen();
    ASSERT_EQ(next->entries().size(), 200u);
    for (const auto& e : next->entries())
        EXPECT_TRUE(next->topic(e.id)) << "topic " << e.id << " is listed and gone";

    // The next save that reaches the disk drops the file of the topic evicted.
    next->save(202, "Later", 1, std::nullopt, "{}");
    EXPECT_EQ(reopen()->entries().size(), 200u);
    for (const auto& e : reopen()->entries())
        EXPECT_TRUE(next->topic(e.id)) << e.id;
}

TEST_F(StoreTest, TheTopicJustSavedIsNeverEvictedEvenIfTheClockWentBack) {
    for (int id = 1; id <= 200; ++id)
        store.save(id, "T", 1, std::nullopt, "{}");
    // Topic 201 now gets a time an hour before all others. Choosing the oldest entry by time alone
    // would evict the very topic being saved.
    loop.shiftWallClock(-3600);
    store.save(201, "New", 1, std::nullopt, "{}");
    EXPECT_TRUE(store.entry(201));
    EXPECT_EQ(store.entries().size(), 200u);
}

TEST_F(StoreTest, FreshnessEndsAtExactlySixHours) {
    store.save(1, "One", 1, std::nullopt, "{}");
    EXPECT_TRUE(store.isFresh(1));
    EXPECT_FALSE(store.isFresh(2));
    // One second below the limit is still fresh; at an age of exactly freshSeconds it no longer
    // is.
    loop.advance(Config::freshSeconds - 1);
    EXPECT_TRUE(store.isFresh(1));
    loop.advance(1);
    EXPECT_FALSE(store.isFresh(1));
}

TEST_F(StoreTest, WipeEmptiesEverythingButKeepsTheKey) {
    store.save(1, "One", 1, std::nullopt, "{}");
    store.setBlob("c-1-index", "x");
    auto key = keychain.items.at({"org.tolvane.mac", "offline-key"}).value;
    store.wipe();
    EXPECT_TRUE(store.entries().empty());
    EXPECT_EQ(store.blob("c-1-index"), std::nullopt);
    // The marker has to survive the wipe, or the next run would take the folder for another layout
    // and empty it again.
    EXPECT_EQ(readFile(folder() / "format"), "2");
    store.setBlob("after", "y");
    EXPECT_EQ(store.blob("after"), "y");
    EXPECT_EQ(keychain.items.at({"org.tolvane.mac", "offline-key"}).value, key);
    // Just the marker and "after" are left; no index file exists until a topic is saved.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator{}), 2);
}

// What listeners are told, one line per change: "written t-1 {}", "removed
// t-2", "removedAll c-7-", "wiped".
class StoreChanges : public StoreTest {
protected:
    // Declared before the subscription because members are destroyed in reverse order: the
    // listener, which appends here, is dropped while the list still exists.
    std::vector<std::string> told;
    Store::Subscription subscription = store.onChange([this](const Store::Change& change) {
        using Kind = Store::Change::Kind;
        switch (change.kind) {
        case Kind::written:
            told.push_back("written " + std::string(change.name) + " " + std::string(change.data));
            break;
        case Kind::removed:
            told.push_back("removed " + std::string(change.name));
            break;
        case Kind::removedAll:
            // For this kind the name is the prefix that was passed to removeBlobs(), not the name
            // of one blob.
            told.push_back("removedAll " + std::string(change.name));
            break;
        case Kind::wiped:
            told.push_back("wiped");
            break;
        }
    });
};

TEST_F(StoreChanges, EveryChangeIsToldOnceItIsMade) {
    store.save(1, "One", 1, std::nullopt, R"({"id":1})");
    store.setBlob("c-7-index", "record");
    // No such blob is stored, but the removal is told all the same, so listeners must cope with
    // names they have not heard of.
    store.removeBlob("c-7-i-1");
    store.removeBlobs("c-7-");
    store.wipe();
    // The save also writes the index, yet just the topic file is told. Listeners see no separate
    // line for "index".
    EXPECT_EQ(told, (std::vector<std::string>{"written t-1 {\"id\":1}", "written c-7-index record",
                                              "removed c-7-i-1", "removedAll c-7-", "wiped"}));
}

TEST_F(StoreChanges, TheTopicEvictedByASaveIsToldRemovedAfterTheSave) {
    for (int id = 1; id <= 200; ++id) {
        store.save(id, "T", 1, std::nullopt, "{}");
        loop.advance(1);
    }
    // Drops the 200 lines from the loop, so that just the effects of the evicting save are
    // compared.
    told.clear();
    store.save(201, "New", 1, std::nullopt, "{}");
    // The order is part of the contract: listeners hear of the new topic before the old one goes.
    EXPECT_EQ(told, (std::vector<std::string>{"written t-201 {}", "removed t-1"}));
}

TEST_F(StoreChanges, WritesThatDidNotHappenAreNotTold) {
    // Locked before the store's first use, so it has no key in memory and both writes fail.
    keychain.locked = true;
    EXPECT_FALSE(store.save(1, "One", 1, std::nullopt, "{}"));
    EXPECT_FALSE(store.setBlob("c-7-index", "record"));
    // A refused name removes nothing, so it is not told, unlike the removal of a valid name that
    // is not stored.
    store.removeBlob("../outside");
    EXPECT_TRUE(told.empty());
}

TEST_F(StoreChanges, AListenerIsToldNoMoreOnceItsSubscriptionGoes) {
    subscription.reset();
    store.save(1, "One", 1, std::nullopt, "{}");
    EXPECT_TRUE(told.empty());
    // And a subscription that outlives its store is dropped without harm.
    auto other = std::make_unique<Store>(secrets, loop, root);
    auto late = other->onChange([](const Store::Change&) {});
    // The store goes first here; the subscription ends later, when the test returns, and must not
    // reach back into it.
    other.reset();
}

} // namespace
} // namespace tolvane
