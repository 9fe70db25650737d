/*
 * Runs the two halves of the browser sign-in, which meet in the stored state and start time. start
 * writes both and builds the address with the public key; reply checks a callback against them,
 * decrypts its token and stores it. The steps in reply run from those that change nothing to those
 * that use the attempt up.
 */
#include "signin/sign_in_exchange.hpp"

#include "core/config.hpp"
#include "signin/app_error.hpp"
#include "signin/random_hex.hpp"
#include "support/encoding.hpp"
#include "support/url.hpp"

namespace tolvane {

std::string SignInExchange::appConnectAddress(std::string_view pem, std::string_view state) {
    // The PEM holds line breaks and may hold '+' and '/', so it is encoded; the state from start
    // is plain hex digits.
    return Config::site() + "/account/app-connect?public_key=" + percentEncodeUnreserved(pem) +
           "&state=" + std::string(state);
}

std::string SignInExchange::start() {
    const auto state = randomHex(16);
    defaults_.set(stateKey, state);
    defaults_.set(startedKey, clock_.now().unixSeconds());
    SignInKey key(secrets_);
    return appConnectAddress(key.publicKeyPem(), state);
}

SignInExchange::Outcome SignInExchange::reply(std::string_view address, bool tokenHeld) {
    using Kind = Outcome::Kind;
    auto url = Url::parse(address);
    if (!url || url->scheme() != Config::scheme || url->host() != callbackHost)
        return {};
    auto tq = url->firstQueryValue("tq");
    if (!tq || tq->empty())
        return {};
    // The sign-in key is in the keychain: a reply judged before it can answer
    // would use the state up and then find no key.
    if (!secrets_.available())
        return {Kind::waiting, std::nullopt, {}};

    const auto expected = defaults_.string(stateKey);
    const auto startedAt = defaults_.number(startedKey).value_or(0);
    const auto state = url->firstQueryValue("state");
    const bool inTime = clock_.now().unixSeconds() - startedAt < timeLimit;
    // Without the first test, a missing stored state would equal a missing one in the address. The
    // stored state is kept here, so a stray reply does not end the attempt under way.
    if (!expected || state != expected || !inTime) {
        const std::string attempt = expected.value_or("");
        if (tokenHeld || expiredTold_ == attempt)
            return {Kind::expired, std::nullopt, {}};
        expiredTold_ = attempt;
        return {Kind::expired, std::string(expiredMessage), {}};
    }
    defaults_.remove(stateKey);

    std::string token;
    try {
        token = SignInKey(secrets_).decrypt(*tq);
    } catch (const AppError& error) {
        return {Kind::failed, error.message, {}};
    }
    if (!secrets_.setString(tokenItem, token))
        return {Kind::failed, std::string(tokenNotSavedMessage), {}};
    return {Kind::accepted, std::nullopt, std::move(token)};
}

} // namespace tolvane
