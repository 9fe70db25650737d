#include "platform/linux/soup_transport.hpp"

#include "platform/linux/glib_async.hpp"
#include "platform/linux/glib_signal.hpp"
#include "platform/linux/system_trust.hpp"
#include "support/text.hpp"

#include <libsoup/soup.h>
#ifdef TOLVANE_SAMPLE_SITE
#include "platform/linux/sample_site/sample_site_access.hpp"
#endif

#include <algorithm>
#include <coroutine>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace tolvane {

namespace {

// Pieces of a body are read this large at most; a limit is never overshot by more.
constexpr gsize readSize = 64 * 1024;
// The most reserved up front for a body of announced length without a limit.
constexpr std::uint64_t reserveCap = 8 * 1024 * 1024;

bool isToken(std::string_view name) {
    static constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               extra.find(c) != std::string_view::npos;
    });
}

// A value with a line break could smuggle further headers into the request.
bool isSafeValue(std::string_view value) {
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// The member's cookies were chosen for the first address. On a redirect the
// caller says which go to the new one; without the caller's word, none go to
// another host or from https down to http.
struct RedirectCookies {
    std::string host;
    bool secure;
    std::function<std::string(const std::string&)> recompute;
};

void onRestarted(SoupMessage* message, const RedirectCookies* rule) {
    auto* headers = soup_message_get_request_headers(message);
    GUri* uri = soup_message_get_uri(message);
    if (rule->recompute) {
        std::string cookie;
        if (uri) {
            glib::Owned<char> address{g_uri_to_string(uri)};
            try {
                cookie = rule->recompute(address.get());
            } catch (...) {
                // No answer means no cookies.
            }
        }
        soup_message_headers_remove(headers, "Cookie");
        if (!cookie.empty() && isSafeValue(cookie))
            soup_message_headers_append(headers, "Cookie", cookie.c_str());
        return;
    }
    const char* host = uri ? g_uri_get_host(uri) : nullptr;
    const char* scheme = uri ? g_uri_get_scheme(uri) : nullptr;
    const bool sameHost = host && asciiLower(host) == rule->host;
    const bool secure = scheme && asciiLower(scheme) == "https";
    if (!sameHost || (rule->secure && !secure))
        soup_message_headers_remove(headers, "Cookie");
}

// One request in flight, shared by the waiting coroutine and the idle timer.
struct Exchange {
    glib::Object<SoupMessage> message;
    // Shared by the request's steps: the idle timer and an early end cancel
    // whichever is under way.
    glib::Object<GCancellable> cancellable{g_cancellable_new()};
    glib::Object<GInputStream> stream;
    glib::Bytes piece; // the last piece of the body read
    glib::Error error;
    bool overTime = false;
    glib::Connections signals; // last: disconnected before the message goes
};

using Held = std::shared_ptr<Exchange>;

// Cancels the exchange after `limit` without progress; `restart` counts as
// progress. Gone with the coroutine that owns it.
class IdleTimer {
public:
    IdleTimer(EventLoop& loop, const Held& exchange, std::chrono::nanoseconds limit)
        : loop_(loop), exchange_(exchange), limit_(limit) {
        restart();
    }
    IdleTimer(const IdleTimer&) = delete;
    IdleTimer& operator=(const IdleTimer&) = delete;
    ~IdleTimer() { loop_.cancel(timer_); }

    void restart() {
        loop_.cancel(timer_);
        timer_ = loop_.postAfter(limit_, [weak = exchange_] {
            if (auto exchange = weak.lock()) {
                exchange->overTime = true;
                g_cancellable_cancel(exchange->cancellable.get());
            }
        });
    }

private:
    EventLoop& loop_;
    std::weak_ptr<Exchange> exchange_;
    std::chrono::nanoseconds limit_;
    EventLoop::TimerId timer_ = 0;
};

// One step of the exchange on the loop's context, with its cancellable. When
// the waiting coroutine is destroyed first, the step is cancelled and its late
// callback resumes nobody.
glib::AsyncCall step(GlibEventLoop& loop, const Exchange& exchange, glib::Start start) {
    return glib::AsyncCall(std::move(start), {exchange.cancellable.get(), loop.context()});
}

// Leaves the rest of a body unread. The close is synchronous; cancelling first
// ends the message's I/O, so that the close has nothing left to wait for and
// libsoup drops the connection rather than use it again.
void stopReading(Exchange& exchange) {
    g_cancellable_cancel(exchange.cancellable.get());
    if (exchange.stream)
        g_input_stream_close(exchange.stream.get(), nullptr, nullptr);
}

[[noreturn]] void fail(const Exchange& exchange) {
    if (exchange.overTime)
        throw TransportError("The request timed out.");
    throw TransportError(exchange.error ? exchange.error->message : "The request failed.");
}

void makeMessage(const HttpRequest& request, Exchange& exchange) {
    if (!isToken(request.method))
        throw TransportError("Invalid request method.");
    for (const auto& [name, value] : request.headers)
        if (!isToken(name) || !isSafeValue(value))
            throw TransportError("Invalid header in the request: " + name);

    glib::ErrorSlot error;
    std::unique_ptr<GUri, decltype(&g_uri_unref)> uri{
        g_uri_parse(request.url.c_str(), GUriFlags(SOUP_HTTP_URI_FLAGS), error.receive()),
        &g_uri_unref};
    if (!uri)
        throw TransportError("unsupported URL: " + error.message());
    const char* scheme = g_uri_get_scheme(uri.get());
    const char* host = g_uri_get_host(uri.get());
    if (!scheme || (asciiLower(scheme) != "http" && asciiLower(scheme) != "https") || !host ||
        !*host)
        throw TransportError("unsupported URL: " + request.url);
    glib::Object<SoupMessage> message{soup_message_new_from_uri(request.method.c_str(), uri.get())};

    if (!request.body.empty() || request.method != "GET") {
        glib::Bytes body{g_bytes_new(request.body.data(), request.body.size())};
        // No type here: the Content-Type header, if any, comes with the others.
        soup_message_set_request_body_from_bytes(message.get(), nullptr, body.get());
    }
    auto* headers = soup_message_get_request_headers(message.get());
    for (const auto& [name, value] : request.headers)
        soup_message_headers_append(headers, name.c_str(), value.c_str());

    if (request.header("Cookie") || request.redirectCookie) {
        exchange.signals.add<void(SoupMessage*)>(
            message.get(), "restarted",
            [rule = RedirectCookies{asciiLower(host), asciiLower(scheme) == "https",
                                    request.redirectCookie}](SoupMessage* m) {
                onRestarted(m, &rule);
            });
    }
    exchange.message = std::move(message);
}

} // namespace

