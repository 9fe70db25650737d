/*
 * Keeps the RSA key pair for the browser sign-in and reads the replies encrypted to it. The
 * private key lives in the secrets store as PKCS #1 DER: publicKeyPem loads it, or makes and
 * stores a new pair, and gives out the public half, while decrypt needs the pair to be there
 * already. Replies are cleaned of white space, decoded from base64, decrypted and checked as
 * UTF-8. OpenSSL failures become AppError, and the thread's OpenSSL error queue is cleared so that
 * old entries do not confuse later calls.
 */
#include "signin/sign_in_key.hpp"

#include "signin/app_error.hpp"
#include "support/encoding.hpp"

#include <openssl/crypto.h>
#include <openssl/decoder.h>
#include <openssl/encoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <optional>

namespace tolvane {

namespace {

constexpr const char* missingKey = "The sign-in key is missing on this computer. Please sign in again.";
constexpr const char* cannotMake = "Could not make the sign-in key.";
constexpr const char* cannotSave = "Could not save the sign-in key in the Keychain.";
constexpr const char* cannotRead = "Could not read the sign-in key.";
constexpr const char* unreadableReply =
    "The sign-in reply could not be read. Please sign in again.";
constexpr const char* notForUs =
    "The sign-in reply was not meant for this computer. Please sign in again.";

struct CtxFree {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct EncoderFree {
    void operator()(OSSL_ENCODER_CTX* ctx) const { OSSL_ENCODER_CTX_free(ctx); }
};
struct DecoderFree {
    void operator()(OSSL_DECODER_CTX* ctx) const { OSSL_DECODER_CTX_free(ctx); }
};
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, CtxFree>;

const unsigned char* bytesOf(std::string_view s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

// Wipes a buffer that held private key material before it is freed.
class Wiped {
public:
    explicit Wiped(Bytes& bytes) : bytes_(bytes) {}
    Wiped(const Wiped&) = delete;
    Wiped& operator=(const Wiped&) = delete;
    // OPENSSL_cleanse is not optimised away, as a plain fill of dying memory may be. Declare a
    // Wiped after its buffer, so that it is destroyed first, on a throw as well.
    ~Wiped() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }

private:
    Bytes& bytes_;
};

// `selection` EVP_PKEY_KEYPAIR gives PKCS #1 RSAPrivateKey, EVP_PKEY_PUBLIC_KEY
// PKCS #1 RSAPublicKey: the "type-specific" structure of an RSA key.
std::optional<Bytes> exportDer(EVP_PKEY* key, int selection) {
    std::unique_ptr<OSSL_ENCODER_CTX, EncoderFree> ctx(
        OSSL_ENCODER_CTX_new_for_pkey(key, selection, "DER", "type-specific", nullptr));
    // A context can come back even when no encoder fits the request, so the count is checked too.
    if (!ctx || OSSL_ENCODER_CTX_get_num_encoders(ctx.get()) == 0)
        return std::nullopt;
    unsigned char* data = nullptr;
    std::size_t length = 0;
    if (OSSL_ENCODER_to_data(ctx.get(), &data, &length) != 1 || !data)
        return std::nullopt;
    Bytes out(reinterpret_cast<const char*>(data), length);
    // The encoder allocated this buffer and it may hold the private key, so it is wiped as it is
    // freed.
    OPENSSL_clear_free(data, length);
    return out;
}

// A 2048-bit RSA private key from PKCS #1 DER with nothing after it.
EVP_PKEY* importPrivate(const Bytes& der) {
    EVP_PKEY* key = nullptr;
    std::unique_ptr<OSSL_DECODER_CTX, DecoderFree> ctx(OSSL_DECODER_CTX_new_for_pkey(
        &key, "DER", "type-specific", "RSA", EVP_PKEY_KEYPAIR, nullptr, nullptr));
    if (!ctx)
        return nullptr;
    const unsigned char* data = bytesOf(der);
    std::size_t left = der.size();
    if (OSSL_DECODER_from_data(ctx.get(), &data, &left) != 1 || !key)
        return nullptr;
    // The decoder lowers left by what it read, so anything but 0 means trailing bytes. The key is
    // a raw pointer here and must be freed by hand; on success the caller owns it.
    if (left != 0 || !EVP_PKEY_is_a(key, "RSA") || EVP_PKEY_get_bits(key) != SignInKey::bits) {
        EVP_PKEY_free(key);
        return nullptr;
    }
    return key;
}

EVP_PKEY* generate() {
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* key = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), SignInKey::bits) != 1 ||
        EVP_PKEY_generate(ctx.get(), &key) != 1)
        return nullptr;
    return key;
}

