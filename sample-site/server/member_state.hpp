#pragma once
#include <chrono>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace tolvane::sample {

// Who is signed in where: the session tokens handed to the app, the one-time
// tickets made from them and the browser sessions those tickets opened. Tokens
// and sessions are kept in a file of the state folder, so a restarted site
// still knows a member who signed in before.
class MemberState {
public:
    using Clock = std::chrono::system_clock;
    // A ticket opens a session only this long after it was made.
    static constexpr std::chrono::seconds ticketLife{300};
    // Only the newest this many tokens, sessions and tickets are kept (each
    // kind on its own), so that a flood of sign-ins leaves the file small.
    static constexpr std::size_t keep = 100;

    // `file` absent: nothing is kept between runs.
    explicit MemberState(std::optional<std::filesystem::path> file);

    // A new session token for the demo member.
    std::string issueToken();
    bool tokenValid(const std::string& token) const;
    // Ends the token and every browser session opened with it.
    void endToken(const std::string& token);

    // A one-time ticket for a valid token; absent for an ended or unknown one.
    std::optional<std::string> issueTicket(const std::string& token, Clock::time_point now);
    // Uses the ticket up and opens a browser session: the session id, or
    // absent when the ticket is unknown, used or too old.
    std::optional<std::string> redeemTicket(const std::string& ticket, Clock::time_point now);
    bool sessionValid(const std::string& session) const;

    // When the demo member first opened a browser session since the site
    // started (new notifications count from then).
    std::optional<Clock::time_point> signedInAt() const { return signedInAt_; }

private:
    struct Ticket {
        std::string token;
        Clock::time_point madeAt;
    };
    void load();
    void save() const;

    struct Session {
        std::string id, token;
    };
    void endOldest();

    std::optional<std::filesystem::path> file_;
    std::deque<std::string> tokens_; // oldest first
    std::deque<Session> sessions_;   // oldest first
    std::map<std::string, Ticket> tickets_;
    std::optional<Clock::time_point> signedInAt_;
};

// 2·n lower-case hex digits from OpenSSL's generator.
std::string randomHexText(std::size_t n);

} // namespace tolvane::sample