SoupTransport::SoupTransport(GlibEventLoop& loop, Options options)
    : loop_(loop), options_(std::move(options)) {
    auto ioSeconds =
        std::max<long long>(1, std::chrono::ceil<std::chrono::seconds>(options_.ioTimeout).count());
    // The session dispatches its callbacks on the context that is the
    // thread's default when it is made.
    g_main_context_push_thread_default(loop_.context());
    // A plain session has no cookie jar: only an added SoupCookieJar would keep
    // or send cookies.
    session_.reset(soup_session_new_with_options("user-agent", options_.userAgent.c_str(),
                                                 "timeout", guint(ioSeconds), nullptr));
    g_main_context_pop_thread_default(loop_.context());
}

void SoupTransport::prepareTls() {
    if (tlsReady_)
        return;
    tlsReady_ = true;
    // Made at the first request rather than with the transport: the TLS
    // backend is a module GIO loads and links (GnuTLS with it), work the
    // window's first frame does not need.
    g_main_context_push_thread_default(loop_.context());
    // The system's authorities, read one by one as chains need them, in place
    // of GnuTLS's default database, which parses the whole bundle at the first
    // handshake and keeps it for the life of the process. Made the process's
    // default too: a GnuTLS connection asks for the default while libsoup
    // creates it, before the session's database is handed to it, and that
    // alone would load the bundle.
    auto trust = makeSystemTrust();
    g_tls_backend_set_default_database(g_tls_backend_get_default(), trust.get());
    soup_session_set_tls_database(session_.get(), trust.get());
#ifdef TOLVANE_SAMPLE_SITE
    // A sample build talks to the sample site on this computer.
    if (auto access = SampleSiteAccess::forThisBuild())
        access->applyTo(session_.get(), signals_);
#endif
    g_main_context_pop_thread_default(loop_.context());
}

SoupTransport::~SoupTransport() = default;

Task<HttpResponse> SoupTransport::send(HttpRequest request) {
    prepareTls();
    auto exchange = std::make_shared<Exchange>();
    makeMessage(request, *exchange);
    IdleTimer idle(loop_, exchange, std::min(request.timeout, options_.idleLimit));

    {
        auto sent = co_await step(
            loop_, *exchange,
            [this, &exchange](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
                soup_session_send_async(session_.get(), exchange->message.get(), G_PRIORITY_DEFAULT,
                                        cancellable, done, data);
            });
        glib::ErrorSlot error;
        exchange->stream.reset(
            soup_session_send_finish(session_.get(), sent.get(), error.receive()));
        exchange->error = error.take();
    }
    if (exchange->error || exchange->overTime || !exchange->stream)
        fail(*exchange);

    HttpResponse response;
    auto* message = exchange->message.get();
    auto* headers = soup_message_get_response_headers(message);
    response.status = int(soup_message_get_status(message));
    if (const char* type = soup_message_headers_get_one(headers, "Content-Type"))
        response.contentType = type;

    if (request.wantBody && !request.wantBody(response)) {
        response.bodyRead = HttpResponse::BodyRead::unwanted;
        stopReading(*exchange);
        co_return response;
    }
    const auto limit = request.maxBodyBytes;
    if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH) {
        const auto length = std::uint64_t(soup_message_headers_get_content_length(headers));
        if (limit && length > *limit) {
            response.bodyRead = HttpResponse::BodyRead::tooLong;
            stopReading(*exchange);
            co_return response;
        }
        // One buffer of the announced size rather than a growing one; a length
        // the server only claims reserves no more than the limit, or a few MB.
        response.body.reserve(
            std::size_t(std::min<std::uint64_t>(length, limit.value_or(reserveCap))));
    }

    for (;;) {
        idle.restart();
        auto got = co_await step(
            loop_, *exchange,
            [&exchange](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
                g_input_stream_read_bytes_async(exchange->stream.get(), readSize,
                                                G_PRIORITY_DEFAULT, cancellable, done, data);
            });
        glib::ErrorSlot error;
        exchange->piece.reset(
            g_input_stream_read_bytes_finish(exchange->stream.get(), got.get(), error.receive()));
        exchange->error = error.take();
        if (exchange->error || exchange->overTime || !exchange->piece)
            fail(*exchange);
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(exchange->piece.get(), &size));
        if (size == 0)
            break;
        if (limit && response.body.size() + size > *limit) {
            response.body.clear();
            response.body.shrink_to_fit();
            response.bodyRead = HttpResponse::BodyRead::tooLong;
            stopReading(*exchange);
            co_return response;
        }
        response.body.append(data, size);
        exchange->piece.reset();
    }
    g_input_stream_close(exchange->stream.get(), nullptr, nullptr);
    co_return response;
}

} // namespace tolvane
