/*
 * Checks the certificate database that makeSystemTrust returns by calling it through GIO's own
 * GTlsDatabase functions. The fixture makes a root, an intermediate and an unrelated root, and
 * writes only the first root into a temporary folder that the database is pointed at. The tests
 * then issue leaves, pass them through PEM into a GTlsCertificate chain, and compare the flags,
 * errors or issuers that come back. One test swaps the fixture's database for one that finds its
 * folder through SSL_CERT_DIR.
 */
#include "platform/linux/system_trust.hpp"

#include "fakes/temp_folder.hpp"
#include "test_certificates.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tolvane {
namespace {

using testing::certificate;
using testing::day;
using testing::issue;
using testing::Issued;
using testing::pem;
using testing::Request;
using testing::ScopedVariable;
using testing::TempFolder;
using testing::trustIn;

// An authority with an intermediate, the authority in a folder of its own, and
// a stranger's authority that no folder holds.
class SystemTrustTest : public ::testing::Test {
protected:
    // The members are built before this body runs, so the database is made while the folder is
    // still empty. The valid cases therefore pass only if the folder is read when a chain is
    // checked, not just when the database is created.
    SystemTrustTest() { trustIn(folder.path, root.cert.get()); }

    // Runs the check for a server's certificate and returns GIO's flags, where zero means that
    // nothing was found wrong. A caller that needs the reason for a failed check passes its own
    // error slot.
    GTlsCertificateFlags verify(GTlsCertificate* chain, GSocketConnectable* identity,
                                GCancellable* cancellable = nullptr,
                                glib::ErrorSlot* error = nullptr) {
        // Takes the error when the caller gave no slot; it is dropped on return, so such callers
        // see the flags alone.
        glib::ErrorSlot ignored;
        return g_tls_database_verify_chain(
            database.get(), chain, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER, identity, nullptr,
            G_TLS_DATABASE_VERIFY_NONE, cancellable, (error ? *error : ignored).receive());
    }

