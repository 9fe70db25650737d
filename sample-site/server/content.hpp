#pragma once
#include "support/json.hpp"

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tolvane::sample {

// One answer of the site, before it goes on the wire.
struct Answer {
    int status = 200;
    std::string type = "application/json";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;

    static Answer json(const Json& value, int status = 200);
    static Answer html(std::string body, int status = 200);
    static Answer redirect(const std::string& location);
    static Answer error(int status, const std::string& message);
};

// What the site shows, read from the content folder at start: forum topics,
// categories and notifications, the courses with their items and media, and
// the page templates. Every answer is built from these; nothing here knows
// about connections or cookies.
class Content {
public:
    struct Hosts {
        std::string site, forum, learn;
    };
    // Throws std::runtime_error when a content file is missing or not valid.
    Content(std::filesystem::path folder, Hosts hosts);

    const Hosts& hosts() const { return hosts_; }
    const Json& member() const { return member_; }

    // Forum JSON and pages. `arrived`: how many notifications came in since
    // the member signed in (they are unread and newest first).
    std::optional<Answer> forumJson(const std::string& path, const std::string& query,
                                    bool signedIn, int arrived) const;
    Answer forumPage(const std::string& path, bool signedIn, int arrived) const;
    int unread(int arrived) const;

    // The learning host, for a signed-in member.
    Answer learn(const std::string& path) const;
    // Whether a learning path is an item of a course (lesson or practice set).
    static bool isCourseItem(const std::string& path);

    // The site host's pages.
    Answer accountPage(bool signedIn) const;
    Answer appConnectPage(const std::string& publicKey, const std::string& state,
                          const std::string& action) const;
    Answer plainPage(const std::string& title, const std::string& text, int status = 200) const;

    // A static file of the site (script, style sheet) by name.
    std::optional<Answer> asset(const std::string& name) const;

private:
    Json topicJson(const Json& topic) const;
    Json post(const Json& topic, std::size_t number) const;
    std::size_t postCount(const Json& topic) const;
    const Json* findTopic(std::int64_t id) const;
    Json notifications(int arrived) const;
    std::string frame(const std::string& title, const std::string& outlet, bool signedIn,
                      int arrived) const;
    std::string categoryName(std::int64_t id) const;

    std::filesystem::path folder_;
    Hosts hosts_;
    Json forum_;         // categories, topics
    Json notifications_; // base list and the ones that arrive
    Json learn_;         // courses and their outlines
    Json member_;
    std::string forumTemplate_;
    std::string siteTemplate_;
};

std::string escapeHtml(std::string_view text);

} // namespace tolvane::sample
