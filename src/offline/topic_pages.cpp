#include "core/config.hpp"
#include "offline/markup.hpp"
#include "offline/offline_pages.hpp"
#include "support/text.hpp"

namespace tolvane {

namespace {

struct Post {
    std::int64_t number = 0;
    std::string who;
    std::optional<std::string> createdAt;
    std::string cooked;
};

// The saved topic's posts, in stored order; none unless "posts" is an array
// of objects only.
std::vector<Post> postsOf(const Json& topic) {
    std::vector<Post> posts;
    const Json* stream = json::object(topic, "post_stream");
    const Json* list = stream ? json::array(*stream, "posts") : nullptr;
    if (!list)
        return posts;
    for (const auto& p : *list) {
        if (!p.is_object())
            return {};
        Post post;
        // The post's number in the topic names its anchor ("#post_3"), as on
        // the forum; a post without one is numbered by its place.
        post.number = json::integer(p, "post_number").value_or(std::int64_t(posts.size()) + 1);
        auto name = json::string(p, "name");
        auto username = json::string(p, "username");
        post.who = (name && !name->empty()) ? *name : username ? *username : "Member";
        post.createdAt = json::string(p, "created_at");
        post.cooked = json::string(p, "cooked").value_or("");
        posts.push_back(std::move(post));
    }
    return posts;
}

// How many posts the topic has on the forum: the ids of its saved stream,
// when that is a list of ids.
std::size_t streamLength(const Json& topic) {
    const Json* stream = json::object(topic, "post_stream");
    const Json* ids = stream ? json::array(*stream, "stream") : nullptr;
    if (!ids)
        return 0;
    for (const auto& id : *ids) {
        if (!json::asInteger(id))
            return 0;
    }
    return ids->size();
}

// Relative links and pictures of a post point at the forum; protocol-relative
// ones get https.
std::string withForumAddresses(const std::string& cooked) {
    const std::string& forum = Config::forum();
    std::string out = markup::replaceAll(cooked, "href=\"//", "href=\"https://");
    out = markup::replaceAll(out, "href=\"/", "href=\"" + forum + "/");
    out = markup::replaceAll(out, "src=\"//", "src=\"https://");
    return markup::replaceAll(out, "src=\"/", "src=\"" + forum + "/");
}

} // namespace

std::string OfflinePages::homePage() {
    auto entries = store_.entries();
    std::string body =
        "<h1>Saved topics</h1>" + searchForm("") +
        "<p class=\"note\">Kept on this computer for reading with no connection. "
        "The latest topics and the topics you open are saved automatically. Replies and new posts "
        "need a connection.</p>";
    if (entries.empty())
        body +=
            "<p class=\"empty\">Nothing is saved yet. Topics are saved while you are online.</p>";
    for (const auto& entry : entries) {
        std::string line;
        if (entry.group)
            line = *entry.group + " · ";
        line += markup::counted(entry.posts, "post", "posts");
        line += " · saved " + savedAgo(entry.savedAt);
        // The stored title goes in as it is: forum titles carry entities such
        // as "&amp;", and the page's policy allows no script.
        body += "<a class=\"row\" href=\"" + link("topic/" + std::to_string(entry.id)) + "\"><b>" +
                entry.title + "</b><span>" + escaped(line) + "</span></a>";
    }
    return page("Saved topics", body, false);
}

std::string OfflinePages::topicPage(std::int64_t id) {
    std::string back = "<a class=\"back\" href=\"" + link("home") + "\">‹ Saved topics</a>";
    auto topic = store_.topic(id);
    auto entry = store_.entry(id);
    if (!topic || !entry) {
        return page(
            "Not saved",
            back +
                "<h1>This topic is not saved on this computer</h1><p class=\"note\">Open it once "
                "while online and it is kept for later.</p>",
            false);
    }
    auto posts = postsOf(*topic);
    // Forum titles are HTML with entities ("&rsquo;"): decoded here, so that
    // escaping shows the characters rather than the entities' text.
    const std::string title = plainText(entry->title);
    const std::string onForum = "<a href=\"" + escaped(Config::forum()) + "/t/" +
                                std::to_string(id) + "\">Open on the forum</a>";
    std::string body = back + "<h1>" + escaped(title) + "</h1><p class=\"note\">Saved copy";
    if (entry->group)
        body += " · " + escaped(*entry->group);
    body += " · " + onForum + "</p>";
    for (const auto& post : posts) {
        std::string when;
        if (post.createdAt) {
            if (auto date = dates_.parseInternetDateTime(*post.createdAt))
                when = dates_.dateAndTime(*date);
        }
        std::string cooked = withForumAddresses(post.cooked);
        body += "<div class=\"post\" id=\"post_" + std::to_string(post.number) +
                "\"><span class=\"who\">";
        body += escaped(post.who);
        body += "</span><span class=\"when\">";
        body += escaped(when);
        body += "</span><div class=\"cooked\">";
        body += cooked;
        body += "</div></div>";
    }
    // The saver keeps the first posts of a long topic only; say so.
    if (const auto total = streamLength(*topic); total > posts.size()) {
        body += "<p class=\"note\">This saved copy holds the first " +
                std::to_string(posts.size()) + " of " + std::to_string(total) + " posts. " +
                onForum + "</p>";
    }
    return page(title, body, false);
}

} // namespace tolvane
