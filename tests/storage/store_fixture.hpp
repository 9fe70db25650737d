#pragma once
#include "fakes/memory_secret_store.hpp"
#include "fakes/temp_folder.hpp"
#include "fakes/test_loop.hpp"
#include "storage/store.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace tolvane::testing {

// A store in a fresh temporary folder with an in-memory keychain and a virtual clock.
class StoreTest : public ::testing::Test {
protected:
    // A second store over the same folder and keychain: the app's next run.
    std::unique_ptr<Store> reopen() { return std::make_unique<Store>(secrets, loop, root); }
    std::filesystem::path folder() const { return root / "offline"; }

    TempFolder temp;
    std::filesystem::path root = temp.path;
    MemorySecretStore keychain;
    Secrets secrets{keychain};
    TestLoop loop;
    Store store{secrets, loop, root};
};

} // namespace tolvane::testing
