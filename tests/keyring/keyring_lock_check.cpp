// Checks the libsecret store against a keyring that is locked. Run by
// locked_keyring.sh in two phases: "write" while the login keyring is unlocked,
// then "locked" after the daemon came back without the right password.
#include "platform/linux/libsecret_store.hpp"
#include "storage/secrets.hpp"

#include <cstdio>
#include <string_view>

int main(int argc, char** argv) {
    using namespace tolvane;
    if (argc != 2)
        return 2;
    const std::string_view phase = argv[1];
    LibsecretStore keychain;
    Secrets secrets(keychain);
    auto fail = [](const char* what) {
        std::fprintf(stderr, "keyring check failed: %s\n", what);
        return 1;
    };
    if (phase == "write") {
        if (!secrets.setString("site-session", "token"))
            return fail("could not write while unlocked");
        if (secrets.string("site-session") != "token")
            return fail("could not read back while unlocked");
        return 0;
    }
    if (phase == "locked") {
        if (secrets.get("site-session"))
            return fail("a locked item was read");
        if (secrets.setString("offline-key", "new"))
            return fail("a write into a locked keyring reported success");
        return 0;
    }
    return 2;
}
