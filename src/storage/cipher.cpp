/*
 * Encrypts and decrypts byte strings with AES-256-GCM through OpenSSL's EVP interface. A sealed
 * box carries its own nonce and tag, so opening it needs just the key and the same associated
 * data. The copying form of opening hands its box to the in-place form and then trims it, so the
 * layout arithmetic and the tag check exist once. Bad arguments throw when sealing but read as
 * absent when opening.
 */
#include "storage/cipher.hpp"

#include "support/random.hpp"

#include <openssl/evp.h>

#include <climits>
#include <memory>
#include <stdexcept>

namespace tolvane::cipher {

namespace {

using Context = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

Context newContext() {
    Context ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx)
        throw std::bad_alloc();
    return ctx;
}

const unsigned char* u8(std::string_view s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}
unsigned char* u8(Bytes& s, std::size_t at = 0) {
    return reinterpret_cast<unsigned char*>(s.data() + at);
}

} // namespace

Bytes seal(std::string_view key, std::string_view plaintext, std::string_view associated) {
    // EVP takes lengths as int, so larger sizes are refused before the casts below could change
    // them.
    if (key.size() != keySize || plaintext.size() > std::size_t(INT_MAX) ||
        associated.size() > std::size_t(INT_MAX))
        throw std::invalid_argument("cipher::seal: bad key or input too large");
    // Each call draws a new nonce, because GCM loses its protection when a nonce repeats under one
    // key.
    Bytes box = randomBytes(nonceSize);
    box.resize(nonceSize + plaintext.size() + tagSize);
    auto ctx = newContext();
    int len = 0;
    // The order matters: cipher, nonce length, key and nonce, associated data, text, and the tag
    // only after the final step.
    bool ok =
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, int(nonceSize), nullptr) == 1 &&
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, u8(key), u8(box)) == 1 &&
        EVP_EncryptUpdate(ctx.get(), nullptr, &len, u8(associated), int(associated.size())) == 1 &&
        EVP_EncryptUpdate(ctx.get(), u8(box, nonceSize), &len, u8(plaintext),
                          int(plaintext.size())) == 1 &&
        EVP_EncryptFinal_ex(ctx.get(), u8(box, nonceSize + plaintext.size()), &len) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, int(tagSize),
                            u8(box, nonceSize + plaintext.size())) == 1;
    if (!ok)
        throw std::runtime_error("AES-GCM encryption failed");
    return box;
}

std::optional<Bytes> open(std::string_view key, Bytes box, std::string_view associated) {
    auto plain = openInPlace(key, box, associated);
    if (!plain)
        return std::nullopt;
    // From here only the size of the view is used, since erasing shifts the bytes it points to.
    // For 5 bytes of text, 33 become 21, then 5 without the tag.
    box.erase(0, nonceSize);
    box.resize(plain->size());
    return box;
}

std::optional<std::string_view> openInPlace(std::string_view key, std::span<char> box,
                                            std::string_view associated) {
    // Exactly 28 bytes is accepted: a sealed empty text.
    if (key.size() != keySize || box.size() < nonceSize + tagSize ||
        box.size() > std::size_t(INT_MAX) || associated.size() > std::size_t(INT_MAX))
        return std::nullopt;
    const std::size_t n = box.size() - nonceSize - tagSize;
    auto* nonce = reinterpret_cast<unsigned char*>(box.data());
    unsigned char* text = nonce + nonceSize;
    unsigned char* tag = text + n;
    auto ctx = newContext();
    int len = 0;
    // OpenSSL decrypts in place when the output is exactly the input.
    bool ok =
        EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, int(nonceSize), nullptr) == 1 &&
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, u8(key), nonce) == 1 &&
        EVP_DecryptUpdate(ctx.get(), nullptr, &len, u8(associated), int(associated.size())) == 1 &&
        EVP_DecryptUpdate(ctx.get(), text, &len, text, int(n)) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, int(tagSize), tag) == 1 &&
        EVP_DecryptFinal_ex(ctx.get(), tag, &len) == 1;
    // The text has already been overwritten by now, but it is unauthenticated until the final step
    // accepts the tag.
    if (!ok)
        return std::nullopt;
    return std::string_view(box.data() + nonceSize, n);
}

} // namespace tolvane::cipher
