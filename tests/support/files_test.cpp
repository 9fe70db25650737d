#include "support/files.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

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

TEST_F(FilesTest, RemoveTemporariesTakesOnlyWhatAtomicWritesLeaveBehind) {
    ASSERT_TRUE(files::makeFolders(dir, 0700));
    // A name made as the writes make theirs, besides hand-made ones.
    std::string made = (dir / ".f.XXXXXX").string();
    const int fd = ::mkstemp(made.data());
    ASSERT_GE(fd, 0);
    ::close(fd);
    const std::string madeName = fs::path(made).filename().string();

    struct Case {
        std::string name;
        bool ofAny; // removed when every temporary goes
        bool ofF;   // removed when those of "f" go
    };
    const Case cases[] = {
        {madeName, true, true},     {".f.Ab12Cd", true, true},   {".f.g.Ab12Cd", true, false},
        {".g.Ab12Cd", true, false}, {"f", false, false},         {".f", false, false},
        {".f.Ab12C", false, false}, {".f.Ab-2Cd", false, false}, {"f.Ab12Cd", false, false},
        {"..Ab12Cd", false, false}, {".hidden", false, false},
    };
    for (std::string_view target : {"", "f"}) {
        for (const auto& c : cases)
            ASSERT_TRUE(files::writeAtomically(dir / c.name, "x", 0600));
        files::removeTemporaries(dir, target);
        for (const auto& c : cases)
            EXPECT_EQ(fs::exists(dir / c.name), !(target.empty() ? c.ofAny : c.ofF))
                << c.name << " with target \"" << target << '"';
    }
    files::removeTemporaries(dir / "missing");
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
