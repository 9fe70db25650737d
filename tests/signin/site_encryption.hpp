#pragma once
#include "support/bytes.hpp"

#include <string>
#include <string_view>

namespace tolvane::testing {

// What the site does with the public key of the app-connect page: reads the PEM
// (failing the test when OpenSSL cannot), encrypts `token` under
// RSAES-PKCS1-v1_5 and gives the Base64 text that travels as "tq".
std::string encryptForSite(std::string_view pem, std::string_view token);
// A fresh key pair that is not the app's, as PKCS #1 RSAPrivateKey DER.
Bytes otherPrivateKeyDer(unsigned bits = 2048);

} // namespace tolvane::testing
