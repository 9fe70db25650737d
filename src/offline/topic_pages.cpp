#include "core/config.hpp"
#include "offline/markup.hpp"
#include "offline/offline_pages.hpp"
#include "support/text.hpp"

namespace tolvane {

namespace {

// A post as it stands in the saved topic, which outlives it: the texts point
// into the parsed JSON rather than copy a topic's megabyte of HTML.
struct Post {
    std::int64_t number = 0;
    std::string_view who;
    const std::string* createdAt = nullptr;
    std::string_view cooked;
};

const std::string* textOf(const Json& object, std::string_view key) {
    const Json* value = json::member(object, key);
    return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// The saved topic's posts, in stored order; none unless "posts" is an array
// of objects only.
std::vector<Post> postsOf(const Json& topic) {
    std::vector<Post> posts;
    const Json* stream = json::object(topic, "post_stream");
    const Json* list = stream ? json::array(*stream, "posts") : nullptr;
    if (!list)
        return posts;
    posts.reserve(list->size());
    for (const auto& p : *list) {
        if (!p.is_object())
            return {};
        Post post;
        // The post's number in the topic names its anchor ("#post_3"), as on
        // the forum; a post without one is numbered by its place.
        post.number = json::integer(p, "post_number").value_or(std::int64_t(posts.size()) + 1);
        const std::string* name = textOf(p, "name");
        const std::string* username = textOf(p, "username");
        post.who = (name && !name->empty()) ? std::string_view(*name)
                   : username               ? std::string_view(*username)
                                            : std::string_view("Member");
        post.createdAt = textOf(p, "created_at");
        if (const std::string* cooked = textOf(p, "cooked"))
            post.cooked = *cooked;
        posts.push_back(post);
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
// ones get https. Every `href="/` and `src="/` counts, also where the name
// ends a longer one ("data-src"), in one pass that appends to `out`.
void appendWithForumAddresses(std::string& out, std::string_view cooked) {
    const std::string& forum = Config::forum();
    constexpr std::string_view mark = "=\"/";
    std::size_t from = 0;
    for (auto at = cooked.find(mark); at != std::string_view::npos;
         at = cooked.find(mark, at + mark.size())) {
        const std::string_view name = cooked.substr(0, at);
        if (!name.ends_with("href") && !name.ends_with("src"))
            continue;
        const std::size_t slash = at + 2;
        out.append(cooked.substr(from, slash - from));
        if (cooked.substr(slash, 2) == "//") {
            out += "https://";
            from = slash + 2;
        } else {
            out += forum;
            out += '/';
            from = slash + 1;
        }
    }
    out.append(cooked.substr(from));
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
    // The page is written straight into one buffer of about its final size;
    // a post's addresses grow it by some tens of bytes each.
    std::size_t size = 512 + back.size() + 2 * title.size() + 2 * onForum.size();
    for (const auto& post : posts)
        size += 160 + 2 * post.who.size() + post.cooked.size() + post.cooked.size() / 2;
    std::string out = pageStart(title, false, size);
    out += back;
    out += "<h1>";
    appendEscaped(out, title);
    out += "</h1><p class=\"note\">Saved copy";
    if (entry->group) {
        out += " · ";
        appendEscaped(out, *entry->group);
    }
    out += " · ";
    out += onForum;
    out += "</p>";
    for (const auto& post : posts) {
        std::string when;
        if (post.createdAt) {
            if (auto date = dates_.parseInternetDateTime(*post.createdAt))
                when = dates_.dateAndTime(*date);
        }
        out += "<div class=\"post\" id=\"post_";
        out += std::to_string(post.number);
        out += "\"><span class=\"who\">";
        appendEscaped(out, post.who);
        out += "</span><span class=\"when\">";
        appendEscaped(out, when);
        out += "</span><div class=\"cooked\">";
        appendWithForumAddresses(out, post.cooked);
        out += "</div></div>";
    }
    // The saver keeps the first posts of a long topic only; say so.
    if (const auto total = streamLength(*topic); total > posts.size()) {
        out += "<p class=\"note\">This saved copy holds the first " + std::to_string(posts.size()) +
               " of " + std::to_string(total) + " posts. " + onForum + "</p>";
    }
    out += pageEnd;
    return out;
}

} // namespace tolvane