    // The order of these members matters: the intermediate is signed with the root's key, and the
    // database takes the folder's path, so each must come after what it uses. Destruction runs the
    // other way, so the database goes before its folder.
    Issued root = issue({.name = "Trust Test Root", .ca = true, .until = 3650 * day});
    Issued intermediate =
        issue({.name = "Trust Test Intermediate", .ca = true, .until = 365 * day}, &root);
    // Self-signed just like the root; the one difference is that it is never written to the
    // folder.
    Issued stranger = issue({.name = "Stranger Root", .ca = true, .until = 3650 * day});
    TempFolder folder;
    glib::Object<GTlsDatabase> database = makeSystemTrust(folder.path.string());
};

constexpr auto ok = GTlsCertificateFlags(0);

// The flags are compared for equality, so a case fails on a missing flag and also on an extra one.
// The two cases with a double fault show that the first fault found does not hide the second.
TEST_F(SystemTrustTest, ReportsEachFaultOfTheChainAndTheIdentity) {
    const std::string host = "www.trust.test";
    const std::string names = "DNS:www.trust.test,IP:127.0.0.1";
    auto byHost = [](const std::string& name) {
        return glib::Object<GSocketConnectable>(g_network_address_new(name.c_str(), 443));
    };
    auto byAddress = [](const char* address) {
        glib::Object<GInetAddress> ip{g_inet_address_new_from_string(address)};
        return glib::Object<GSocketConnectable>(
            G_SOCKET_CONNECTABLE(g_inet_socket_address_new(ip.get(), 443)));
    };
    struct Case {
        std::string name;
        Request leaf;
        // Null makes issue() sign the leaf with its own key.
        const Issued* issuer;
        bool sendsIntermediate;
        glib::Object<GSocketConnectable> identity;
        GTlsCertificateFlags expected;
    };
    // A request without dates runs from one day ago to 30 days ahead, so only the cases that set
    // from or until have a date fault. With -30 * day and -day the leaf ran out yesterday. In the
    // partial match case, "www*" would cover "www" if the star could stand for nothing. The common
    // name case has no alternative names at all, so a match could come only from the name
    // 127.0.0.1.
    Case cases[] = {
        {"valid for the host", {.name = host, .altNames = names}, &root, false, byHost(host), ok},
        {"valid through the intermediate it sends",
         {.name = host, .altNames = names},
         &intermediate,
         true,
         byHost(host),
         ok},
        {"another host",
         {.name = host, .altNames = names},
         &root,
         false,
         byHost("www.other.test"),
         G_TLS_CERTIFICATE_BAD_IDENTITY},
        {"a name only a partial match would cover",
         {.name = host, .altNames = "DNS:www*.trust.test"},
         &root,
         false,
         byHost(host),
         G_TLS_CERTIFICATE_BAD_IDENTITY},
        {"its address, given as a host",
         {.name = host, .altNames = names},
         &root,
         false,
         byHost("127.0.0.1"),
         ok},
        {"its address, given as a socket address",
         {.name = host, .altNames = names},
         &root,
         false,
         byAddress("127.0.0.1"),
         ok},
        {"another address",
         {.name = host, .altNames = names},
         &root,
         false,
         byAddress("127.0.0.2"),
         G_TLS_CERTIFICATE_BAD_IDENTITY},
        {"an address only in the common name",
         {.name = "127.0.0.1"},
         &root,
         false,
         byHost("127.0.0.1"),
         G_TLS_CERTIFICATE_BAD_IDENTITY},
        {"an authority not in the folder",
         {.name = host, .altNames = names},
         &stranger,
         false,
         byHost(host),
         G_TLS_CERTIFICATE_UNKNOWN_CA},
        {"its own signature",
         {.name = host, .altNames = names},
         nullptr,
         false,
         byHost(host),
         G_TLS_CERTIFICATE_UNKNOWN_CA},
        {"the intermediate not sent",
         {.name = host, .altNames = names},
         &intermediate,
         false,
         byHost(host),
         G_TLS_CERTIFICATE_UNKNOWN_CA},
        {"expired",
         {.name = host, .altNames = names, .from = -30 * day, .until = -day},
         &root,
         false,
         byHost(host),
         G_TLS_CERTIFICATE_EXPIRED},
        {"not yet valid",
         {.name = host, .altNames = names, .from = day, .until = 30 * day},
         &root,
         false,
         byHost(host),
         G_TLS_CERTIFICATE_NOT_ACTIVATED},
        {"expired, from an unknown authority",
         {.name = host, .altNames = names, .from = -30 * day, .until = -day},
         &stranger,
         false,
         byHost(host),
         GTlsCertificateFlags(G_TLS_CERTIFICATE_EXPIRED | G_TLS_CERTIFICATE_UNKNOWN_CA)},
        {"expired, for another host",
         {.name = host, .altNames = names, .from = -30 * day, .until = -day},
         &root,
         false,
         byHost("www.other.test"),
         GTlsCertificateFlags(G_TLS_CERTIFICATE_EXPIRED | G_TLS_CERTIFICATE_BAD_IDENTITY)},
        {"a weak key",
         {.name = host, .altNames = names, .rsaBits = 1024},
         &root,
         false,
         byHost(host),
         G_TLS_CERTIFICATE_INSECURE},
        {"for clients only",
         {.name = host, .altNames = names, .usage = "clientAuth"},
         &root,
         false,
         byHost(host),
         G_TLS_CERTIFICATE_GENERIC_ERROR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto leaf = issue(c.leaf, c.issuer);
        // The leaf has to come first: GIO takes the first certificate in the text as the one to
        // check and those after it as its issuers.
        auto chain = certificate(pem(leaf.cert.get()) +
                                 (c.sendsIntermediate ? pem(intermediate.cert.get()) : ""));
        ASSERT_TRUE(chain);
        EXPECT_EQ(verify(chain.get(), c.identity.get()), c.expected);
    }
}

TEST_F(SystemTrustTest, ACancelledCheckEndsAsCancelled) {
    auto leaf = issue({.name = "www.trust.test", .altNames = "DNS:www.trust.test"}, &root);
    auto chain = certificate(pem(leaf.cert.get()));
    glib::Object<GSocketConnectable> identity{g_network_address_new("www.trust.test", 443)};
    glib::Object<GCancellable> cancellable{g_cancellable_new()};
    // The same chain passes while the cancellable is still untouched, so the failure below can
    // come only from the cancelling.
    ASSERT_EQ(verify(chain.get(), identity.get(), cancellable.get()), ok);
    g_cancellable_cancel(cancellable.get());
    glib::ErrorSlot error;
    // The flag alone would look like any other generic fault; the error is what tells a cancelled
    // check from a bad certificate.
    EXPECT_EQ(verify(chain.get(), identity.get(), cancellable.get(), &error),
              G_TLS_CERTIFICATE_GENERIC_ERROR);
    EXPECT_TRUE(error.matches(G_IO_ERROR, G_IO_ERROR_CANCELLED)) << error.message();
}

TEST_F(SystemTrustTest, FindsAnIssuerInTheFolderAndNothingElse) {
    // The issued certificate is a temporary that lives to the end of this statement, long enough
    // for pem() to copy it into text.
    auto ours = certificate(
        pem(issue({.name = "a.trust.test", .altNames = "DNS:a.trust.test"}, &root).cert.get()));
    auto theirs = certificate(
        pem(issue({.name = "b.trust.test", .altNames = "DNS:b.trust.test"}, &stranger).cert.get()));
    auto rootCertificate = certificate(pem(root.cert.get()));

    glib::ErrorSlot error;
    glib::Object<GTlsCertificate> issuer{g_tls_database_lookup_certificate_issuer(
        database.get(), ours.get(), nullptr, G_TLS_DATABASE_LOOKUP_NONE, nullptr, error.receive())};
    ASSERT_TRUE(issuer) << error.message();
    // Compares the certificates' contents, not the pointers, as the two objects were made
    // separately.
    EXPECT_TRUE(g_tls_certificate_is_same(issuer.get(), rootCertificate.get()));

    // An issuer that is not in the folder is an answer, not a failure: the result is null and the
    // error stays unset.
    EXPECT_FALSE(g_tls_database_lookup_certificate_issuer(database.get(), theirs.get(), nullptr,
                                                          G_TLS_DATABASE_LOOKUP_NONE, nullptr,
                                                          error.receive()));
    EXPECT_FALSE(error) << error.message();

    // An empty GList is a null pointer, so null without an error means that no certificates were
    // found for this empty subject.
    GByteArray* subject = g_byte_array_new();
    EXPECT_EQ(g_tls_database_lookup_certificates_issued_by(database.get(), subject, nullptr,
                                                           G_TLS_DATABASE_LOOKUP_NONE, nullptr,
                                                           error.receive()),
              nullptr);
    g_byte_array_unref(subject);
    EXPECT_FALSE(error) << error.message();
}

TEST_F(SystemTrustTest, TheSystemFolderCanBeMovedWithSslCertDir) {
    auto leaf = issue({.name = "www.trust.test", .altNames = "DNS:www.trust.test"}, &root);
    auto chain = certificate(pem(leaf.cert.get()));
    glib::Object<GSocketConnectable> identity{g_network_address_new("www.trust.test", 443)};
    TempFolder empty;
    // The second value puts the empty folder first, so it passes only if the value is split at the
    // colon and the later folder is searched too. The third shows that the root is not found by
    // some other way.
    for (const auto& [where, expected] :
         {std::pair{folder.path.string(), ok},
          std::pair{empty.path.string() + ":" + folder.path.string(), ok},
          std::pair{empty.path.string(), G_TLS_CERTIFICATE_UNKNOWN_CA}}) {
        SCOPED_TRACE(where);
        // Set before the database is made and kept until after the check, so the value is in force
        // whichever of the two steps reads it.
        ScopedVariable variable("SSL_CERT_DIR", where);
        database = makeSystemTrust();
        EXPECT_EQ(verify(chain.get(), identity.get()), expected);
    }
}

} // namespace
} // namespace tolvane
