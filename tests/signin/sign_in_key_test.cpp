/*
 * Checks SignInKey from both sides: publicKeyPem makes and stores a key when none is usable, while
 * decrypt works with what is stored and creates nothing. The tests encrypt with encryptForSite for
 * the PEM they were given, then look at the decrypted text, the sentence in the AppError or the
 * raw bytes in the secrets. The order of the checks in decrypt shows in the sentences: first the
 * Base64, then the stored key, then the decryption and its text.
 */
#include "signin/sign_in_key.hpp"

#include "fakes/memory_secret_store.hpp"
#include "signin/app_error.hpp"
#include "signin/random_hex.hpp"
#include "site_encryption.hpp"
#include "support/encoding.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

namespace tolvane {
namespace {

using testing::encryptForSite;
using ::testing::HasSubstr;
using testing::MemorySecretStore;

constexpr const char* missingKey = "The sign-in key is missing on this computer. Please sign in again.";
constexpr const char* unreadable = "The sign-in reply could not be read. Please sign in again.";
constexpr const char* notForUs =
    "The sign-in reply was not meant for this computer. Please sign in again.";

// Gives a fixed text when nothing is thrown, so that a missing failure shows up as a plain
// mismatch; exceptions of another type pass through to GoogleTest.
std::string messageOf(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const AppError& error) {
        return error.message;
    }
    return "(no AppError)";
}

// Counts bytes, not digits: 2 bytes give 4 digits. Fewer come back when the input is shorter.
std::string hexOf(std::string_view bytes, std::size_t count) {
    return hexEncode(bytes.substr(0, count));
}

TEST(RandomHex, GivesTwoLowerCaseHexDigitsPerByte) {
    EXPECT_EQ(randomHex(0), "");
    const auto a = randomHex(16);
    EXPECT_TRUE(std::regex_match(a, std::regex("[0-9a-f]{32}"))) << a;
    // Two draws of 128 random bits are equal so rarely that the comparison can be relied on.
    EXPECT_NE(a, randomHex(16));
}

class SignInKeyTest : public ::testing::Test {
protected:
    // Reads the secret directly, so that looking at it cannot create a key as publicKeyPem would.
    std::optional<Bytes> stored() const { return secrets.get("rsa-private"); }

