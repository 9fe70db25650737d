// Course saves and list refreshes when the store writes nothing: a locked
// keychain (no key) or a file that cannot be written.
#include "courses/saver_fixture.hpp"
#include "support/files.hpp"

#include <gtest/gtest.h>

#include <map>

namespace tolvane {
namespace {

namespace fs = std::filesystem;

const std::string lockedMessage =
    "The course cannot be saved while the keyring is locked. Unlock it, then try again.";
const std::string notWrittenMessage = "The course could not be written to disk.";

class CourseSaveStorageTest : public testing::SaverTest {
protected:
    // Serves course "c1" with lessons "1" to "n".
    void serveCourse(int n) {
        Json items = Json::array();
        for (int i = 1; i <= n; ++i) {
            items.push_back({{"id", std::to_string(i)}, {"type", "lesson"}});
            transport.on(api("/course/c1/lesson/" + std::to_string(i)),
                         Reply::json({{"text", "lesson " + std::to_string(i)}}));
        }
        // The course sits at the top level of this answer, while serveCourse in
        // course_saver_test.cpp wraps it in "data"; a save has to work with both.
        transport.on(api("/course/c1"),
                     Reply::json({{"title", "Spanish"}, {"content", {{"items", items}}}}));
    }
    // Makes the blob `name` impossible to write: a folder that is not empty.
    // The key comes first: making it empties the store folder.
    void block(const std::string& name) {
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_TRUE(store.available());
        fs::create_directories(folder() / name / "in-the-way");
    }

    // Takes a snapshot by file name and bytes, so that comparing two of them shows a file that was
    // added, deleted or changed. Folders, such as those block makes, are left out.
    std::map<std::string, Bytes> storedFiles() const {
        std::map<std::string, Bytes> out;
        for (const auto& file : fs::directory_iterator(folder()))
            if (file.is_regular_file())
                out[file.path().filename().string()] = files::read(file.path()).value_or("?");
        return out;
    }
};

TEST_F(CourseSaveStorageTest, ALockedKeychainFailsTheSaveBeforeAnyRequestAndLosesNothing) {
    serveCourse(6);
    ASSERT_EQ(testing::errorText(run(saver.save("c1"))), "");
    const auto before = storedFiles();

    // The next run starts with the keychain locked.
    keychain.locked = true;
    // `store` has already worked with the open keychain, so the lock is tested on a store opened
    // anew over the same files.
    auto next = reopen();
    CourseSaver lockedSaver{forum, *next, loop};
    int changes = 0;
    lockedSaver.observe([&] { ++changes; });
    transport.sent.clear();

    // Without refresh the six stored items could be reused, with it they would be fetched; the
    // lock has to end both kinds of save.
    for (bool refresh : {false, true}) {
        auto ended = run(lockedSaver.save("c1", refresh));
        EXPECT_EQ(testing::errorText(ended), lockedMessage);
    }
    EXPECT_FALSE(run(lockedSaver.refreshList()).value.value());
    EXPECT_TRUE(transport.sent.empty()) << "no request for what cannot be stored";
    // Not even a start and an end are announced, unlike a save that fails later, for example on a
    // 404 answer.
    EXPECT_EQ(changes, 0);
    EXPECT_FALSE(lockedSaver.progress());
    EXPECT_EQ(storedFiles(), before);

    // The same store object has to work again once the keychain opens, so `next` is not reopened
    // here.
    keychain.unlock();
    CourseStore after(*next);
    auto record = after.course("c1");
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->complete);
    EXPECT_EQ(after.savedIds(), std::vector<std::string>{"c1"});
    for (int i = 1; i <= 6; ++i)
        EXPECT_TRUE(after.item("c1", std::to_string(i))) << i;
}

TEST_F(CourseSaveStorageTest, WhatTheStoreDidNotWriteIsNeverReportedSaved) {
    // Six items are needed for the "every item" case: five failures alone do not stop a save. With
    // a single item blocked the save still succeeds, but its record stays incomplete.
    struct Case {
        const char* what;
        std::vector<std::string> blocked;
        std::string error;                     // "" when the save succeeds
        std::vector<std::string> unsavedItems; // in the record, when there is one
    } cases[] = {
        {"one item", {CourseStore::itemName("c1", "3")}, "", {"3"}},
        {"every item",
         {CourseStore::itemName("c1", "1"), CourseStore::itemName("c1", "2"),
          CourseStore::itemName("c1", "3"), CourseStore::itemName("c1", "4"),
          CourseStore::itemName("c1", "5"), CourseStore::itemName("c1", "6")},
         notWrittenMessage,
         {}},
        {"the course record", {CourseStore::indexName("c1")}, notWrittenMessage, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The last case's blocking folders go first, then the store starts afresh. Blocking has to
        // come after both, or its folders would be deleted again.
        fs::remove_all(folder());
        store.wipe();
        serveCourse(6);
        for (const auto& name : c.blocked)
            block(name);

        auto ended = run(saver.save("c1"));
        EXPECT_EQ(testing::errorText(ended), c.error);
        EXPECT_FALSE(saver.progress());
        auto record = courses.course("c1");
        if (!c.error.empty()) {
            // A failed save may leave a record or none; the rule is only that no record claims to
            // be complete.
            EXPECT_FALSE(record && record->complete);
            continue;
        }
        ASSERT_TRUE(record);
        EXPECT_FALSE(record->complete);
        std::vector<std::string> unsaved;
        for (const auto& item : record->items())
            if (!item.saved)
                unsaved.push_back(item.id);
        EXPECT_EQ(unsaved, c.unsavedItems);
    }
}

TEST_F(CourseSaveStorageTest, AListThatCouldNotBeStoredIsNoRefresh) {
    transport.on(learn("/tq/my-courses"),
                 Reply::ok(200, R"({"courses":[{"id":"a","title":"A","enrolled":true}]})"));
    // The answer itself is good, so the `false` below can only come from the failed write.
    block(std::string(CourseStore::listedName));
    int changes = 0;
    saver.observe([&] { ++changes; });
    EXPECT_FALSE(run(saver.refreshList()).value.value());
    EXPECT_EQ(changes, 0);
}

} // namespace
} // namespace tolvane
