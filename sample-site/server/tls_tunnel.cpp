// The proxy's tunnels: CONNECT to one of the three hosts, then TLS as that host.
#include "sample_site.hpp"

#include "support/text.hpp"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <memory>

namespace tolvane::sample {

namespace {

struct Handshake {
    SampleSite* site;
    SoupServer* server;
    glib::Object<GSocketAddress> local, remote;
    glib::Object<GCancellable> closing;
};

} // namespace

// CONNECT host:443 for one of the three hosts: answer 200, then take over the
// connection, shake hands as that host and serve HTTP inside.
void SampleSite::tunnel(SoupServerMessage* message) {
    GUri* uri = soup_server_message_get_uri(message);
    const std::string host = asciiLower(g_uri_get_host(uri) ? g_uri_get_host(uri) : "");
    asked(host + ":" + std::to_string(g_uri_get_port(uri)));
    if (!isSiteHost(host) || g_uri_get_port(uri) != 443) {
        soup_server_message_set_status(message, SOUP_STATUS_FORBIDDEN, nullptr);
        return;
    }
    if (options_.misbehaviour.gone) {
        cut(message);
        return;
    }
    soup_server_message_set_status(message, SOUP_STATUS_OK, nullptr);
    g_signal_connect(message, "wrote-body", G_CALLBACK(&SampleSite::onTunnelOpen), this);
}

void SampleSite::onTunnelOpen(SoupServerMessage* message, gpointer data) {
    auto* self = static_cast<SampleSite*>(data);
    auto* pending = new Handshake{self, self->server_.get(), {}, {}, {}};
    pending->local.reset(
        G_SOCKET_ADDRESS(g_object_ref(soup_server_message_get_local_address(message))));
    pending->remote.reset(
        G_SOCKET_ADDRESS(g_object_ref(soup_server_message_get_remote_address(message))));
    pending->closing.reset(G_CANCELLABLE(g_object_ref(self->closing_.get())));
    glib::Object<GIOStream> raw{soup_server_message_steal_connection(message)};
    glib::ErrorSlot error;
    // No database: the server never checks client certificates, and this
    // spares reading the system's CA bundle at every handshake.
    auto* tls = static_cast<GIOStream*>(
        g_initable_new(g_tls_backend_get_server_connection_type(g_tls_backend_get_default()),
                       nullptr, error.receive(), "base-io-stream", raw.get(), "certificate",
                       self->tlsCertificate_.get(), "database", nullptr, nullptr));
    if (!tls) {
        delete pending;
        g_io_stream_close(raw.get(), nullptr, nullptr);
        return;
    }
    g_tls_connection_handshake_async(G_TLS_CONNECTION(tls), G_PRIORITY_DEFAULT,
                                     pending->closing.get(), &SampleSite::onHandshake, pending);
}

void SampleSite::onHandshake(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Handshake> pending(static_cast<Handshake*>(data));
    glib::Object<GIOStream> tls{G_IO_STREAM(source)}; // the reference made above
    glib::ErrorSlot error;
    if (!g_tls_connection_handshake_finish(G_TLS_CONNECTION(source), result, error.receive()) ||
        g_cancellable_is_cancelled(pending->closing.get()))
        return;
    soup_server_accept_iostream(pending->server, tls.get(), pending->local.get(),
                                pending->remote.get(), nullptr);
}

} // namespace tolvane::sample
