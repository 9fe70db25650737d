/*
 * Wraps the sample site's sealing in Base64 and makes foreign RSA keys with OpenSSL, throwing when
 * either fails.
 */
#include "site_encryption.hpp"

#include "crypto.hpp"
#include "support/encoding.hpp"

#include <openssl/encoder.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <memory>
#include <stdexcept>

namespace tolvane::testing {

namespace {
// One deleter for both OpenSSL types; the overload follows from the pointer, and early throws leak
// nothing.
struct Free {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(OSSL_ENCODER_CTX* p) const { OSSL_ENCODER_CTX_free(p); }
};
template <class T> using Owned = std::unique_ptr<T, Free>;

} // namespace

// The sample site's own sealing, so that the tests encrypt exactly as the site does.
std::string encryptForSite(std::string_view pem, std::string_view token) {
    const auto sealed = sample::sealForKey(pem, token);
    if (!sealed)
        throw std::runtime_error("cannot encrypt for that key");
    return base64Encode(*sealed);
}

Bytes otherPrivateKeyDer(unsigned bits) {
    Owned<EVP_PKEY> key(EVP_RSA_gen(bits));
    if (!key)
        throw std::runtime_error("cannot make an RSA key");
    // For an RSA key pair, "type-specific" selects the PKCS #1 structure instead of the PKCS #8
    // wrapper.
    Owned<OSSL_ENCODER_CTX> ctx(OSSL_ENCODER_CTX_new_for_pkey(key.get(), EVP_PKEY_KEYPAIR, "DER",
                                                              "type-specific", nullptr));
    // Starts as null so that OpenSSL allocates the buffer; it is then ours, copied into out and
    // released with OPENSSL_free.
    unsigned char* data = nullptr;
    std::size_t length = 0;
    if (!ctx || OSSL_ENCODER_to_data(ctx.get(), &data, &length) != 1)
        throw std::runtime_error("cannot export an RSA key");
    Bytes out(reinterpret_cast<const char*>(data), length);
    OPENSSL_free(data);
    return out;
}

} // namespace tolvane::testing
