#include "member_state.hpp"

#include "support/encoding.hpp"
#include "support/files.hpp"
#include "support/json.hpp"

#include <openssl/rand.h>

#include <stdexcept>

namespace tolvane::sample {

std::string randomHexText(std::size_t n) {
    std::string bytes(n, '\0');
    if (n && RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), int(n)) != 1)
        throw std::runtime_error("no random bytes");
    return hexEncode(bytes);
}

MemberState::MemberState(std::optional<std::filesystem::path> file) : file_(std::move(file)) {
    load();
}

void MemberState::load() {
    if (!file_)
        return;
    auto text = files::read(*file_);
    auto stored = text ? json::parseObject(*text) : std::nullopt;
    if (!stored)
        return;
    if (const Json* tokens = json::array(*stored, "tokens"))
        for (const auto& t : *tokens)
            if (auto token = json::asString(t))
                tokens_.insert(*token);
    if (const Json* sessions = json::object(*stored, "sessions"))
        for (const auto& [id, token] : sessions->items())
            if (token.is_string() && tokens_.contains(token.get<std::string>()))
                sessions_[id] = token.get<std::string>();
}

void MemberState::save() const {
    if (!file_)
        return;
    Json stored = {{"tokens", Json::array()}, {"sessions", Json::object()}};
    for (const auto& token : tokens_)
        stored["tokens"].push_back(token);
    for (const auto& [id, token] : sessions_)
        stored["sessions"][id] = token;
    // The file holds live credentials of the demo member: owner only.
    files::writeAtomically(*file_, json::dump(stored), 0600);
}

std::string MemberState::issueToken() {
    auto token = "demo." + randomHexText(24);
    tokens_.insert(token);
    save();
    return token;
}

bool MemberState::tokenValid(const std::string& token) const {
    return tokens_.contains(token);
}

void MemberState::endToken(const std::string& token) {
    tokens_.erase(token);
    std::erase_if(sessions_, [&](const auto& entry) { return entry.second == token; });
    std::erase_if(tickets_, [&](const auto& entry) { return entry.second.token == token; });
    save();
}

std::optional<std::string> MemberState::issueTicket(const std::string& token,
                                                    Clock::time_point now) {
    if (!tokenValid(token))
        return std::nullopt;
    std::erase_if(tickets_,
                  [&](const auto& entry) { return now - entry.second.madeAt > ticketLife; });
    auto ticket = randomHexText(16);
    tickets_[ticket] = Ticket{token, now};
    return ticket;
}

std::optional<std::string> MemberState::redeemTicket(const std::string& ticket,
                                                     Clock::time_point now) {
    auto found = tickets_.find(ticket);
    if (found == tickets_.end())
        return std::nullopt;
    auto entry = found->second;
    tickets_.erase(found);
    if (now - entry.madeAt > ticketLife || !tokenValid(entry.token))
        return std::nullopt;
    auto session = randomHexText(24);
    sessions_[session] = entry.token;
    if (!signedInAt_)
        signedInAt_ = now;
    save();
    return session;
}

bool MemberState::sessionValid(const std::string& session) const {
    return sessions_.contains(session);
}

} // namespace tolvane::sample
