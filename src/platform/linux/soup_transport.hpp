#pragma once
#include "platform/http_transport.hpp"
#include "platform/linux/glib_event_loop.hpp"
#include "platform/linux/glib_ptr.hpp"
#include "platform/linux/glib_signal.hpp"

#include <chrono>
#include <string>

typedef struct _SoupSession SoupSession;

namespace tolvane {

// HTTP over one libsoup 3 session that has no cookie jar, so it neither keeps
// the cookies it receives nor adds any; the member's cookies travel only in a
// Cookie header that the caller gives. Requests run on the loop's main context
// and resume the waiting coroutine from libsoup's callback.
//
// The body is read piece by piece, so that a request's limits hold while it
// arrives: its timeout counts from the last progress, not from the start, and
// a body over `maxBodyBytes` or refused on its head is never read whole.
//
// Every failure to get an answer (no connection, refused, I/O time-out, the
// request's own limit, TLS, cancellation) is thrown as TransportError with
// GLib's description. HTTPS needs glib-networking at run time; the
// certificate authorities it trusts are the system's (see system_trust.hpp).
class SoupTransport final : public HttpTransport {
public:
    struct Options {
        std::string userAgent; // sent on every request
        // No progress on the connection for this long ends the request
        // (whole seconds, at least one).
        std::chrono::nanoseconds ioTimeout = std::chrono::seconds(25);
        // The longest any request may go without progress, whatever its own
        // timeout asks.
        std::chrono::nanoseconds idleLimit = std::chrono::seconds(60);
    };

    SoupTransport(GlibEventLoop& loop, Options options);
    ~SoupTransport() override;
    SoupTransport(const SoupTransport&) = delete;
    SoupTransport& operator=(const SoupTransport&) = delete;

    Task<HttpResponse> send(HttpRequest request) override;

private:
    // The trust database and, in a sample build, the sample site's access;
    // once, before the first request.
    void prepareTls();

    GlibEventLoop& loop_;
    Options options_;
    bool tlsReady_ = false;
    glib::Object<SoupSession> session_;
    glib::Connections signals_; // last: disconnected before the session goes
};

} // namespace tolvane
