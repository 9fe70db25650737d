/*
 * Keeps the self-signed server certificate of the site and encrypts short secrets to an RSA public
 * key, both through OpenSSL. ensureCertificate returns the pair on disk or builds key,
 * certificate, extensions and signature in memory before it writes anything; a step that fails
 * there throws through check(). sealForKey reports failure as an empty optional instead. OpenSSL
 * objects sit in Owned pointers, so early returns and exceptions release them.
 */
#include "crypto.hpp"

#include "support/files.hpp"

#include <openssl/decoder.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace tolvane::sample {

namespace {

// One overload for each OpenSSL type lets Owned pick the matching free function at compile time. A
// further type needs its own overload here.
struct Free {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
    void operator()(OSSL_DECODER_CTX* p) const { OSSL_DECODER_CTX_free(p); }
    void operator()(X509* p) const { X509_free(p); }
    void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
    void operator()(BIO* p) const { BIO_free(p); }
};
template <class T> using Owned = std::unique_ptr<T, Free>;

void check(bool ok, const char* what) {
    if (!ok)
        throw std::runtime_error(std::string("cannot make the site certificate: ") + what);
}

// The memory belongs to the BIO, so the text is copied out before the BIO is freed.
std::string bioText(BIO* bio) {
    char* data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    return std::string(data, std::size_t(size));
}

void addExtension(X509* cert, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The certificate stands as both issuer and subject, because it signs itself.
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    // X509_add_ext stores a copy, so this object is still ours to free.
    Owned<X509_EXTENSION> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
    check(ext && X509_add_ext(cert, ext.get(), -1) == 1, "extension");
}

Owned<EVP_PKEY> readPublicKey(std::string_view pem) {
    // "type-specific" matches the PKCS #1 form; the second round tries SubjectPublicKeyInfo.
    for (const char* structure : {"type-specific", "SubjectPublicKeyInfo"}) {
        EVP_PKEY* key = nullptr;
        Owned<OSSL_DECODER_CTX> ctx(OSSL_DECODER_CTX_new_for_pkey(
            &key, "PEM", structure, "RSA", EVP_PKEY_PUBLIC_KEY, nullptr, nullptr));
        // The decoder moves the pointer and lowers the count as it reads, so each round starts
        // from fresh ones.
        auto* data = reinterpret_cast<const unsigned char*>(pem.data());
        std::size_t left = pem.size();
        if (ctx && OSSL_DECODER_from_data(ctx.get(), &data, &left) == 1 && key)
            return Owned<EVP_PKEY>(key);
        EVP_PKEY_free(key);
    }
    return nullptr;
}

} // namespace

CertificateFiles ensureCertificate(const std::filesystem::path& folder,
                                   const std::vector<std::string>& hosts) {
    CertificateFiles files{folder / "certificate.pem", folder / "key.pem"};
    std::error_code error;
    // Both files must be there. If one is missing, a new pair is made and both are written.
    if (std::filesystem::exists(files.certificate, error) &&
        std::filesystem::exists(files.key, error))
        return files;
    check(files::makeFolders(folder, 0700), "state folder");

    Owned<EVP_PKEY> key(EVP_EC_gen("P-256"));
    check(bool(key), "key");
    Owned<X509> cert(X509_new());
    // Versions count from zero in X.509, so 2 means v3.
    check(cert && X509_set_version(cert.get(), 2) == 1, "version");
    check(ASN1_INTEGER_set_int64(X509_get_serialNumber(cert.get()), std::int64_t(time(nullptr))) ==
              1,
          "serial");
    // Starts an hour back, so a client whose clock is slightly behind still accepts a fresh
    // certificate.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 10L * 365 * 24 * 3600);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Tolvane sample site"), -1,
                               -1, 0);
    // The name is copied, so it has to be complete before this call.
    check(X509_set_issuer_name(cert.get(), name) == 1, "issuer");
    check(X509_set_pubkey(cert.get(), key.get()) == 1, "public key");
    // Hosts a.test and b.test become "DNS:a.test,DNS:b.test".
    std::string names;
    for (const auto& host : hosts)
        names += (names.empty() ? "DNS:" : ",DNS:") + host;
    addExtension(cert.get(), NID_subject_alt_name, names);
    addExtension(cert.get(), NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert.get(), NID_ext_key_usage, "serverAuth");
    // The signature covers all the fields and extensions, so nothing may be changed after it.
    check(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "signature");

    Owned<BIO> certBio(BIO_new(BIO_s_mem()));
    Owned<BIO> keyBio(BIO_new(BIO_s_mem()));
    check(PEM_write_bio_X509(certBio.get(), cert.get()) == 1, "certificate PEM");
    check(PEM_write_bio_PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr,
                                   nullptr) == 1,
          "key PEM");
    // The key goes first: on a first start, a failure between the two writes leaves no
    // certificate, and the next start makes a new pair.
    check(files::writeAtomically(files.key, bioText(keyBio.get()), 0600), "key file");
    check(files::writeAtomically(files.certificate, bioText(certBio.get()), 0644),
          "certificate file");
    return files;
}

std::optional<std::string> sealForKey(std::string_view publicKeyPem, std::string_view secret) {
    auto key = readPublicKey(publicKeyPem);
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA)
        return std::nullopt;
    Owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1)
        return std::nullopt;
    auto* in = reinterpret_cast<const unsigned char*>(secret.data());
    std::size_t length = 0;
    // Without an output buffer the call only tells the largest possible size; the second call
    // encrypts and sets the real length. The padding takes at least 11 bytes, so a 2048-bit key
    // holds a secret of at most 245.
    if (EVP_PKEY_encrypt(ctx.get(), nullptr, &length, in, secret.size()) != 1)
        return std::nullopt;
    std::string out(length, '\0');
    if (EVP_PKEY_encrypt(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &length, in,
                         secret.size()) != 1)
        return std::nullopt;
    out.resize(length);
    return out;
}

} // namespace tolvane::sample
