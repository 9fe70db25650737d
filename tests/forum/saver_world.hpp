#pragma once
#include "fakes/fake_cookie_source.hpp"
#include "fakes/memory_secret_store.hpp"
#include "fakes/recording_transport.hpp"
#include "fakes/temp_folder.hpp"
#include "fakes/test_loop.hpp"
#include "forum/forum.hpp"
#include "forum/saver.hpp"
#include "storage/secrets.hpp"
#include "storage/store.hpp"

namespace tolvane::testing {

// The topic saver over in-memory ports: a keychain, a store in a folder of its
// own and a scripted forum, all on one virtual-time loop.
struct SaverWorld {
    TempFolder folder;
    TestLoop loop;
    MemorySecretStore keychain;
    Secrets secrets{keychain};
    Store store{secrets, loop, folder.path};
    RecordingTransport transport{loop};
    FakeCookieSource cookies;
    Forum forum{transport, cookies};
    Saver saver{forum, store, loop};
};

} // namespace tolvane::testing
