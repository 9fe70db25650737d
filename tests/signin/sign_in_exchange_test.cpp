/*
 * Plays both ends of a sign-in against SignInExchange, with stores in memory and a clock the tests
 * move by hand. A start yields the address for the browser, the tests encrypt a token for the
 * public key in it as the site would, and the resulting callback address goes to reply. What ties
 * the two calls together is the state and start time in defaults and the key in secrets, so the
 * tests look there as well as at the outcome's kind, alert and token.
 */
#include "signin/sign_in_exchange.hpp"

#include "core/config.hpp"
#include "fakes/memory_defaults.hpp"
#include "fakes/memory_secret_store.hpp"
#include "fakes/test_loop.hpp"
#include "signin/app_error.hpp"
#include "site_encryption.hpp"
#include "support/encoding.hpp"
#include "support/url.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace tolvane {
namespace {

using Kind = SignInExchange::Outcome::Kind;
using testing::encryptForSite;

// Compared word for word with the outcome's alert, so a change of wording in the exchange has to
// be made here too.
constexpr const char* expired = "This sign-in has expired. Please click Sign in again.";

// GoogleTest builds a new fixture for each test, so no state, key or token carries over between
// tests; cases looped inside one test do share them.
class SignInExchangeTest : public ::testing::Test {
protected:
    struct Started {
        std::string pem;
        std::string state;
    };

    // Starts a sign-in the way the window does and reads back what went to the browser.
    Started start() {
        const auto address = exchange.start();
        // The query values come back percent-decoded, so the PEM can go to encryptForSite as it
        // is.
        auto url = Url::parse(address);
        EXPECT_TRUE(url);
        return {url->firstQueryValue("public_key").value_or(""),
                url->firstQueryValue("state").value_or("")};
    }
    // Base64 may hold "+", "/" and "=", so tq is percent-encoded; the state is hex digits and
    // needs no encoding.
    static std::string callback(std::string_view tq, std::string_view state) {
        return "tolvane://auth_redirect?tq=" + percentEncodeUnreserved(tq) +
               "&state=" + std::string(state);
    }
    std::optional<std::string> token() const { return secrets.string("site-session"); }

