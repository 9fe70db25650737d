#include "platform/linux/system_trust.hpp"
#include "support/openssl_ptr.hpp"

#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <memory>

namespace tolvane {

namespace {

// The security level Debian's OpenSSL gives every TLS client: keys of 112
// bits of strength or more (RSA of 2048 bits), no signature over MD5 or SHA-1
// below the trust anchor. Weaker chains are reported as insecure.
constexpr int securityLevel = 2;

// Only the errors OpenSSL raised during the call, never an earlier caller's
// leftovers, are dropped at the end.
struct ClearErrorsAtEnd {
    ClearErrorsAtEnd() { ERR_set_mark(); }
    ~ClearErrorsAtEnd() { ERR_pop_to_mark(); }
    ClearErrorsAtEnd(const ClearErrorsAtEnd&) = delete;
    ClearErrorsAtEnd& operator=(const ClearErrorsAtEnd&) = delete;
};

openssl::Cert toX509(GTlsCertificate* certificate) {
    GByteArray* raw = nullptr;
    g_object_get(certificate, "certificate", &raw, nullptr);
    glib::ByteArray der{raw};
    if (!der || der->len == 0)
        return {};
    const unsigned char* data = der->data;
    return openssl::Cert(d2i_X509(nullptr, &data, long(der->len)));
}

GTlsCertificate* toGTls(X509* certificate) {
    const int length = i2d_X509(certificate, nullptr);
    if (length <= 0)
        return nullptr;
    glib::ByteArray der{g_byte_array_sized_new(guint(length))};
    g_byte_array_set_size(der.get(), guint(length));
    unsigned char* out = der->data;
    if (i2d_X509(certificate, &out) != length)
        return nullptr;
    GTlsBackend* backend = g_tls_backend_get_default();
    return static_cast<GTlsCertificate*>(g_initable_new(g_tls_backend_get_certificate_type(backend),
                                                        nullptr, nullptr, "certificate", der.get(),
                                                        nullptr));
}

// The host name or address the peer must be, as glib-networking passes the
// connection's server identity.
std::optional<std::string> hostOf(GSocketConnectable* identity) {
    const char* name = nullptr;
    if (G_IS_NETWORK_ADDRESS(identity)) {
        name = g_network_address_get_hostname(G_NETWORK_ADDRESS(identity));
    } else if (G_IS_NETWORK_SERVICE(identity)) {
        name = g_network_service_get_domain(G_NETWORK_SERVICE(identity));
    } else if (G_IS_INET_SOCKET_ADDRESS(identity)) {
        GInetAddress* address = g_inet_socket_address_get_address(G_INET_SOCKET_ADDRESS(identity));
        glib::Owned<char> text{g_inet_address_to_string(address)};
        return std::string(text.get());
    }
    if (!name || !*name)
        return std::nullopt;
    return std::string(name);
}

// Asks OpenSSL to check the leaf against the identity while it verifies the
// chain. False when the identity gives nothing that could be checked.
bool expectIdentity(X509_VERIFY_PARAM* param, GSocketConnectable* identity) {
    auto host = hostOf(identity);
    if (!host)
        return false;
    if (g_hostname_is_ip_address(host->c_str()))
        return X509_VERIFY_PARAM_set1_ip_asc(param, host->c_str()) == 1;
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    return X509_VERIFY_PARAM_set1_host(param, host->data(), host->size()) == 1;
}

GTlsCertificateFlags flagFor(int error) {
    switch (error) {
    case X509_V_OK:
        return GTlsCertificateFlags(0);
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
    case X509_V_ERR_INVALID_CA:
        return G_TLS_CERTIFICATE_UNKNOWN_CA;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
    case X509_V_ERR_EMAIL_MISMATCH:
        return G_TLS_CERTIFICATE_BAD_IDENTITY;
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return G_TLS_CERTIFICATE_NOT_ACTIVATED;
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return G_TLS_CERTIFICATE_EXPIRED;
    case X509_V_ERR_CERT_REVOKED:
        return G_TLS_CERTIFICATE_REVOKED;
    case X509_V_ERR_EE_KEY_TOO_SMALL:
    case X509_V_ERR_CA_KEY_TOO_SMALL:
    case X509_V_ERR_CA_MD_TOO_WEAK:
        return G_TLS_CERTIFICATE_INSECURE;
    default:
        return G_TLS_CERTIFICATE_GENERIC_ERROR;
    }
}

// Records each fault and lets verification go on, so that one chain reports
// all it has (expired and from an unknown authority, say), not only the first.
int recordEachFault(int ok, X509_STORE_CTX* ctx) {
    if (!ok) {
        auto* flags = static_cast<GTlsCertificateFlags*>(X509_STORE_CTX_get_app_data(ctx));
        *flags = GTlsCertificateFlags(*flags | flagFor(X509_STORE_CTX_get_error(ctx)));
    }
    return 1;
}

} // namespace

} // namespace tolvane

