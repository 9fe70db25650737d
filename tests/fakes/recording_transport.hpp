#pragma once
#include "platform/http_transport.hpp"
#include "support/event_loop.hpp"
#include "support/json.hpp"

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::testing {

// An HTTP transport with scripted answers that records every request and the
// loop time at which it was sent. Answers arrive through the loop (after their
// delay, or at the next turn), so callers really wait as they do on a network.
//
// Choosing the answer for a request: first the queue of its URL (`once`), then
// the standing answer of its URL (`on`), then the queue for any URL (`next`).
// A request with none of these fails with TransportError, and is recorded too.
// The request's body rules (`wantBody`, `maxBodyBytes`) are applied to the answer.
class RecordingTransport final : public HttpTransport {
public:
    struct Reply {
        std::optional<HttpResponse> response; // absent: a transport failure
        std::string failure = "The network connection was lost.";
        double delay = 0;   // virtual seconds between request and answer
        bool never = false; // the request never comes back

        static Reply ok(int status, Bytes body, std::string contentType = "application/json");
        static Reply json(const Json& value, int status = 200);
        static Reply fail(std::string message = "The network connection was lost.");
        static Reply hang();
        Reply after(double secs) const;
    };

    struct Sent {
        HttpRequest request;
        double at; // loop seconds (monotonic) when it was sent
    };

    explicit RecordingTransport(EventLoop& loop) : loop_(loop) {}

    void on(std::string url, Reply reply) { standing_[std::move(url)] = std::move(reply); }
    void once(std::string url, Reply reply) { queued_[std::move(url)].push_back(std::move(reply)); }
    void next(Reply reply) { inOrder_.push_back(std::move(reply)); }

    Task<HttpResponse> send(HttpRequest request) override;

    // The URLs sent, in order.
    std::vector<std::string> urls() const;
    std::size_t count(std::string_view url) const;

    std::vector<Sent> sent;

private:
    std::optional<Reply> take(const std::string& url);

    EventLoop& loop_;
    std::map<std::string, Reply, std::less<>> standing_;
    std::map<std::string, std::deque<Reply>, std::less<>> queued_;
    std::deque<Reply> inOrder_;
};

} // namespace tolvane::testing
