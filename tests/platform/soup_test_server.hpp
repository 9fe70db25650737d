// A SoupServer on 127.0.0.1 in the transport's own loop, and the fixture
// that sends one request through the transport to its end.
#pragma once
#include "core/config.hpp"
#include "platform/linux/glib_event_loop.hpp"
#include "platform/linux/soup_transport.hpp"
#include "support/task.hpp"

#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::testing {

using namespace std::chrono_literals;

inline HttpRequest get(std::string url, std::chrono::nanoseconds timeout = 60s) {
    HttpRequest request;
    request.url = std::move(url);
    request.timeout = timeout;
    return request;
}

// What the test server saw of one request.
struct Received {
    std::string method, path, query;
    HttpHeaders headers;
    std::string body;
    std::optional<std::string> header(const std::string& name) const {
        for (const auto& [k, v] : headers)
            if (g_ascii_strcasecmp(k.c_str(), name.c_str()) == 0)
                return v;
        return std::nullopt;
    }
};

// A SoupServer on 127.0.0.1 in the same loop as the transport. Paths:
//   /echo      200, "text/plain; charset=utf-8", the body "hello\0world"
//   /missing   404 with a JSON body
//   /cookie    200 with Set-Cookie
//   /silent    never answers
//   /redirect?to=<url>  302 to that address
//   /stream?pieces=N&every=MS&size=B&stall=K  a chunked body of N pieces of B
//              bytes, one every MS milliseconds; with stall, nothing after piece K
//   /endless   a chunked body that goes on as fast as it is read
//   /large     20 MB with its Content-Length
class TestServer {
public:
    // With a certificate (and its key), the server speaks HTTPS only.
    explicit TestServer(GTlsCertificate* certificate = nullptr)
        : server_(soup_server_new("tls-certificate", certificate, nullptr)),
          scheme_(certificate ? "https" : "http") {
        soup_server_add_handler(server_.get(), nullptr, &TestServer::handle, this, nullptr);
        glib::ErrorSlot error;
        auto options = certificate ? SOUP_SERVER_LISTEN_IPV4_ONLY | SOUP_SERVER_LISTEN_HTTPS
                                   : SOUP_SERVER_LISTEN_IPV4_ONLY;
        EXPECT_TRUE(soup_server_listen_local(server_.get(), 0, SoupServerListenOptions(options),
                                             error.receive()))
            << error.message();
        GSList* uris = soup_server_get_uris(server_.get());
        port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
        g_slist_free_full(uris, GDestroyNotify(g_uri_unref));
    }
    ~TestServer() {
        for (auto& stream : streams_) {
            if (stream->timer)
                g_source_remove(stream->timer);
            g_signal_handlers_disconnect_by_data(stream->message, stream.get());
            g_object_unref(stream->message);
        }
        for (auto* message : paused_)
            g_object_unref(message);
        soup_server_disconnect(server_.get());
    }

    // Bytes of streamed bodies handed to the connection so far.
    std::size_t streamedBytes() const {
        std::size_t sum = 0;
        for (const auto& stream : streams_)
            sum += stream->written;
        return sum;
    }

    std::string url(const std::string& path, const std::string& host = "127.0.0.1") const {
        return scheme_ + "://" + host + ":" + std::to_string(port_) + path;
    }
    int port() const { return port_; }

    std::vector<Received> received;

private:
    // A body sent piece by piece while the server's loop runs.
    struct Stream {
        SoupServerMessage* message;
        std::string piece;
        int left;    // pieces still to send; negative: without end
        int stallAt; // after this many pieces nothing more comes; negative: never
        int sent = 0;
        std::size_t written = 0;
        guint timer = 0;
        bool finished = false;
    };

    static int number(GHashTable* query, const char* key, int fallback) {
        const char* value =
            query ? static_cast<const char*>(g_hash_table_lookup(query, key)) : nullptr;
        return value ? std::atoi(value) : fallback;
    }

    // Hands the next piece, or the end of the body, to the connection.
    static void sendPiece(Stream& stream) {
        if (stream.finished)
            return;
        auto* body = soup_server_message_get_response_body(stream.message);
        if (stream.left == 0) {
            soup_message_body_complete(body);
        } else {
            soup_message_body_append(body, SOUP_MEMORY_COPY, stream.piece.data(),
                                     stream.piece.size());
            stream.written += stream.piece.size();
            ++stream.sent;
            if (stream.left > 0)
                --stream.left;
        }
        soup_server_message_unpause(stream.message);
    }

