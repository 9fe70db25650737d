#include "platform/linux/soup_transport.hpp"

#include <libsoup/soup.h>
#ifdef TOLVANE_SAMPLE_SITE
#include "platform/linux/sample_site/sample_site_access.hpp"
#endif

#include <algorithm>
#include <coroutine>
#include <memory>
#include <optional>
#include <string_view>

namespace tolvane {

namespace {

// Makes the loop's context the thread's default while libsoup is called, so
// that its callbacks are dispatched there.
class ContextScope {
public:
    explicit ContextScope(GMainContext* context) : context_(context) {
        g_main_context_push_thread_default(context_);
    }
    ~ContextScope() { g_main_context_pop_thread_default(context_); }
    ContextScope(const ContextScope&) = delete;
    ContextScope& operator=(const ContextScope&) = delete;

private:
    GMainContext* context_;
};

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

std::string lowerCase(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return out;
}

// The member's cookies were chosen for the first address. A redirect to
// another host, or down to plain HTTP, must not take them along.
struct CookieScope {
    std::string host;
    bool secure;
};

void onRestarted(SoupMessage* message, gpointer data) {
    const auto* scope = static_cast<const CookieScope*>(data);
    GUri* uri = soup_message_get_uri(message);
    const char* host = uri ? g_uri_get_host(uri) : nullptr;
    const char* scheme = uri ? g_uri_get_scheme(uri) : nullptr;
    const bool sameHost = host && lowerCase(host) == scope->host;
    const bool secure = scheme && lowerCase(scheme) == "https";
    if (!sameHost || (scope->secure && !secure))
        soup_message_headers_remove(soup_message_get_request_headers(message), "Cookie");
}

// One request in flight, shared by the waiting coroutine and libsoup's
// callback, either of which may go first.
struct Exchange {
    glib::Object<SoupMessage> message;
    glib::Object<GCancellable> cancellable{g_cancellable_new()};
    std::coroutine_handle<> waiter;
    glib::Bytes body;
    glib::Error error;
    bool finished = false;
    bool overTime = false;
};

void onFinished(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::shared_ptr<Exchange>> held(static_cast<std::shared_ptr<Exchange>*>(data));
    auto& exchange = **held;
    glib::ErrorSlot error;
    exchange.body.reset(
        soup_session_send_and_read_finish(SOUP_SESSION(source), result, error.receive()));
    exchange.error = error.take();
    exchange.finished = true;
    if (auto waiter = std::exchange(exchange.waiter, nullptr))
        waiter.resume();
}

// Suspends until the exchange finishes or its time limit cancels it. When the
// waiting coroutine is destroyed first, the request is cancelled and the late
// callback finds nobody to resume.
class Wait {
public:
    Wait(GlibEventLoop& loop, SoupSession* session, std::shared_ptr<Exchange> exchange,
         std::chrono::nanoseconds limit)
        : loop_(loop), session_(session), exchange_(std::move(exchange)), limit_(limit) {}
    Wait(const Wait&) = delete;
    Wait& operator=(const Wait&) = delete;
    ~Wait() {
        if (timer_)
            loop_.cancel(*timer_);
        if (!exchange_->finished) {
            exchange_->waiter = nullptr;
            g_cancellable_cancel(exchange_->cancellable.get());
        }
    }

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiter) {
        exchange_->waiter = waiter;
        std::weak_ptr<Exchange> weak = exchange_;
        timer_ = loop_.postAfter(limit_, [this, weak] {
            timer_.reset();
            if (auto exchange = weak.lock(); exchange && !exchange->finished) {
                exchange->overTime = true;
                g_cancellable_cancel(exchange->cancellable.get());
            }
        });
        ContextScope scope(loop_.context());
        soup_session_send_and_read_async(session_, exchange_->message.get(), G_PRIORITY_DEFAULT,
                                         exchange_->cancellable.get(), &onFinished,
                                         new std::shared_ptr<Exchange>(exchange_));
    }
    void await_resume() {
        if (timer_) {
            loop_.cancel(*timer_);
            timer_.reset();
        }
    }

private:
    GlibEventLoop& loop_;
    SoupSession* session_;
    std::shared_ptr<Exchange> exchange_;
    std::chrono::nanoseconds limit_;
    std::optional<EventLoop::TimerId> timer_;
};

glib::Object<SoupMessage> makeMessage(const HttpRequest& request) {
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
    if (!scheme || (lowerCase(scheme) != "http" && lowerCase(scheme) != "https") || !host || !*host)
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

    if (request.header("Cookie")) {
        g_signal_connect_data(
            message.get(), "restarted", G_CALLBACK(&onRestarted),
            new CookieScope{lowerCase(host), lowerCase(scheme) == "https"},
            [](gpointer data, GClosure*) { delete static_cast<CookieScope*>(data); },
            GConnectFlags(0));
    }
    return message;
}

} // namespace

SoupTransport::SoupTransport(GlibEventLoop& loop, Options options)
    : loop_(loop), options_(std::move(options)) {
    auto ioSeconds =
        std::max<long long>(1, std::chrono::ceil<std::chrono::seconds>(options_.ioTimeout).count());
    ContextScope scope(loop_.context());
    // A plain session has no cookie jar: only an added SoupCookieJar would keep
    // or send cookies.
    session_.reset(soup_session_new_with_options("user-agent", options_.userAgent.c_str(),
                                                 "timeout", guint(ioSeconds), nullptr));
#ifdef TOLVANE_SAMPLE_SITE
    // A sample build talks to the sample site on this computer.
    if (auto access = SampleSiteAccess::forThisBuild())
        access->applyTo(session_.get());
#endif
}

SoupTransport::~SoupTransport() = default;

Task<HttpResponse> SoupTransport::send(HttpRequest request) {
    auto exchange = std::make_shared<Exchange>();
    exchange->message = makeMessage(request);
    const auto limit = std::min(request.timeout, options_.requestLimit);

    co_await Wait(loop_, session_.get(), exchange, limit);

    if (exchange->overTime)
        throw TransportError("The request timed out.");
    if (exchange->error)
        throw TransportError(exchange->error->message);

    HttpResponse response;
    auto* message = exchange->message.get();
    response.status = int(soup_message_get_status(message));
    if (exchange->body) {
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(exchange->body.get(), &size));
        response.body.assign(data ? data : "", size);
    }
    if (const char* type = soup_message_headers_get_one(soup_message_get_response_headers(message),
                                                        "Content-Type"))
        response.contentType = type;
    co_return response;
}

} // namespace tolvane
