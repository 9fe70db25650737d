#pragma once
#include "fakes/memory_secret_store.hpp"
#include "fakes/test_loop.hpp"
#include "storage/store.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace tolvane::testing {

// A store in a fresh temporary folder with an in-memory keychain and a virtual clock.
class StoreTest : public ::testing::Test {
protected:
    StoreTest() = default;
    ~StoreTest() override { std::filesystem::remove_all(root); }

    // A second store over the same folder and keychain: the app's next run.
    std::unique_ptr<Store> reopen() { return std::make_unique<Store>(secrets, loop, root); }
    std::filesystem::path folder() const { return root / "offline"; }

    static std::filesystem::path freshFolder() {
        static int counter = 0;
        auto dir =
            std::filesystem::temp_directory_path() /
            ("tolvane-store-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        return dir;
    }

    std::filesystem::path root = freshFolder();
    MemorySecretStore keychain;
    Secrets secrets{keychain};
    TestLoop loop;
    Store store{secrets, loop, root};
};

} // namespace tolvane::testing