    // Members are built in this order and destroyed in reverse: secrets needs the store, and the
    // exchange needs secrets, defaults and the loop.
    testing::TestLoop loop;
    testing::MemoryDefaults defaults;
    testing::MemorySecretStore store;
    Secrets secrets{store};
    SignInExchange exchange{secrets, defaults, loop};
};

// The sample holds both sorts of character: space, line feed, "+", "/" and "=" become %20, %0A,
// %2B, %2F and %3D, while "-", ".", "_" and "~" stay as they are.
TEST(SignInAddress, PercentEncodesAllButTheUnreservedCharacters) {
    EXPECT_EQ(SignInExchange::appConnectAddress("-----BEGIN X-----\nA+b/9=\n~._", "0f"),
              Config::site() +
                  "/account/app-connect?public_key=-----BEGIN%20X-----%0AA%2Bb%2F9%3D%0A~._"
                  "&state=0f");
}

TEST_F(SignInExchangeTest, StartStoresTheStateAndTimeAndSendsThePublicKey) {
    const auto address = exchange.start();
    const auto state = defaults.string("signin.state");
    ASSERT_TRUE(state);
    EXPECT_TRUE(std::regex_match(*state, std::regex("[0-9a-f]{32}"))) << *state;
    // The clock is not moved between start and this check, so an exact comparison will do.
    EXPECT_EQ(defaults.number("signin.at"), loop.now().unixSeconds());

    // A second SignInKey over the same secrets reads the key that start stored, which shows that
    // the address carries the stored key and not a passing one.
    const auto pem = SignInKey(secrets).publicKeyPem();
    EXPECT_EQ(address, SignInExchange::appConnectAddress(pem, *state));
    // Finding the text exactly at the length of the prefix proves that public_key is the first
    // query item.
    EXPECT_EQ(address.find("public_key=-----BEGIN%20RSA%20PUBLIC%20KEY-----%0A"),
              (Config::site() + "/account/app-connect?").size());
}

// The sign-in key is in the keychain: a reply judged while it cannot answer
// must not use the state up, or the same reply fails once it opens.
TEST_F(SignInExchangeTest, AReplyWaitsForAKeychainThatCannotAnswerAndUsesNothingUp) {
    const auto started = start();
    const auto reply = callback(encryptForSite(started.pem, "tok"), started.state);
    // Locked after start, because start itself has to store the key.
    store.locked = true;
    const auto waiting = exchange.reply(reply, false);
    EXPECT_EQ(waiting.kind, Kind::waiting);
    EXPECT_FALSE(waiting.alert);
    EXPECT_EQ(defaults.string("signin.state"), started.state);
    store.unlock();
    // The very same address is accepted now, which works because the waiting reply left the state
    // in place.
    const auto outcome = exchange.reply(reply, false);
    EXPECT_EQ(outcome.kind, Kind::accepted);
    EXPECT_EQ(outcome.token, "tok");
}

TEST_F(SignInExchangeTest, EachStartHasANewStateAndTheSameKey) {
    const auto first = start();
    // Without this step both starts would have the same time, and the check of signin.at could not
    // tell them apart.
    loop.advance(5);
    const auto second = start();
    EXPECT_EQ(first.pem, second.pem);
    EXPECT_NE(first.state, second.state);
    EXPECT_EQ(defaults.string("signin.state"), second.state);
    EXPECT_EQ(defaults.number("signin.at"), loop.now().unixSeconds());
}

// The store refuses the new key, so start throws before it can return an address.
TEST_F(SignInExchangeTest, StartThatCannotKeepTheKeyThrowsAndKeepsTheState) {
    store.refuseWrites = true;
    try {
        (void)exchange.start();
        FAIL() << "no AppError";
    } catch (const AppError& error) {
        EXPECT_EQ(error.message, "Could not save the sign-in key in the Keychain.");
    }
    // No earlier start ran in this test, so the state found here was written by the start that
    // threw, and the failure did not take it back.
    EXPECT_TRUE(defaults.string("signin.state"));
}

TEST_F(SignInExchangeTest, AcceptedReplyStoresTheTokenAndUsesTheStateUp) {
    const auto s = start();
    loop.advance(30);
    const auto outcome = exchange.reply(callback(encryptForSite(s.pem, "tok-1"), s.state), false);
    EXPECT_EQ(outcome.kind, Kind::accepted);
    EXPECT_EQ(outcome.token, "tok-1");
    EXPECT_EQ(outcome.alert, std::nullopt);
    EXPECT_EQ(token(), "tok-1");
    // The state goes but the time stays; the missing state is enough to turn away a repeat.
    EXPECT_FALSE(defaults.value("signin.state"));
    EXPECT_TRUE(defaults.value("signin.at"));
}

// The limit is exclusive: 899.999 s passes and 900 s does not. The alert of a late reply depends
// on whether a token is already held, since a user who is signed in need not be told.
TEST_F(SignInExchangeTest, TheTimeLimitIsBelowNineHundredSeconds) {
    struct {
        double after;
        bool tokenHeld;
        Kind kind;
        std::optional<std::string> alert;
    } cases[] = {
        {0, false, Kind::accepted, std::nullopt},
        {899, false, Kind::accepted, std::nullopt},
        {900, false, Kind::expired, expired},
        {900, true, Kind::expired, std::nullopt},
        {86400, false, Kind::expired, expired},
        // Last: a fraction of a second on the clock would blur the 900 s cases.
        {899.999, true, Kind::accepted, std::nullopt},
    };
    // The clock runs on from case to case, but the age is counted from the case's own start, which
    // also replaces a state left by a late reply before it.
    for (const auto& c : cases) {
        const auto s = start();
        loop.advance(c.after);
        const auto tq = encryptForSite(s.pem, "tok");
        const auto outcome = exchange.reply(callback(tq, s.state), c.tokenHeld);
        EXPECT_EQ(outcome.kind, c.kind) << c.after;
        EXPECT_EQ(outcome.alert, c.alert) << c.after;
        // A late reply leaves the state for nothing but a newer start to replace.
        EXPECT_EQ(defaults.string("signin.state").has_value(), c.kind != Kind::accepted);
    }
}

TEST_F(SignInExchangeTest, TheSameReplyTwiceIsExpiredTheSecondTime) {
    const auto s = start();
    const auto address = callback(encryptForSite(s.pem, "tok"), s.state);
    // An assertion that stops the test, since the rest means nothing unless the first reply used
    // the state up.
    ASSERT_EQ(exchange.reply(address, false).kind, Kind::accepted);

    auto again = exchange.reply(address, true);
    EXPECT_EQ(again.kind, Kind::expired);
    EXPECT_EQ(again.alert, std::nullopt); // signed in by the first: not a word
    // The flag passed in decides about the alert, not the store: the token is still there, yet
    // false brings the sentence.
    again = exchange.reply(address, false);
    EXPECT_EQ(again.alert, expired);
    EXPECT_EQ(token(), "tok");
}

// Both starts share one key, so the first reply would decrypt; its outdated state alone turns it
// away.
TEST_F(SignInExchangeTest, OnlyTheNewestSignInCanComplete) {
    const auto first = start();
    const auto second = start();
    auto outcome = exchange.reply(callback(encryptForSite(first.pem, "old"), first.state), false);
    EXPECT_EQ(outcome.kind, Kind::expired);
    EXPECT_EQ(outcome.alert, expired);
    EXPECT_EQ(token(), std::nullopt);

    // The refused reply must not have used up the second state, or this one would fail too.
    outcome = exchange.reply(callback(encryptForSite(second.pem, "new"), second.state), false);
    EXPECT_EQ(outcome.kind, Kind::accepted);
    EXPECT_EQ(token(), "new");
}

TEST_F(SignInExchangeTest, RepliesWithoutAMatchingStateAreExpired) {
    // Nothing is stored yet, so an empty state in the address must not count as equal to a missing
    // one.
    const auto neverStarted = exchange.reply("tolvane://auth_redirect?tq=abcd&state=", false);
    EXPECT_EQ(neverStarted.kind, Kind::expired);
    EXPECT_EQ(neverStarted.alert, expired);

    const auto s = start();
    const auto tq = percentEncodeUnreserved(encryptForSite(s.pem, "tok"));
    // The state is in turn absent, empty, without "=", one character too long, under a name in
    // capitals, and second behind a wrong one.
    for (std::string query :
         {"tq=" + tq, "tq=" + tq + "&state=", "tq=" + tq + "&state",
          "tq=" + tq + "&state=" + s.state + "0", "tq=" + tq + "&STATE=" + s.state,
          "state=x&tq=" + tq + "&state=" + s.state}) {
        EXPECT_EQ(exchange.reply("tolvane://auth_redirect?" + query, false).kind, Kind::expired)
            << query;
    }
    // None of them used the state up.
    EXPECT_EQ(exchange.reply(callback(encryptForSite(s.pem, "tok"), s.state), false).kind,
              Kind::accepted);
}

// Ignored differs from expired in that the address is not taken for a sign-in reply at all: scheme
// and host must match exactly, case included, and the first tq must not be empty. Such an address
// gets no alert even with no token held.
TEST_F(SignInExchangeTest, OtherAddressesAreIgnoredAndLeaveTheStateAlone) {
    const auto s = start();
    const auto tq = percentEncodeUnreserved(encryptForSite(s.pem, "tok"));
    const auto query = "?tq=" + tq + "&state=" + s.state;
    for (std::string address : {
             "https://auth_redirect" + query,
             "tolvanex://auth_redirect" + query,
             "TOLVANE://auth_redirect" + query,
             "tolvane://Auth_Redirect" + query,
             "tolvane://auth_redirect.example" + query,
             "tolvane://other" + query,
             "tolvane:auth_redirect" + query,
             "tolvane://auth_redirect?state=" + s.state,
             "tolvane://auth_redirect?tq=&state=" + s.state + "&tq=" + tq,
             "tolvane://auth_redirect?tq&state=" + s.state,
             "tolvane://auth_redirect?tq=a b&state=" + s.state, // does not parse
             std::string(),
         }) {
        const auto outcome = exchange.reply(address, false);
        EXPECT_EQ(outcome.kind, Kind::ignored) << address;
        EXPECT_EQ(outcome.alert, std::nullopt) << address;
    }
    EXPECT_EQ(defaults.string("signin.state"), s.state);
    // The good address shows that the query was valid all along, so the cases above failed for
    // their own reasons.
    EXPECT_EQ(exchange.reply("tolvane://auth_redirect" + query, false).kind, Kind::accepted);
}

// Unknown items such as x are passed over, and the junk values come too late to matter.
TEST_F(SignInExchangeTest, TheFirstOfTwoItemsWithOneNameWins) {
    const auto s = start();
    const auto tq = percentEncodeUnreserved(encryptForSite(s.pem, "tok"));
    const auto outcome = exchange.reply("tolvane://auth_redirect?x=1&tq=" + tq +
                                            "&state=" + s.state + "&tq=junk&state=junk",
                                        false);
    EXPECT_EQ(outcome.kind, Kind::accepted);
}

TEST_F(SignInExchangeTest, ThePlusSignsOfTheTokenSurviveEveryWayTheyArrive) {
    for (int variant = 0; variant < 3; ++variant) {
        const auto s = start();
        std::string tq;
        // The encryption pads with random bytes, so another try gives another text; of 342 Base64
        // characters, about one text in two hundred has no plus.
        do {
            tq = encryptForSite(s.pem, "tok");
        } while (tq.find('+') == std::string::npos);
        std::string sent;
        for (char c : tq) {
            // Variant 0 sends the plus bare, 1 as %2B and 2 as an encoded space, the form left by
            // a decoder that reads plus as space.
            if (c == '+')
                sent += variant == 0 ? "+" : variant == 1 ? "%2B" : "%20";
            else
                sent += c == '/' ? "%2F" : c == '=' ? "%3D" : std::string(1, c);
        }
        const auto outcome =
            exchange.reply("tolvane://auth_redirect?tq=" + sent + "&state=" + s.state, false);
        EXPECT_EQ(outcome.kind, Kind::accepted) << variant;
    }
}

TEST_F(SignInExchangeTest, AReplyThatCannotBeReadFailsAndChangesNothingElse) {
    // An earlier session, so that the test can see a failed reply leave it alone.
    secrets.setString("site-session", "earlier");
    // Makes a key in a store that lives just as long as the lambda; the fixture's secrets do not
    // see it.
    const auto otherPem = [] {
        testing::MemorySecretStore otherStore;
        Secrets otherSecrets(otherStore);
        return SignInKey(otherSecrets).publicKeyPem();
    }();
    struct {
        std::string tq;
        std::string alert;
    } cases[] = {
        {percentEncodeUnreserved(encryptForSite(otherPem, "tok")),
         "The sign-in reply was not meant for this computer. Please sign in again."},
        {"not%20base64!", "The sign-in reply could not be read. Please sign in again."},
    };
    for (const auto& c : cases) {
        // A failed reply uses the state up, so the second case needs a start of its own to get as
        // far as the decoding.
        const auto s = start();
        const auto outcome =
            exchange.reply("tolvane://auth_redirect?tq=" + c.tq + "&state=" + s.state, true);
        EXPECT_EQ(outcome.kind, Kind::failed);
        // The alert comes although a token is held, unlike that of an expired reply.
        EXPECT_EQ(outcome.alert, c.alert);
        EXPECT_EQ(outcome.token, "");
        EXPECT_EQ(token(), "earlier");
        EXPECT_FALSE(defaults.value("signin.state")); // used up all the same
    }
}

TEST_F(SignInExchangeTest, AMissingKeyFailsTheReply) {
    const auto s = start();
    const auto tq = encryptForSite(s.pem, "tok");
    // Removes the key between start and reply. The store still answers, so the outcome is failed
    // and not waiting.
    secrets.set("rsa-private", std::nullopt);
    const auto outcome = exchange.reply(callback(tq, s.state), false);
    EXPECT_EQ(outcome.kind, Kind::failed);
    EXPECT_EQ(outcome.alert, "The sign-in key is missing on this computer. Please sign in again.");
    EXPECT_FALSE(secrets.get("rsa-private")); // decrypting never makes a key
}

TEST_F(SignInExchangeTest, ATokenTheKeychainWillNotKeepFailsTheSignIn) {
    const auto s = start();
    // Set after start, which has to store the key; decrypting just reads it, so the refusal first
    // meets the token.
    store.refuseWrites = true;
    const auto outcome = exchange.reply(callback(encryptForSite(s.pem, "tok"), s.state), false);
    EXPECT_EQ(outcome.kind, Kind::failed);
    EXPECT_EQ(outcome.alert, "Could not save the sign-in in the Keychain.");
    // The token was decrypted but is not handed out, so the caller cannot go on with a session
    // that was not saved.
    EXPECT_EQ(outcome.token, "");
}

} // namespace
} // namespace tolvane