    MemorySecretStore store;
    Secrets secrets{store};
    SignInKey key{secrets};
};

TEST_F(SignInKeyTest, FirstUseStoresAPkcs1KeyThatLaterUsesReuse) {
    const auto pem = key.publicKeyPem();
    ASSERT_TRUE(stored());
    // PKCS #1 RSAPrivateKey: SEQUENCE { INTEGER 0, INTEGER modulus ... }, not the
    // PKCS #8 wrapper, whose second element is an AlgorithmIdentifier SEQUENCE.
    EXPECT_EQ(hexOf(*stored(), 2), "3082");
    // Skips the tag 30, the 82 and two length bytes; then 02 01 00 is the INTEGER 0 and the next
    // 02 opens the modulus.
    EXPECT_EQ(hexOf(stored()->substr(4), 4), "02010002");
    EXPECT_EQ(store.items.begin()->second.label, "Tolvane (rsa-private)");

    const auto der = *stored();
    EXPECT_EQ(key.publicKeyPem(), pem);
    // A new object gives the same PEM, so the reuse rests on the store and not on something kept
    // in key.
    EXPECT_EQ(SignInKey(secrets).publicKeyPem(), pem);
    EXPECT_EQ(*stored(), der);
}

TEST_F(SignInKeyTest, PublicKeyIsPkcs1RsaPublicKeyInPemLinesOf64) {
    const auto pem = key.publicKeyPem();
    const auto der = SignInKey::publicKeyDer(key.privateKey(false));
    // RSAPublicKey of a 2048-bit key: SEQUENCE { INTEGER (257 bytes), INTEGER 65537 }.
    EXPECT_EQ(der.size(), 270u);
    // Length 010a is 266, and with the 4 header bytes that makes 270. The modulus takes 0101, or
    // 257 bytes, because its top bit is set and DER puts a zero byte in front to keep it positive.
    EXPECT_EQ(hexOf(der, 8), "3082010a02820101");
    EXPECT_EQ(hexOf(der.substr(der.size() - 5), 5), "0203010001");

    const std::string begin = "-----BEGIN RSA PUBLIC KEY-----\n";
    const std::string end = "\n-----END RSA PUBLIC KEY-----\n";
    ASSERT_EQ(pem.substr(0, begin.size()), begin);
    ASSERT_EQ(pem.substr(pem.size() - end.size()), end);
    // The end marker begins with the line feed before it, so the last line of the body has none.
    const auto body = pem.substr(begin.size(), pem.size() - begin.size() - end.size());
    // 360 Base64 characters: five full lines and one of 40.
    EXPECT_TRUE(std::regex_match(body, std::regex("([A-Za-z0-9+/]{64}\n){5}[A-Za-z0-9+/=]{40}")))
        << body;
    auto joined = body;
    std::erase(joined, '\n');
    EXPECT_EQ(base64Decode(joined), der);
}

TEST_F(SignInKeyTest, DecryptsWhatTheSiteEncryptsForItsPublicKey) {
    const auto pem = key.publicKeyPem();
    // PKCS #1 v1.5 padding takes at least 11 bytes of the 256 in a 2048-bit block, so 245 is the
    // longest token that fits.
    const std::string longest(245, 'x');
    // The list is deduced as one of const char*, hence the c_str().
    for (std::string token : {"s3ss10n-t0k3n", "t\xC3\xB8ken \xE2\x9C\x93", "", longest.c_str()})
        EXPECT_EQ(key.decrypt(encryptForSite(pem, token)), token);
}

TEST_F(SignInKeyTest, ToleratesPlusAsSpaceAndValuesBrokenOverLines) {
    const auto pem = key.publicKeyPem();
    // Find a ciphertext with a "+" in it, so that the space rule is exercised.
    std::string tq;
    do {
        tq = encryptForSite(pem, "token");
    } while (tq.find('+') == std::string::npos);

    auto spaced = tq;
    std::replace(spaced.begin(), spaced.end(), '+', ' ');
    std::string broken;
    // The 344 characters become four lines of 76 and one of 40.
    for (std::size_t at = 0; at < tq.size(); at += 76)
        broken += tq.substr(at, 76) + "\r\n";
    // The last three bytes are U+2028, the line separator, so white space beyond ASCII is covered
    // too.
    std::string tabbed = "\t" + tq.substr(0, 100) + "\n\t" + tq.substr(100) + "\xE2\x80\xA8";

    // The no-break space in front of the last variant must vanish; turned into a plus, as a plain
    // space is, it would spoil the Base64.
    for (const auto& variant : {spaced, broken, tabbed, "\xC2\xA0" + spaced + "\n"})
        EXPECT_EQ(key.decrypt(variant), "token") << variant;
}

TEST_F(SignInKeyTest, DecryptFailuresCarryTheirSentences) {
    // Also stores the key; without it the well-formed cases below would end in the sentence for a
    // missing key.
    const auto pem = key.publicKeyPem();
    const auto good = encryptForSite(pem, "token");
    const auto otherKey = [&] {
        MemorySecretStore otherStore;
        Secrets otherSecrets(otherStore);
        return encryptForSite(SignInKey(otherSecrets).publicKeyPem(), "token");
    }();
    // The first two are valid Base64 and fail at the decryption: one was made for another key, the
    // other has 255 bytes where the key needs 256. The rest fail as Base64; the text without
    // padding has lost one of its two "=".
    struct Case {
        std::string name;
        std::string tq;
        std::string message;
    } cases[] = {
        {"another key's reply", otherKey, notForUs},
        {"too short for the key", base64Encode(std::string(255, 'a')), notForUs},
        {"no padding", good.substr(0, good.size() - 1), unreadable},
        {"a character outside the alphabet", "-" + good.substr(1), unreadable},
        {"URL-safe alphabet", "ab_c", unreadable},
        {"padding inside", "ab==cdef", unreadable},
    };
    for (const auto& c : cases)
        EXPECT_EQ(messageOf([&] { key.decrypt(c.tq); }), c.message) << c.name;
}

// Here the key is right and the decryption works, but the text is refused: FF cannot occur in
// UTF-8, and C0 AF is an overlong form of "/".
TEST_F(SignInKeyTest, PlainTextThatIsNotUtf8IsNotForUs) {
    const auto pem = key.publicKeyPem();
    EXPECT_EQ(messageOf([&] { key.decrypt(encryptForSite(pem, "ok\xFF")); }), notForUs);
    EXPECT_EQ(messageOf([&] { key.decrypt(encryptForSite(pem, "\xC0\xAF")); }), notForUs);
}

TEST_F(SignInKeyTest, DecryptNeverMakesAKey) {
    // Well-formed Base64 of the right length, so that decrypt gets past its first check and has to
    // look for the key.
    const auto tq = [] {
        MemorySecretStore otherStore;
        Secrets otherSecrets(otherStore);
        return encryptForSite(SignInKey(otherSecrets).publicKeyPem(), "token");
    }();
    EXPECT_EQ(messageOf([&] { key.decrypt(tq); }), missingKey);
    EXPECT_FALSE(stored());

    // Bytes that are no key count as missing, and so does a key of another size.
    for (const Bytes& bad : {Bytes("not a key"), testing::otherPrivateKeyDer(1024)}) {
        secrets.set("rsa-private", bad);
        EXPECT_EQ(messageOf([&] { key.decrypt(tq); }), missingKey);
        // The unusable bytes are left as they were; replacing them is up to publicKeyPem.
        EXPECT_EQ(stored(), bad);
    }
    // The Base64 is judged before the key is looked for.
    EXPECT_EQ(messageOf([&] { key.decrypt("%%%"); }), unreadable);
}

TEST_F(SignInKeyTest, UnusableStoredKeyIsReplacedWhenCreating) {
    // A good key with one byte after it, which shows that the stored bytes must be the key and
    // nothing more.
    const auto trailing = testing::otherPrivateKeyDer() + "x";
    for (const Bytes& bad : {Bytes("not a key"), testing::otherPrivateKeyDer(1024), trailing}) {
        secrets.set("rsa-private", bad);
        const auto pem = key.publicKeyPem();
        ASSERT_TRUE(stored());
        EXPECT_NE(*stored(), bad);
        // The PEM belongs to the replacement that was stored, or decrypt could not read the reply.
        EXPECT_EQ(key.decrypt(encryptForSite(pem, "token")), "token");
    }
}

TEST_F(SignInKeyTest, AKeyFromAnotherComputerIsUsedAsItIs) {
    // Has the default 2048 bits, the size that SignInKey accepts; the 1024-bit keys above are
    // turned down.
    const auto der = testing::otherPrivateKeyDer();
    secrets.set("rsa-private", der);
    const auto pem = key.publicKeyPem();
    EXPECT_EQ(stored(), der);
    EXPECT_EQ(key.decrypt(encryptForSite(pem, "token")), "token");
}

TEST_F(SignInKeyTest, AKeychainThatWillNotKeepTheKeyFailsTheSignIn) {
    for (bool locked : {false, true}) {
        store.locked = locked;
        // The first turn has an open store that refuses writes, the second a locked one that does
        // not; both give the same sentence.
        store.refuseWrites = !locked;
        EXPECT_EQ(messageOf([&] { key.publicKeyPem(); }),
                  "Could not save the sign-in key in the Keychain.");
    }
    store.locked = false;
    store.refuseWrites = false;
    // The same object succeeds once the store works, so an earlier failure is not remembered.
    EXPECT_THAT(key.publicKeyPem(), HasSubstr("RSA PUBLIC KEY"));
}

// A plain space stands for a lost plus, while other white space is dropped, including U+0085,
// U+2003 and U+3000. U+200B is not white space and stays, as do bytes that are not UTF-8. The
// literals are split because a hex escape would swallow a following b, c or d as another digit.
TEST(SignInKeyCompactReply, SpacesBecomePlusAndWhiteSpaceGoes) {
    struct {
        std::string in, out;
    } cases[] = {
        {"ab cd", "ab+cd"},
        {"ab\ncd\r\n", "abcd"},
        {"a\tb\vc\fd", "abcd"},
        {"a\xC2\x85"
         "b\xE2\x80\x83"
         "c\xE3\x80\x80"
         "d",
         "abcd"},
        // Characters that are not white space stay, to fail the Base64 check.
        {"a\xE2\x80\x8B"
         "b",
         "a\xE2\x80\x8B"
         "b"},
        {"\xFF\xE2\x80", "\xFF\xE2\x80"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SignInKey::compactReply(c.in), c.out) << c.in;
}

} // namespace
} // namespace tolvane
