/*
 * Keeps a chain of credentials: issueToken() makes a token, issueTicket() trades a valid token for
 * a ticket, and redeemTicket() burns the ticket for a session that remembers the token. Sessions
 * and tickets hang on their token, so endToken() removes them along with it. endOldest() holds the
 * limits after each addition, and issueToken(), redeemTicket() and endToken() rewrite the whole
 * file. Tickets and the first sign-in time live in memory only.
 */
#include "member_state.hpp"

#include "support/encoding.hpp"
#include "support/files.hpp"
#include "support/json.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <stdexcept>

namespace tolvane::sample {

std::string randomHexText(std::size_t n) {
    std::string bytes(n, '\0');
    // A count of 0 skips the generator and gives an empty text. A failed draw throws, so that no
    // caller goes on with the zero bytes.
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
    // Tokens are read first because a session below is only taken when its token is already in
    // tokens_. Repeats and values that are not strings are skipped.
    if (const Json* tokens = json::array(*stored, "tokens"))
        for (const auto& t : *tokens)
            if (auto token = json::asString(t); token && !tokenValid(*token))
                tokens_.push_back(*token);
    auto addSession = [&](const Json& id, const Json& token) {
        if (id.is_string() && token.is_string() && tokenValid(token.get<std::string>()) &&
            !sessionValid(id.get<std::string>()))
            sessions_.push_back({id.get<std::string>(), token.get<std::string>()});
    };
    // [[id, token], ...] oldest first; an object of id: token before.
    if (const Json* sessions = json::array(*stored, "sessions")) {
        for (const auto& pair : *sessions)
            if (pair.is_array() && pair.size() == 2)
                addSession(pair[0], pair[1]);
    } else if (const Json* sessions = json::object(*stored, "sessions")) {
        for (const auto& [id, token] : sessions->items())
            addSession(id, token);
    }
    // Has to come last: with more than `keep` tokens it calls endToken(), which saves, and a save
    // before the sessions are read would write the file without them.
    endOldest();
}

void MemberState::save() const {
    if (!file_)
        return;
    Json stored = {{"tokens", Json::array()}, {"sessions", Json::array()}};
    for (const auto& token : tokens_)
        stored["tokens"].push_back(token);
    for (const auto& session : sessions_)
        stored["sessions"].push_back({session.id, session.token});
    // The file holds live credentials of the demo member: owner only.
    files::writeAtomically(*file_, json::dump(stored), 0600);
}

void MemberState::endOldest() {
    // Tokens go first, since ending one also removes its sessions and tickets and may already
    // bring those under the limit.
    while (tokens_.size() > keep)
        endToken(std::string(tokens_.front())); // a copy: the front goes
    while (sessions_.size() > keep)
        sessions_.pop_front();
    // The map is ordered by ticket text, not by age, so the oldest is found by madeAt.
    while (tickets_.size() > keep)
        tickets_.erase(
            std::min_element(tickets_.begin(), tickets_.end(), [](const auto& a, const auto& b) {
                return a.second.madeAt < b.second.madeAt;
            }));
}

std::string MemberState::issueToken() {
    auto token = "demo." + randomHexText(24);
    tokens_.push_back(token);
    endOldest();
    save();
    return token;
}

bool MemberState::tokenValid(const std::string& token) const {
    return std::find(tokens_.begin(), tokens_.end(), token) != tokens_.end();
}

void MemberState::endToken(const std::string& token) {
    std::erase(tokens_, token);
    std::erase_if(sessions_, [&](const Session& session) { return session.token == token; });
    std::erase_if(tickets_, [&](const auto& entry) { return entry.second.token == token; });
    save();
}

std::optional<std::string> MemberState::issueTicket(const std::string& token,
                                                    Clock::time_point now) {
    if (!tokenValid(token))
        return std::nullopt;
    // Expired tickets are swept out first so that they take no places under the limit. Nothing is
    // saved here, as the file holds no tickets.
    std::erase_if(tickets_,
                  [&](const auto& entry) { return now - entry.second.madeAt > ticketLife; });
    auto ticket = randomHexText(16);
    tickets_[ticket] = Ticket{token, now};
    endOldest();
    return ticket;
}

std::optional<std::string> MemberState::redeemTicket(const std::string& ticket,
                                                     Clock::time_point now) {
    auto found = tickets_.find(ticket);
    if (found == tickets_.end())
        return std::nullopt;
    // Copied because the erase destroys the map entry. Erasing before the checks uses the ticket
    // up even when it is too old or its token has ended.
    auto entry = found->second;
    tickets_.erase(found);
    if (now - entry.madeAt > ticketLife || !tokenValid(entry.token))
        return std::nullopt;
    auto session = randomHexText(24);
    sessions_.push_back({session, entry.token});
    endOldest();
    if (!signedInAt_)
        signedInAt_ = now;
    save();
    return session;
}

bool MemberState::sessionValid(const std::string& session) const {
    return std::any_of(sessions_.begin(), sessions_.end(),
                       [&](const Session& s) { return s.id == session; });
}

} // namespace tolvane::sample