std::optional<Bytes> decryptPkcs1(EVP_PKEY* key, const Bytes& cipher) {
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1)
        return std::nullopt;
    std::size_t length = 0;
    // With no output buffer this call gives only the largest possible size, 256 bytes for a
    // 2048-bit key. The second call sets length to the true size, and the resize cuts the rest.
    if (EVP_PKEY_decrypt(ctx.get(), nullptr, &length, bytesOf(cipher), cipher.size()) != 1)
        return std::nullopt;
    Bytes out(length, '\0');
    if (EVP_PKEY_decrypt(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &length,
                         bytesOf(cipher), cipher.size()) != 1)
        return std::nullopt;
    out.resize(length);
    return out;
}

// The UTF-8 length of a white-space or line-break character at the start of
// `s`, or 0: ASCII tab to carriage return, NEL, and the Unicode space and
// line/paragraph separators.
std::size_t whiteSpaceAt(std::string_view s) {
    // Needs a non-empty s, which the loop in compactReply ensures.
    auto c = static_cast<unsigned char>(s[0]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D))
        return 1;
    // substr stops at the end of s, so a sequence cut short compares unequal.
    auto is = [&](std::string_view seq) { return s.substr(0, seq.size()) == seq; };
    if (is("\xC2\x85") || is("\xC2\xA0"))
        return 2;
    if (is("\xE1\x9A\x80") || is("\xE2\x80\xA8") || is("\xE2\x80\xA9") || is("\xE2\x80\xAF") ||
        is("\xE2\x81\x9F") || is("\xE3\x80\x80"))
        return 3;
    if (s.size() >= 3 && c == 0xE2 && static_cast<unsigned char>(s[1]) == 0x80 &&
        static_cast<unsigned char>(s[2]) >= 0x80 && static_cast<unsigned char>(s[2]) <= 0x8A)
        return 3; // U+2000 to U+200A
    return 0;
}

} // namespace

void SignInKey::PrivateKey::Free::operator()(EVP_PKEY* key) const {
    EVP_PKEY_free(key);
}

SignInKey::PrivateKey SignInKey::privateKey(bool create) {
    // A stored key that cannot be imported is treated like a missing one: replaced when create is
    // set, otherwise reported as missing.
    if (auto stored = secrets_.get(itemName)) {
        Wiped wipe(*stored);
        EVP_PKEY* key = importPrivate(*stored);
        ERR_clear_error();
        if (key)
            return PrivateKey(key);
    }
    if (!create)
        throw AppError(missingKey);

    EVP_PKEY* made = generate();
    if (!made) {
        ERR_clear_error();
        throw AppError(cannotMake);
    }
    PrivateKey key(made);
    auto der = exportDer(key.get(), EVP_PKEY_KEYPAIR);
    if (!der) {
        ERR_clear_error();
        throw AppError(cannotMake);
    }
    Wiped wipe(*der);
    // Saved before anyone sees the public half: a reply to a key that was not kept could never be
    // decrypted.
    if (!secrets_.set(itemName, *der))
        throw AppError(cannotSave);
    return key;
}

Bytes SignInKey::publicKeyDer(const PrivateKey& key) {
    auto der = exportDer(key.get(), EVP_PKEY_PUBLIC_KEY);
    if (!der) {
        ERR_clear_error();
        throw AppError(cannotRead);
    }
    return *der;
}

std::string SignInKey::publicKeyPem() {
    const auto base64 = base64Encode(publicKeyDer(privateKey(true)));
    std::string pem = "-----BEGIN RSA PUBLIC KEY-----\n";
    // Lines of 64 characters, with the break put before each line but the first, since the footer
    // brings its own. 360 characters give five full lines and one of 40.
    for (std::size_t at = 0; at < base64.size(); at += 64) {
        if (at > 0)
            pem += '\n';
        pem += base64.substr(at, 64);
    }
    pem += "\n-----END RSA PUBLIC KEY-----\n";
    return pem;
}

std::string SignInKey::compactReply(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        // Decoding a query can turn the '+' of base64 into a space, so a space is turned back. It
        // must be tested before whiteSpaceAt, which would count it as white space and drop it: "ab
        // c\nd", with a line break at \n, becomes "ab+cd".
        if (text[0] == ' ') {
            out += '+';
            text.remove_prefix(1);
        } else if (auto n = whiteSpaceAt(text)) {
            text.remove_prefix(n);
        } else {
            out += text[0];
            text.remove_prefix(1);
        }
    }
    return out;
}

std::string SignInKey::decrypt(std::string_view text) {
    auto cipher = base64Decode(compactReply(text));
    if (!cipher)
        throw AppError(unreadableReply);
    // Never makes a key here, as a new one could not read a reply encrypted to an earlier one.
    auto key = privateKey(false);
    auto plain = decryptPkcs1(key.get(), *cipher);
    ERR_clear_error();
    // Bytes that are not UTF-8 cannot be the expected text, so they get the same message as a
    // failed decryption.
    if (!plain || !isValidUtf8(*plain))
        throw AppError(notForUs);
    return *plain;
}

} // namespace tolvane
