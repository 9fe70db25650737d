// Feeds callback addresses and "tq" values to the judgement of the browser's
// sign-in reply. The first byte of an input picks what the rest is:
//   0: a callback address (as the desktop hands it to the app), judged while a
//      sign-in with `knownState` is under way, or none is, or the keychain is
//      locked or refuses to keep the token
//   1: a "tq" value, decrypted with the app's key
//   2: a token, encrypted for the app's key the way the site does and sent back
//      in a callback address, which must then be accepted with the same token
#include "crypto.hpp"
#include "fakes/memory_defaults.hpp"
#include "fakes/memory_secret_store.hpp"
#include "signin/app_error.hpp"
#include "signin/sign_in_exchange.hpp"
#include "signin/sign_in_key.hpp"
#include "support/encoding.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

using namespace tolvane;

namespace {

constexpr std::string_view knownState = "00112233445566778899aabbccddeeff";

class FixedClock final : public Clock {
public:
    Date now() const override { return at; }
    Date at = Date::fromUnix(1'800'000'000.0);
};

struct World {
    testing::MemorySecretStore store;
    Secrets secrets{store};
    testing::MemoryDefaults defaults;
    FixedClock clock;
    SignInExchange exchange{secrets, defaults, clock};
    std::string pem = SignInKey(secrets).publicKeyPem();

    [[noreturn]] static void fail(const char* what) {
        std::fprintf(stderr, "property broken: %s\n", what);
        std::abort();
    }

    // The token sealed for the app's key as the site seals it, in Base64.
    std::string encrypt(std::string_view token) const {
        const auto sealed = sample::sealForKey(pem, token);
        if (!sealed)
            fail("encryption for the app's key");
        return base64Encode(*sealed);
    }

    void startSignIn(double ago) {
        defaults.set(SignInExchange::stateKey, std::string(knownState));
        defaults.set(SignInExchange::startedKey, clock.now().unixSeconds() - ago);
    }
};

World& world() {
    static World w;
    return w;
}

void judgeAddress(std::string_view input) {
    auto& w = world();
    // By the input's length: a fresh sign-in, one just past the time limit,
    // none under way, a locked keychain, or one that refuses to keep the token.
    const auto variant = input.size() % 5;
    if (variant == 2)
        w.defaults.remove(SignInExchange::stateKey);
    else
        w.startSignIn(variant == 1 ? 900 : 0);
    w.store.locked = variant == 3;
    w.store.refuseWrites = variant == 4;
    auto outcome = w.exchange.reply(input, input.size() % 3 == 0);
    w.store.locked = false;
    w.store.refuseWrites = false;
    using Kind = SignInExchange::Outcome::Kind;
    if (outcome.kind == Kind::accepted && (outcome.alert || !isValidUtf8(outcome.token)))
        World::fail("an accepted reply with an alert or a token that is not UTF-8");
    if ((outcome.kind == Kind::failed) != (outcome.alert && outcome.kind != Kind::expired))
        World::fail("a failure without its sentence");
    if (outcome.kind == Kind::accepted && variant != 0)
        World::fail("a reply accepted late, without a sign-in, or without keeping the token");
    if (outcome.kind == Kind::waiting && variant != 3)
        World::fail("a reply left waiting for a keychain that can answer");
}

void decrypt(std::string_view input) {
    try {
        auto token = SignInKey(world().secrets).decrypt(input);
        if (!isValidUtf8(token))
            World::fail("a decrypted token that is not UTF-8");
    } catch (const AppError&) {
    }
}

void roundTrip(std::string_view token) {
    auto& w = world();
    token = token.substr(0, 245);
    auto tq = w.encrypt(token);
    // The site's "+" may arrive as "%20"; the other characters percent-encoded.
    std::string sent;
    for (char c : tq)
        sent += c == '+' ? std::string("%20") : percentEncodeUnreserved(std::string_view(&c, 1));
    w.startSignIn(899);
    auto outcome = w.exchange.reply(
        "tolvane://auth_redirect?tq=" + sent + "&state=" + std::string(knownState), false);
    using Kind = SignInExchange::Outcome::Kind;
    if (isValidUtf8(token)) {
        if (outcome.kind != Kind::accepted || outcome.token != token)
            World::fail("a token encrypted for the app's key did not come back");
    } else if (outcome.kind != Kind::failed) {
        World::fail("a token that is not UTF-8 was not refused");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 3) {
    case 0:
        judgeAddress(rest);
        break;
    case 1:
        decrypt(rest);
        break;
    default:
        roundTrip(rest);
        break;
    }
    return 0;
}
