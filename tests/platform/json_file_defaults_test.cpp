/*
 * Checks a JSON-backed settings store by writing through one object and reading through another on
 * the same path, so the values compared have been to disk. The file tests share a path under a
 * folder named after the process id, and TearDown removes that folder, so nothing carries over
 * from one test to the next. Damaged and leftover files are written by hand before the store
 * opens. The last test touches no file and only compares the default path while environment
 * variables are set for a scope.
 */
#include "fakes/scoped_variable.hpp"
#include "platform/linux/json_file_defaults.hpp"
#include "support/files.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace tolvane {
namespace {

namespace fs = std::filesystem;

class DefaultsFileTest : public ::testing::Test {
protected:
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir = fs::temp_directory_path() / ("tolvane-defaults-" + std::to_string(::getpid()));
    fs::path file = dir / "tolvane" / "defaults.json";
};

TEST_F(DefaultsFileTest, ValuesOfAnyTypeSurviveTheNextRun) {
    {
        // This scope ends the first store before the second opens, so nothing can be answered from
        // the first one's memory.
        JsonFileDefaults defaults(file);
        defaults.set("topics.save", false);
        defaults.set("signin.state", "abc");
        defaults.set("signin.at", 123.5);
        defaults.set("alerts.last", 41);
        defaults.set("gone", true);
        defaults.remove("gone");
    }
    JsonFileDefaults next(file);
    EXPECT_EQ(next.boolean("topics.save"), false);
    EXPECT_EQ(next.string("signin.state"), "abc");
    EXPECT_EQ(next.number("signin.at"), 123.5);
    EXPECT_EQ(next.integer("alerts.last"), 41);
    EXPECT_EQ(next.value("gone"), std::nullopt);
    EXPECT_EQ(next.boolean("signin.state"), std::nullopt) << "another type reads as absent";

    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask drops the file type bits: a regular file's 0100600 becomes 0600, readable and
    // writable by the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(DefaultsFileTest, ADamagedFileReadsAsEmptyAndIsReplaced) {
    // No store has run yet, so the folder has to be made before the file can be written into it.
    ASSERT_TRUE(files::makeFolders(file.parent_path(), 0700));
    ASSERT_TRUE(files::writeAtomically(file, "{ not json", 0600));
    JsonFileDefaults defaults(file);
    EXPECT_EQ(defaults.value("topics.save"), std::nullopt);
    defaults.set("alerts.on", true);
    // A second store reads the file while the first is still alive, so set must have written it
    // already, not left that to the destructor.
    EXPECT_EQ(JsonFileDefaults(file).boolean("alerts.on"), true);
}

TEST_F(DefaultsFileTest, OpeningSweepsTheTemporaryOfAWriteCutShort) {
    ASSERT_TRUE(files::makeFolders(file.parent_path(), 0700));
    ASSERT_TRUE(files::writeAtomically(file, R"({"alerts.on":true})", 0600));
    // Both names have the same shape and the same ending, and differ only in the base name, so a
    // sweep of every dotted file would fail the last check.
    const auto cutShort = file.parent_path() / ".defaults.json.Ab12Cd";
    const auto another = file.parent_path() / ".other.json.Ab12Cd";
    ASSERT_TRUE(files::writeAtomically(cutShort, R"({"alerts.o)", 0600));
    ASSERT_TRUE(files::writeAtomically(another, "{}", 0600));
    JsonFileDefaults defaults(file);
    EXPECT_EQ(defaults.boolean("alerts.on"), true);
    EXPECT_FALSE(fs::exists(cutShort));
    EXPECT_TRUE(fs::exists(another)) << "not the defaults' own";
}

using testing::ScopedVariable;

TEST(DefaultsFileLocation, FollowsXdgConfigHome) {
    {
        ScopedVariable config("XDG_CONFIG_HOME", "/tmp/xdg-config");
        EXPECT_EQ(JsonFileDefaults::defaultFile(),
                  fs::path("/tmp/xdg-config/tolvane/defaults.json"));
    }
    // The relative value has to be passed over, and HOME is set as well so that the expected path
    // does not depend on who runs the test.
    ScopedVariable relative("XDG_CONFIG_HOME", "relative/ignored");
    ScopedVariable home("HOME", "/home/member");
    EXPECT_EQ(JsonFileDefaults::defaultFile(),
              fs::path("/home/member/.config/tolvane/defaults.json"));
}

} // namespace
} // namespace tolvane
