#pragma once
// What the targets that run the app's subsystems share: a clock that stands
// still, a keychain and a store folder made once per process, and the forum
// client over a scripted transport on a loop of virtual time, made anew for
// each input so that no answer carries over.
#include "fakes/fake_cookie_source.hpp"
#include "fakes/memory_secret_store.hpp"
#include "fakes/recording_transport.hpp"
#include "fakes/temp_folder.hpp"
#include "fakes/test_loop.hpp"
#include "forum/forum.hpp"
#include "storage/secrets.hpp"
#include "storage/store.hpp"
#include "support/event_loop.hpp"

namespace tolvane::fuzzing {

class FixedClock final : public Clock {
public:
    Date now() const override { return Date::fromUnix(1'800'000'000.0); }
};

struct KeptKeychain {
    testing::TempFolder folder;
    testing::MemorySecretStore keychain;
    Secrets secrets{keychain};
};

inline KeptKeychain& keptKeychain() {
    static KeptKeychain kept;
    return kept;
}

struct SiteWorld {
    testing::TestLoop loop;
    Store store{keptKeychain().secrets, loop, keptKeychain().folder.path};
    testing::RecordingTransport transport{loop};
    testing::FakeCookieSource cookies;
    Forum forum{transport, cookies};
};

} // namespace tolvane::fuzzing
