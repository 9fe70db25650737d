#include "forum/forum.hpp"

namespace tolvane {

Task<HttpResponse> Forum::fetch(std::string, std::string, std::optional<std::string>) {
    throw TransportError("not yet");
    co_return HttpResponse{};
}
Task<HttpResponse> Forum::get(std::string) {
    throw TransportError("not yet");
    co_return HttpResponse{};
}
Task<Json> Forum::json(std::string) {
    throw TransportError("not yet");
    co_return Json{};
}
Task<std::optional<Forum::User>> Forum::currentUser() {
    co_return std::nullopt;
}
Task<Forum::LoginAnswer> Forum::loginApp(Json) {
    throw TransportError("not yet");
    co_return LoginAnswer{};
}
Task<std::string> Forum::ticketURL(std::string, std::string) {
    throw TransportError("not yet");
    co_return std::string{};
}
Task<void> Forum::endSession(std::string) {
    co_return;
}
Task<std::string> Forum::cookieHeader(std::string) {
    co_return std::string{};
}
bool Forum::cookieMatches(std::string_view, std::string_view) {
    return false;
}
std::string Forum::ticketAddress(std::string_view, std::string_view) {
    return {};
}

} // namespace tolvane