// The GObject type. Its store is set once by the factory, before anyone else
// holds the database, and only read after that.
struct TolvaneSystemTrust {
    GTlsDatabase parent;
    X509_STORE* store;
};

struct TolvaneSystemTrustClass {
    GTlsDatabaseClass parent;
};

G_DEFINE_TYPE(TolvaneSystemTrust, tolvane_system_trust, G_TYPE_TLS_DATABASE)

namespace {

using namespace tolvane;

TolvaneSystemTrust* asTrust(GTlsDatabase* database) {
    return G_TYPE_CHECK_INSTANCE_CAST(database, tolvane_system_trust_get_type(),
                                      TolvaneSystemTrust);
}

GTlsCertificateFlags verifyChain(GTlsDatabase* database, GTlsCertificate* chain,
                                 const gchar* purpose, GSocketConnectable* identity,
                                 GTlsInteraction*, GTlsDatabaseVerifyFlags,
                                 GCancellable* cancellable, GError** error) {
    if (g_cancellable_set_error_if_cancelled(cancellable, error))
        return G_TLS_CERTIFICATE_GENERIC_ERROR;
    X509_STORE* store = asTrust(database)->store;
    ClearErrorsAtEnd clearErrors;
    auto leaf = toX509(chain);
    openssl::CertStack untrusted{sk_X509_new_null()};
    openssl::StoreContext ctx{X509_STORE_CTX_new()};
    if (!store || !leaf || !untrusted || !ctx)
        return G_TLS_CERTIFICATE_GENERIC_ERROR;
    for (auto* link = g_tls_certificate_get_issuer(chain); link;
         link = g_tls_certificate_get_issuer(link)) {
        auto certificate = toX509(link);
        if (!certificate || !sk_X509_push(untrusted.get(), certificate.get()))
            return G_TLS_CERTIFICATE_GENERIC_ERROR;
        certificate.release(); // the stack owns it now
    }
    if (X509_STORE_CTX_init(ctx.get(), store, leaf.get(), untrusted.get()) != 1)
        return G_TLS_CERTIFICATE_GENERIC_ERROR;

    const bool server = g_strcmp0(purpose, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER) == 0;
    X509_STORE_CTX_set_purpose(ctx.get(),
                               server ? X509_PURPOSE_SSL_SERVER : X509_PURPOSE_SSL_CLIENT);
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
    X509_VERIFY_PARAM_set_auth_level(param, securityLevel);
    auto flags = GTlsCertificateFlags(0);
    if (identity && !expectIdentity(param, identity))
        flags = G_TLS_CERTIFICATE_BAD_IDENTITY;
    X509_STORE_CTX_set_app_data(ctx.get(), &flags);
    X509_STORE_CTX_set_verify_cb(ctx.get(), recordEachFault);

    const int verified = X509_verify_cert(ctx.get());
    if (verified != 1 && flags == 0)
        flags = G_TLS_CERTIFICATE_GENERIC_ERROR;
    if (g_cancellable_set_error_if_cancelled(cancellable, error))
        return G_TLS_CERTIFICATE_GENERIC_ERROR;
    return flags;
}

GTlsCertificate* lookupIssuer(GTlsDatabase* database, GTlsCertificate* certificate,
                              GTlsInteraction*, GTlsDatabaseLookupFlags flags,
                              GCancellable* cancellable, GError** error) {
    if (g_cancellable_set_error_if_cancelled(cancellable, error))
        return nullptr;
    // The system's folder holds certificates, never their private keys.
    if (flags & G_TLS_DATABASE_LOOKUP_KEYPAIR)
        return nullptr;
    X509_STORE* store = asTrust(database)->store;
    ClearErrorsAtEnd clearErrors;
    auto subject = toX509(certificate);
    openssl::StoreContext ctx{X509_STORE_CTX_new()};
    if (!store || !subject || !ctx ||
        X509_STORE_CTX_init(ctx.get(), store, subject.get(), nullptr) != 1)
        return nullptr;
    X509* found = nullptr;
    if (X509_STORE_CTX_get1_issuer(&found, ctx.get(), subject.get()) != 1)
        return nullptr;
    openssl::Cert issuer{found};
    return toGTls(issuer.get());
}

// Listing what an authority issued would mean reading the whole folder: the
// database keeps no such index.
GList* lookupIssuedBy(GTlsDatabase*, GByteArray*, GTlsInteraction*, GTlsDatabaseLookupFlags,
                      GCancellable* cancellable, GError** error) {
    g_cancellable_set_error_if_cancelled(cancellable, error);
    return nullptr;
}

// Handles name certificates of a token (PKCS #11); the folder has none.
gchar* createHandle(GTlsDatabase*, GTlsCertificate*) {
    return nullptr;
}

GTlsCertificate* lookupForHandle(GTlsDatabase*, const gchar*, GTlsInteraction*,
                                 GTlsDatabaseLookupFlags, GCancellable* cancellable,
                                 GError** error) {
    g_cancellable_set_error_if_cancelled(cancellable, error);
    return nullptr;
}

} // namespace

