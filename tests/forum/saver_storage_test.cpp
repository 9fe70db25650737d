// The topic saver over a store that writes nothing: no topic is reported
// saved that is not on disk, and a locked keychain costs no requests.
#include "core/config.hpp"
#include "forum/run_task.hpp"
#include "saver_world.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace tolvane {
namespace {

using Reply = testing::RecordingTransport::Reply;

std::string url(const std::string& path) {
    return Config::forum() + path;
}

Json topic(std::int64_t id) {
    return Json{{"id", id},
                {"title", "T" + std::to_string(id)},
                {"post_stream", {{"posts", Json::array({{{"id", 1}}})}, {"stream", {1}}}}};
}

class SaverStorageTest : public ::testing::Test, protected testing::SaverWorld {
protected:
    SaverStorageTest() {
        transport.on(url("/site.json"), Reply::json({{"categories", Json::array()}}));
        transport.on(url("/latest.json"),
                     Reply::json({{"topic_list", {{"topics", {{{"id", 1}}, {{"id", 2}}}}}}}));
        for (int id : {1, 2})
            transport.on(url("/t/" + std::to_string(id) + ".json"), Reply::json(topic(id)));
    }
};

// A forced save is refused as well. The same saver works again once the keychain is unlocked, so
// the refusals leave nothing behind that blocks a later pass.
TEST_F(SaverStorageTest, WhileTheKeychainIsLockedNothingIsFetchedOrReportedSaved) {
    keychain.locked = true;
    EXPECT_FALSE(testing::result(loop, saver.saveTopic(1, false)));
    EXPECT_FALSE(testing::result(loop, saver.saveTopic(1, true)));
    EXPECT_EQ(testing::result(loop, saver.saveLatest()), 0);
    // A request for the list or the categories would not fail this check; one for a topic does.
    for (const auto& sent : transport.urls())
        EXPECT_FALSE(sent.starts_with(url("/t/"))) << sent;

    keychain.unlock();
    EXPECT_EQ(testing::result(loop, saver.saveLatest()), 2);
    EXPECT_TRUE(store.topic(1));
}

TEST_F(SaverStorageTest, ATopicWhoseFileWasNotWrittenIsNotReportedSaved) {
    // Has to come before the directory is made, or emptying the folder would remove it again.
    ASSERT_TRUE(store.available()); // making the key empties the folder
    // A directory that is not empty takes the place of topic 1's file, so fetching works but the
    // file cannot be written.
    std::filesystem::create_directories(folder.path / "offline" / Store::topicName(1) / "x");
    EXPECT_FALSE(testing::result(loop, saver.saveTopic(1, true)));
    EXPECT_EQ(store.topic(1), std::nullopt);
    // Topic 2 could be stored, but it is listed after topic 1.
    EXPECT_EQ(testing::result(loop, saver.saveLatest()), 0) << "the pass ends at the first failure";
}

} // namespace
} // namespace tolvane
