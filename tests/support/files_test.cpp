#include "support/files.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tolvane {
namespace {

namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("tolvane-files-" + std::to_string(::getpid()));
        fs::remove_all(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

TEST_F(FilesTest, AtomicWriteReplacesWholeFileWithModeAndLeavesNoTemporaries) {
    ASSERT_TRUE(files::makeFolders(dir / "a" / "b", 0700));
    struct stat st {};
    ASSERT_EQ(::stat((dir / "a").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    auto file = dir / "a" / "b" / "f";
    ASSERT_TRUE(files::writeAtomically(file, "first, longer", 0600));
    ASSERT_TRUE(files::writeAtomically(file, "second", 0600));
    EXPECT_EQ(files::read(file), "second");
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "a" / "b"), fs::directory_iterator{}), 1);
}

TEST_F(FilesTest, FailuresAreReportedNotThrown) {
    EXPECT_FALSE(files::writeAtomically(dir / "missing" / "f", "x", 0600));
    EXPECT_EQ(files::read(dir / "missing" / "f"), std::nullopt);
    ASSERT_TRUE(files::makeFolders(dir, 0700));
    EXPECT_EQ(files::read(dir), std::nullopt) << "a folder is not a file";
}

} // namespace
} // namespace tolvane
