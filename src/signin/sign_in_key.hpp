#pragma once
#include "storage/secrets.hpp"

#include <openssl/types.h>

#include <memory>
#include <string>
#include <string_view>

namespace tolvane {

// The app's RSA-2048 key pair for the browser sign-in. Only the private key is
// kept, in the keychain item "rsa-private" as PKCS #1 RSAPrivateKey DER; the
// public key is derived from it whenever it is needed. Nothing is cached: every
// operation reads the keychain again. Failures throw AppError with the sentence
// the member sees.
class SignInKey {
public:
    static constexpr std::string_view itemName = "rsa-private";
    static constexpr int bits = 2048;

    // An RSA private key in memory, freed with its owner.
    class PrivateKey {
    public:
        EVP_PKEY* get() const { return key_.get(); }

    private:
        friend class SignInKey;
        struct Free {
            void operator()(EVP_PKEY* key) const;
        };
        explicit PrivateKey(EVP_PKEY* key) : key_(key) {}
        std::unique_ptr<EVP_PKEY, Free> key_;
    };

    explicit SignInKey(Secrets& secrets) : secrets_(secrets) {}

    // The stored key. A missing item, or one that is not a 2048-bit RSA private
    // key, is replaced by a new key pair when `create` is true.
    PrivateKey privateKey(bool create);
    // The public key as PEM text labelled "RSA PUBLIC KEY" (PKCS #1), in lines of
    // 64 characters, ending with a line feed. Makes the key pair on first use.
    std::string publicKeyPem();
    // The token inside a reply's "tq" value: Base64 of the token encrypted with
    // the public key under RSAES-PKCS1-v1_5. Spaces count as "+" (a "+" that
    // went through form decoding) and white space is dropped (a value broken
    // over lines); the rest must be strict Base64.
    std::string decrypt(std::string_view text);

    // The DER of the public key (PKCS #1 RSAPublicKey) of `key`; AppError
    // "Could not read the sign-in key." when it cannot be exported.
    static Bytes publicKeyDer(const PrivateKey& key);
    // Step 1 of decrypt on its own: space to "+", white space and line breaks out.
    static std::string compactReply(std::string_view text);

private:
    Secrets& secrets_;
};

} // namespace tolvane