static void tolvane_system_trust_init(TolvaneSystemTrust*) {}

static void tolvane_system_trust_finalize(GObject* object) {
    auto* self = reinterpret_cast<TolvaneSystemTrust*>(object);
    X509_STORE_free(self->store);
    G_OBJECT_CLASS(tolvane_system_trust_parent_class)->finalize(object);
}

static void tolvane_system_trust_class_init(TolvaneSystemTrustClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = tolvane_system_trust_finalize;
    auto* database = G_TLS_DATABASE_CLASS(klass);
    database->verify_chain = verifyChain;
    database->lookup_certificate_issuer = lookupIssuer;
    database->lookup_certificates_issued_by = lookupIssuedBy;
    database->create_certificate_handle = createHandle;
    database->lookup_certificate_for_handle = lookupForHandle;
}

namespace tolvane {

namespace {

std::string systemFolders() {
    const char* folders = std::getenv(X509_get_default_cert_dir_env());
    return folders ? folders : X509_get_default_cert_dir();
}

} // namespace

glib::Object<GTlsDatabase> makeSystemTrust(const std::optional<std::string>& folder) {
    ClearErrorsAtEnd clearErrors;
    openssl::Store store{X509_STORE_new()};
    if (store) {
        // Looks certificates up by subject hash, reading only the files it needs.
        X509_LOOKUP* lookup = X509_STORE_add_lookup(store.get(), X509_LOOKUP_hash_dir());
        if (!lookup || X509_LOOKUP_add_dir(lookup, folder.value_or(systemFolders()).c_str(),
                                           X509_FILETYPE_PEM) != 1)
            store.reset(); // trusts nothing rather than fail open
    }
    auto* self =
        static_cast<TolvaneSystemTrust*>(g_object_new(tolvane_system_trust_get_type(), nullptr));
    self->store = store.release();
    return glib::Object<GTlsDatabase>(G_TLS_DATABASE(self));
}

} // namespace tolvane
