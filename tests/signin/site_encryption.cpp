#include "site_encryption.hpp"

#include "support/encoding.hpp"

#include <openssl/decoder.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <memory>
#include <stdexcept>

namespace tolvane::testing {

namespace {
struct Free {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
    void operator()(OSSL_DECODER_CTX* p) const { OSSL_DECODER_CTX_free(p); }
    void operator()(OSSL_ENCODER_CTX* p) const { OSSL_ENCODER_CTX_free(p); }
};
template <class T> using Owned = std::unique_ptr<T, Free>;

Owned<EVP_PKEY> readPublicPem(std::string_view pem) {
    EVP_PKEY* key = nullptr;
    Owned<OSSL_DECODER_CTX> ctx(OSSL_DECODER_CTX_new_for_pkey(
        &key, "PEM", "type-specific", "RSA", EVP_PKEY_PUBLIC_KEY, nullptr, nullptr));
    auto* data = reinterpret_cast<const unsigned char*>(pem.data());
    std::size_t left = pem.size();
    if (!ctx || OSSL_DECODER_from_data(ctx.get(), &data, &left) != 1 || !key)
        throw std::runtime_error("OpenSSL cannot read the PEM as an RSA PUBLIC KEY");
    return Owned<EVP_PKEY>(key);
}
} // namespace

std::string encryptForSite(std::string_view pem, std::string_view token) {
    auto key = readPublicPem(pem);
    Owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1)
        throw std::runtime_error("cannot set up RSA encryption");
    auto* in = reinterpret_cast<const unsigned char*>(token.data());
    std::size_t length = 0;
    if (EVP_PKEY_encrypt(ctx.get(), nullptr, &length, in, token.size()) != 1)
        throw std::runtime_error("cannot size RSA encryption");
    Bytes out(length, '\0');
    if (EVP_PKEY_encrypt(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &length, in,
                         token.size()) != 1)
        throw std::runtime_error("RSA encryption failed");
    out.resize(length);
    return base64Encode(out);
}

Bytes otherPrivateKeyDer(unsigned bits) {
    Owned<EVP_PKEY> key(EVP_RSA_gen(bits));
    if (!key)
        throw std::runtime_error("cannot make an RSA key");
    Owned<OSSL_ENCODER_CTX> ctx(OSSL_ENCODER_CTX_new_for_pkey(key.get(), EVP_PKEY_KEYPAIR, "DER",
                                                              "type-specific", nullptr));
    unsigned char* data = nullptr;
    std::size_t length = 0;
    if (!ctx || OSSL_ENCODER_to_data(ctx.get(), &data, &length) != 1)
        throw std::runtime_error("cannot export an RSA key");
    Bytes out(reinterpret_cast<const char*>(data), length);
    OPENSSL_free(data);
    return out;
}

} // namespace tolvane::testing
