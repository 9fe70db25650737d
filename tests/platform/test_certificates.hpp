// Certificates made for a test: authorities, intermediates and leaves, with
// the faults a test asks for, and a hashed folder of trusted authorities.
#pragma once
#include "fakes/scoped_variable.hpp"
#include "platform/linux/glib_ptr.hpp"
#include "support/openssl_ptr.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>

namespace tolvane::testing {

using openssl::Bio;
using openssl::Cert;
using openssl::Key;

inline constexpr long day = 24 * 60 * 60;

// A certificate and its key, made here for the test.
struct Issued {
    Cert cert;
    Key key;
};

struct Request {
    std::string name = {};
    bool ca = false;
    std::string altNames = {}; // "DNS:...,IP:..."
    std::string usage = {};    // extended key usage, if any
    long from = -day;          // validity, in seconds from now
    long until = 30 * day;
    int rsaBits = 0; // an RSA key of this size instead of P-256
};

inline void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    std::unique_ptr<X509_EXTENSION, decltype(&X509_EXTENSION_free)> extension{
        X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()), &X509_EXTENSION_free};
    ASSERT_TRUE(extension) << value;
    X509_add_ext(cert, extension.get(), -1);
}

// Signed by `issuer`, or by itself without one.
inline Issued issue(const Request& r, const Issued* issuer = nullptr) {
    Issued made;
    made.key.reset(r.rsaBits ? EVP_RSA_gen(r.rsaBits) : EVP_EC_gen("P-256"));
    made.cert.reset(X509_new());
    X509* cert = made.cert.get();
    X509_set_version(cert, X509_VERSION_3);
    ASN1_INTEGER_set_uint64(X509_get_serialNumber(cert), std::random_device()());
    X509_gmtime_adj(X509_getm_notBefore(cert), r.from);
    X509_gmtime_adj(X509_getm_notAfter(cert), r.until);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(r.name.c_str()), -1, -1, 0);
    X509* signer = issuer ? issuer->cert.get() : cert;
    X509_set_issuer_name(cert, X509_get_subject_name(signer));
    X509_set_pubkey(cert, made.key.get());
    addExtension(cert, signer, NID_subject_key_identifier, "hash");
    if (issuer)
        addExtension(cert, signer, NID_authority_key_identifier, "keyid:always");
    addExtension(cert, signer, NID_basic_constraints, r.ca ? "critical,CA:TRUE" : "CA:FALSE");
    addExtension(cert, signer, NID_key_usage,
                 r.ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature");
    if (!r.altNames.empty())
        addExtension(cert, signer, NID_subject_alt_name, r.altNames);
    if (!r.usage.empty())
        addExtension(cert, signer, NID_ext_key_usage, r.usage);
    X509_sign(cert, issuer ? issuer->key.get() : made.key.get(), EVP_sha256());
    return made;
}

inline std::string pem(X509* cert) {
    Bio out{BIO_new(BIO_s_mem())};
    PEM_write_bio_X509(out.get(), cert);
    char* data = nullptr;
    const long size = BIO_get_mem_data(out.get(), &data);
    return std::string(data, std::size_t(size));
}

inline std::string pem(EVP_PKEY* key) {
    Bio out{BIO_new(BIO_s_mem())};
    PEM_write_bio_PrivateKey(out.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long size = BIO_get_mem_data(out.get(), &data);
    return std::string(data, std::size_t(size));
}

inline glib::Object<GTlsCertificate> certificate(const std::string& text) {
    glib::ErrorSlot error;
    glib::Object<GTlsCertificate> made{
        g_tls_certificate_new_from_pem(text.c_str(), gssize(text.size()), error.receive())};
    EXPECT_TRUE(made) << error.message();
    return made;
}

// Puts `ca` in `folder` under its subject hash, as the system's folder holds
// its authorities.
inline void trustIn(const std::filesystem::path& folder, X509* ca) {
    char name[16];
    std::snprintf(name, sizeof name, "%08lx.0",
                  X509_NAME_hash_ex(X509_get_subject_name(ca), nullptr, nullptr, nullptr));
    std::ofstream(folder / name) << pem(ca);
}

} // namespace tolvane::testing
