/*
 * Exchanges requests with a loopback TLS server to check which certificates a client accepts. The
 * fixture issues a root and a leaf signed by it, and uses two folders as trust stores: one
 * receives the root, the other stays empty. One test picks the folder for SoupTransport through
 * SSL_CERT_DIR; the other gives a plain SoupSession a database from makeSystemTrust and overrules
 * the refusal in a signal handler.
 */
#include "platform/linux/system_trust.hpp"

#include "fakes/temp_folder.hpp"
#include "platform/soup_test_server.hpp"
#include "platform/test_certificates.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tolvane {
namespace {

using testing::certificate;
using testing::day;
using testing::get;
using testing::issue;
using testing::Issued;
using testing::pem;
using testing::ScopedVariable;
using testing::SoupTransportTest;
using testing::TempFolder;
using testing::TestServer;
using testing::trustIn;

// A server on loopback whose certificate is from the test's authority.
struct TlsSite {
    // Certificate and key are joined into one PEM text because the server needs the private key
    // along with the certificate.
    explicit TlsSite(const Issued& authority)
        : leaf(issue({.name = "127.0.0.1", .altNames = "IP:127.0.0.1"}, &authority)),
          identity(certificate(pem(leaf.cert.get()) + pem(leaf.key.get()))),
          server(identity.get()) {}
    // Keep this order: identity is built from leaf and server from identity, and destruction runs
    // in reverse.
    Issued leaf;
    glib::Object<GTlsCertificate> identity;
    TestServer server;
};

class TlsTransportTest : public SoupTransportTest {
protected:
    // Must stay above site, whose initialiser signs with this root.
    Issued root = issue({.name = "Transport Test Root", .ca = true, .until = 3650 * day});
    TempFolder trusted, empty;
    TlsSite site{root};
};

TEST_F(TlsTransportTest, TheTransportTrustsOnlyTheSystemsAuthoritiesForTheHost) {
    // Refused first: a session that succeeded could resume without a check.
    {
        ScopedVariable variable("SSL_CERT_DIR", empty.path.string());
        SoupTransport secure{loop, {Config::userAgent()}};
        EXPECT_FALSE(failureOf([&] { send(get(site.server.url("/echo")), &secure); }).empty());
    }
    // Shows that the refusal came before the request reached the server, not after it.
    EXPECT_TRUE(site.server.received.empty());
    trustIn(trusted.path, root.cert.get());
    {
        ScopedVariable variable("SSL_CERT_DIR", trusted.path.string());
        SoupTransport secure{loop, {Config::userAgent()}};
        // The certificate names the address, not the host name.
        EXPECT_FALSE(
            failureOf([&] { send(get(site.server.url("/echo", "localhost")), &secure); }).empty());
        EXPECT_TRUE(site.server.received.empty());
        // The same transport succeeds with the address, so the name alone caused the refusal
        // above.
        auto response = send(get(site.server.url("/echo")), &secure);
        EXPECT_EQ(response.status, 200);
        // The length, 5 + 1 + 5, keeps the text after the zero byte, where a plain literal would
        // end.
        EXPECT_EQ(response.body, std::string("hello\0world", 11));
    }
}

TEST_F(TlsTransportTest, ARejectedChainStillReachesAcceptCertificate) {
    // As a sample build's session accepts the sample site's own certificate.
    glib::Object<SoupSession> session{soup_session_new()};
    soup_session_set_tls_database(session.get(), makeSystemTrust(empty.path.string()).get());
    glib::Object<SoupMessage> message{soup_message_new("GET", site.server.url("/echo").c_str())};
    // flags stays nullopt if the handler never runs, which differs from running with no errors.
    struct Seen {
        GTlsCertificate* expected;
        std::optional<GTlsCertificateFlags> flags;
    } seen{site.identity.get(), std::nullopt};
    g_signal_connect(message.get(), "accept-certificate",
                     G_CALLBACK(+[](SoupMessage*, GTlsCertificate* peer, GTlsCertificateFlags flags,
                                    Seen* seen) -> gboolean {
                         seen->flags = flags;
                         // Returning true accepts the peer despite the errors, so it is tied to
                         // the one expected certificate.
                         return g_tls_certificate_is_same(peer, seen->expected);
                     }),
                     &seen);
    // Lives on the stack and is written by the callback, so the test must not leave before done is
    // set.
    struct Result {
        SoupSession* session;
        glib::Bytes body = {};
        glib::Error error = {};
        bool done = false;
    } result{session.get()};
    soup_session_send_and_read_async(
        session.get(), message.get(), G_PRIORITY_DEFAULT, nullptr,
        +[](GObject*, GAsyncResult* sent, gpointer data) {
            auto* result = static_cast<Result*>(data);
            glib::ErrorSlot error;
            result->body.reset(
                soup_session_send_and_read_finish(result->session, sent, error.receive()));
            result->error = error.take();
            result->done = true;
        },
        &result);
    loop.runUntil([&] { return result.done; });
    EXPECT_FALSE(result.error) << result.error->message;
    EXPECT_EQ(soup_message_get_status(message.get()), 200u);
    // Equality also rules out further errors, such as a wrong name or date.
    EXPECT_EQ(seen.flags, G_TLS_CERTIFICATE_UNKNOWN_CA);
}

} // namespace
} // namespace tolvane
