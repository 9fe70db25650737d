// Removing blobs when the store folder cannot be listed, at the start or
// half-way through: the listing counts as empty, and nothing is thrown.
#include "storage/store_fixture.hpp"
#include "support/files.hpp"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>

namespace {

// When set, the directory listing of this process fails with EIO right after
// it has returned its first real entry, as a failing disk does.
bool failListingAfterFirstEntry = false;
bool failNextRead = false;

bool isDotName(const char* name) {
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

} // namespace

// Takes the place of the C library's readdir for this test program.
extern "C" struct dirent* readdir(DIR* dir) {
    using Readdir = struct dirent* (*)(DIR*);
    static const auto next = reinterpret_cast<Readdir>(::dlsym(RTLD_NEXT, "readdir"));
    if (failNextRead) {
        failNextRead = false;
        failListingAfterFirstEntry = false;
        errno = EIO;
        return nullptr;
    }
    struct dirent* entry = next(dir);
    if (failListingAfterFirstEntry && entry && !isDotName(entry->d_name))
        failNextRead = true;
    return entry;
}

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using testing::StoreTest;

TEST_F(StoreTest, RemoveBlobsTreatsAListingErrorAsAnEmptyFolder) {
    struct Case {
        const char* what;
        std::function<void(const fs::path& folder)> breakListing;
    } cases[] = {
        {"the folder cannot be opened",
         [](const fs::path& folder) {
             fs::remove_all(folder);
             files::writeAtomically(folder, "a file where the folder was", 0600);
         }},
        {"reading fails after the first entry",
         [](const fs::path&) { failListingAfterFirstEntry = true; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(folder());
        for (auto name : {"c-7-index", "c-7-i-9", "c-7-i-10"})
            ASSERT_TRUE(store.setBlob(name, "x"));
        auto names = [&] {
            std::vector<std::string> out;
            std::error_code ec;
            for (fs::directory_iterator it(folder(), ec), end; !ec && it != end; it.increment(ec))
                out.push_back(it->path().filename().string());
            std::sort(out.begin(), out.end());
            return out;
        };
        const auto before = names();

        c.breakListing(folder());
        EXPECT_NO_THROW(store.removeBlobs("c-7-"));
        failListingAfterFirstEntry = failNextRead = false;
        if (fs::is_directory(folder())) {
            EXPECT_EQ(names(), before) << "nothing removed on a partial listing";
        }
    }
}

} // namespace
} // namespace tolvane
