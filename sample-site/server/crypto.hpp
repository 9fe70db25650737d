#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::sample {

// A self-signed certificate for the site's host names, as PEM files.
struct CertificateFiles {
    std::filesystem::path certificate; // X.509, PEM
    std::filesystem::path key;         // its private key, PEM, owner-only
};

// The certificate kept in `folder`, made at first start: EC P-256, X.509 v3,
// the hosts as subjectAltName, valid ten years. An existing pair is used as it
// is. Throws std::runtime_error when it cannot be made or written.
CertificateFiles ensureCertificate(const std::filesystem::path& folder,
                                   const std::vector<std::string>& hosts);

// Encrypts `secret` with an RSA public key given as PEM (PKCS #1 "RSA PUBLIC
// KEY" or SubjectPublicKeyInfo "PUBLIC KEY") under RSAES-PKCS1-v1_5. Absent
// when the key cannot be read or the secret does not fit.
std::optional<std::string> sealForKey(std::string_view publicKeyPem, std::string_view secret);

} // namespace tolvane::sample
