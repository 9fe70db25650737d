/*
 * Plays an HTTP server from scripted replies. A request is recorded first, then `take` picks its
 * reply, and the coroutine waits on the loop for the reply's delay before it throws or returns.
 * Queued replies are used up as they are taken, so the order of requests decides which reply each
 * one gets.
 */
#include "fakes/recording_transport.hpp"

#include <algorithm>
#include <coroutine>

namespace tolvane::testing {

RecordingTransport::Reply RecordingTransport::Reply::ok(int status, Bytes body,
                                                        std::string contentType) {
    Reply r;
    r.response = HttpResponse{status, std::move(body), std::move(contentType)};
    return r;
}

RecordingTransport::Reply RecordingTransport::Reply::json(const Json& value, int status) {
    return ok(status, value.dump());
}

RecordingTransport::Reply RecordingTransport::Reply::fail(std::string message) {
    Reply r;
    r.failure = std::move(message);
    return r;
}

RecordingTransport::Reply RecordingTransport::Reply::hang() {
    Reply r;
    r.never = true;
    return r;
}

// Works on a copy and replaces the delay rather than adding to it: `after(2).after(3)` waits 3
// seconds.
RecordingTransport::Reply RecordingTransport::Reply::after(double secs) const {
    Reply r = *this;
    r.delay = secs;
    return r;
}

std::optional<RecordingTransport::Reply> RecordingTransport::take(const std::string& url) {
    // A drained queue stays in the map, hence the empty check. With A standing and B queued once
    // for a URL, the first request gets B and later ones A.
    if (auto q = queued_.find(url); q != queued_.end() && !q->second.empty()) {
        Reply r = std::move(q->second.front());
        q->second.pop_front();
        return r;
    }
    if (auto s = standing_.find(url); s != standing_.end())
        return s->second;
    if (!inOrder_.empty()) {
        Reply r = std::move(inOrder_.front());
        inOrder_.pop_front();
        return r;
    }
    return std::nullopt;
}

Task<HttpResponse> RecordingTransport::send(HttpRequest request) {
    auto at = std::chrono::duration<double>(loop_.monotonic()).count();
    // Recorded before a reply is chosen, so requests that hang or fail are listed too, with the
    // time before any delay.
    sent.push_back(Sent{request, at});
    auto reply = take(request.url);
    if (reply && reply->never)
        co_await std::suspend_always{}; // destroyed with the loop, never resumed
    co_await sleepFor(loop_, seconds(reply ? reply->delay : 0));
    if (!reply)
        throw TransportError("No answer scripted for " + request.url);
    if (!reply->response)
        throw TransportError(reply->failure);
    // The body rules of the request, as a real transport keeps them.
    HttpResponse response = *reply->response;
    if (request.wantBody) {
        // The callback judges a head with an empty body; refusing it returns that head and skips
        // the length check.
        HttpResponse head{response.status, {}, response.contentType};
        if (!request.wantBody(head)) {
            head.bodyRead = HttpResponse::BodyRead::unwanted;
            co_return head;
        }
    }
    // The limit itself is allowed: with a limit of 10, a body of 10 bytes passes and one of 11 is
    // emptied, while status and content type remain.
    if (request.maxBodyBytes && response.body.size() > *request.maxBodyBytes) {
        response.body.clear();
        response.bodyRead = HttpResponse::BodyRead::tooLong;
    }
    co_return response;
}

std::vector<std::string> RecordingTransport::urls() const {
    std::vector<std::string> out;
    for (const auto& s : sent)
        out.push_back(s.request.url);
    return out;
}

std::size_t RecordingTransport::count(std::string_view url) const {
    return std::size_t(std::count_if(sent.begin(), sent.end(),
                                     [url](const Sent& s) { return s.request.url == url; }));
}

} // namespace tolvane::testing