    void startStream(SoupServerMessage* message, GHashTable* query, bool endless) {
        auto stream = std::make_unique<Stream>();
        stream->message = static_cast<SoupServerMessage*>(g_object_ref(message));
        stream->piece.assign(std::size_t(number(query, "size", 64 * 1024)), 'a');
        stream->left = endless ? -1 : number(query, "pieces", 1);
        stream->stallAt = number(query, "stall", -1);
        soup_server_message_set_status(message, 200, nullptr);
        auto* headers = soup_server_message_get_response_headers(message);
        soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
        soup_message_headers_set_content_type(headers, "audio/mpeg", nullptr);
        g_signal_connect_swapped(message, "finished",
                                 G_CALLBACK(+[](Stream* s) { s->finished = true; }), stream.get());
        if (endless) {
            // The next piece once the last one has gone out: as fast as the reader reads.
            g_signal_connect_swapped(message, "wrote-chunk",
                                     G_CALLBACK(+[](Stream* s) { sendPiece(*s); }), stream.get());
        } else {
            stream->timer = g_timeout_add(
                guint(number(query, "every", 10)),
                +[](gpointer data) -> gboolean {
                    auto* s = static_cast<Stream*>(data);
                    if (s->finished || s->sent == s->stallAt) {
                        s->timer = 0; // stalled: the body stays open with nothing more
                        return G_SOURCE_REMOVE;
                    }
                    const bool last = s->left == 0;
                    sendPiece(*s);
                    if (last)
                        s->timer = 0;
                    return last ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
                },
                stream.get());
        }
        soup_server_message_pause(message);
        if (endless)
            sendPiece(*stream);
        streams_.push_back(std::move(stream));
    }

    static void handle(SoupServer*, SoupServerMessage* message, const char* path, GHashTable* query,
                       gpointer data) {
        auto* self = static_cast<TestServer*>(data);
        Received r;
        r.method = soup_server_message_get_method(message);
        r.path = path;
        GUri* uri = soup_server_message_get_uri(message);
        r.query = g_uri_get_query(uri) ? g_uri_get_query(uri) : "";
        SoupMessageHeadersIter it;
        soup_message_headers_iter_init(&it, soup_server_message_get_request_headers(message));
        const char *name, *value;
        while (soup_message_headers_iter_next(&it, &name, &value))
            r.headers.emplace_back(name, value);
        SoupMessageBody* body = soup_server_message_get_request_body(message);
        r.body.assign(body->data ? body->data : "", std::size_t(body->length));
        self->received.push_back(r);

        std::string p = path;
        if (p == "/silent") {
            g_object_ref(message);
            self->paused_.push_back(message);
            soup_server_message_pause(message);
            return;
        }
        if (p == "/stream" || p == "/endless") {
            self->startStream(message, query, p == "/endless");
            return;
        }
        if (p == "/large") {
            reply(message, 200, "audio/mpeg", std::string(20'000'000, 'l'));
            return;
        }
        if (p == "/missing") {
            reply(message, 404, "application/json", R"({"error":"no"})");
        } else if (p == "/cookie") {
            soup_message_headers_append(soup_server_message_get_response_headers(message),
                                        "Set-Cookie", "kept=1; Path=/");
            reply(message, 200, "text/plain", "set");
        } else if (p == "/redirect") {
            auto to = r.query.substr(r.query.find('=') + 1);
            soup_server_message_set_redirect(message, 302, to.c_str());
        } else {
            reply(message, 200, "text/plain; charset=utf-8", std::string("hello\0world", 11));
        }
    }
    static void reply(SoupServerMessage* message, int status, const char* type,
                      const std::string& body) {
        soup_server_message_set_status(message, guint(status), nullptr);
        soup_server_message_set_response(message, type, SOUP_MEMORY_COPY, body.data(), body.size());
    }

    glib::Object<SoupServer> server_;
    std::string scheme_;
    int port_ = 0;
    std::vector<SoupServerMessage*> paused_;
    std::vector<std::unique_ptr<Stream>> streams_;
};

class SoupTransportTest : public ::testing::Test {
protected:
    // Runs one request to its end on the real loop.
    HttpResponse send(HttpRequest request, SoupTransport* with = nullptr) {
        auto& t = with ? *with : transport;
        std::optional<HttpResponse> response;
        std::exception_ptr error;
        bool done = false;
        auto body = [&]() -> Task<void> {
            try {
                response = co_await t.send(std::move(request));
            } catch (...) {
                error = std::current_exception();
            }
            done = true;
        };
        spawn(loop, body());
        loop.runUntil([&] { return done; });
        if (error)
            std::rethrow_exception(error);
        return *response;
    }
    static std::string failureOf(const std::function<void()>& fn) {
        try {
            fn();
        } catch (const TransportError& e) {
            return e.what();
        }
        ADD_FAILURE() << "no TransportError";
        return {};
    }

    GlibEventLoop loop;
    TestServer server;
    SoupTransport transport{loop, {Config::userAgent()}};
};

} // namespace tolvane::testing
