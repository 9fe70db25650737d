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

// Where a writer that must stay inside a folder may write, whatever ".." or
// symbolic links the name it is given holds.
TEST_F(FilesTest, PathInsideResolvesDotDotAndLinksBeforeItJudges) {
    const fs::path folder = dir / "artifacts", outside = dir / "elsewhere";
    ASSERT_TRUE(files::makeFolders(folder / "shots", 0700));
    ASSERT_TRUE(files::makeFolders(outside, 0700));
    ASSERT_TRUE(files::makeFolders(dir / "artifacts-2", 0700));
    fs::create_directory_symlink(outside, folder / "out");
    fs::create_directory_symlink(folder / "shots", folder / "shots-link");
    fs::create_symlink(outside / "stolen.png", folder / "link.png");
    ASSERT_TRUE(files::writeAtomically(folder / "old.png", "png", 0600));

    struct Case {
        fs::path wanted;
        std::optional<fs::path> written; // absent: refused
    };
    const Case cases[] = {
        {folder / "a.png", folder / "a.png"},
        {folder / "shots" / "a.png", folder / "shots" / "a.png"},
        {"a.png", folder / "a.png"},
        {folder / "shots" / ".." / "a.png", folder / "a.png"},
        {folder / "shots-link" / "a.png", folder / "shots" / "a.png"},
        {folder / "old.png", folder / "old.png"},
        {folder / ".." / "a.png", std::nullopt},
        {"../a.png", std::nullopt},
        {outside / "a.png", std::nullopt},
        {dir / "artifacts-2" / "a.png", std::nullopt},
        {folder / "out" / "a.png", std::nullopt},
        {folder / "link.png", std::nullopt},
        {folder / "shots", std::nullopt},
        {folder / "missing" / "a.png", std::nullopt},
        {folder / "..", std::nullopt},
        {folder / ".", std::nullopt},
        {folder / "", std::nullopt},
        {"/a.png", std::nullopt},
    };
    for (const auto& [wanted, written] : cases) {
        auto found = files::pathInside(folder, wanted);
        EXPECT_EQ(found, written ? std::optional(fs::canonical(written->parent_path()) /
                                                 written->filename())
                                 : std::nullopt)
            << wanted;
    }
    EXPECT_EQ(files::pathInside(dir / "missing", "a.png"), std::nullopt);
}

} // namespace
} // namespace tolvane
