// The forum's HTML pages, inside the forum's page template.
#include "content.hpp"
#include "content_text.hpp"

namespace tolvane::sample {

// Puts a page body into the forum template. `outlet` goes in as HTML, so callers must escape the
// texts inside it; title and account name are escaped here.
std::string Content::frame(const std::string& title, const std::string& outlet, bool signedIn,
                           int arrived) const {
    // Reads like "Name · 3 new", or just the name when nothing is unread. The member needs a
    // "name" in the content, as it is used without a test.
    std::string account =
        signedIn ? escapeHtml(*json::string(member_, "name")) +
                       (unread(arrived) ? " · " + std::to_string(unread(arrived)) + " new" : "")
                 : "Not signed in";
    auto page = replaced(forumTemplate_, "{{title}}", escapeHtml(title));
    page = replaced(page, "{{account}}", account);
    page = replaced(page, "{{site}}", "https://" + hosts_.site);
    // The outlet goes in last, so a post that happens to contain "{{title}}" or "{{site}}" keeps
    // that text.
    return replaced(page, "{{outlet}}", outlet);
}

// Tries the fixed pages first, then topics, and ends in a 404 page, so there is an answer for any
// path. The lambdas build the topic list that the front page and "/latest" share.
Answer Content::forumPage(const std::string& path, bool signedIn, int arrived) const {
    auto topicRow = [&](const Json& topic) {
        // The id needs no escaping because it is made from an integer.
        const auto id = std::to_string(*json::integer(topic, "id"));
        return "<li><a href=\"/t/" + escapeHtml(json::string(topic, "slug").value_or("topic")) +
               "/" + id + "\">" + escapeHtml(json::string(topic, "title").value_or("")) +
               "</a> <span class=\"meta\">" +
               escapeHtml(categoryName(json::integer(topic, "category_id").value_or(0))) + " · " +
               std::to_string(postCount(topic)) + " posts</span></li>";
    };
    auto topicList = [&] {
        std::string rows;
        for (const auto& topic : forum_["topics"])
            rows += topicRow(topic);
        return "<ul class=\"topics\">" + rows + "</ul>";
    };
    auto parts = segments(path);
    // This has to come before the tests of parts[0] further down, which need at least one segment.
    // Both "/" and "//" end up here.
    if (parts.empty())
        return Answer::html(frame("Tolvane sample forum",
                                  "<h1>Welcome to the sample forum</h1><p>Everything here is "
                                  "made up and runs on your own computer.</p>" +
                                      topicList(),
                                  signedIn, arrived));
    if (path == "/latest")
        return Answer::html(frame("Latest", "<h1>Latest</h1>" + topicList(), signedIn, arrived));
    if (path == "/categories") {
        std::string rows;
        for (const auto& category : forum_["categories"])
            rows += "<li><b>" + escapeHtml(json::string(category, "name").value_or("")) +
                    "</b> <span class=\"meta\">" +
                    escapeHtml(json::string(category, "description").value_or("")) + "</span></li>";
        return Answer::html(
            frame("Categories", "<h1>Categories</h1><ul>" + rows + "</ul>", signedIn, arrived));
    }
    // Compares only the first segment, so "/chat/general" shows the same page as "/chat".
    if (parts[0] == "chat") {
        std::string rows;
        for (const auto& line : forum_["chat"])
            rows += "<li><b>" + escapeHtml(json::string(line, "who").value_or("")) + "</b> " +
                    escapeHtml(json::string(line, "text").value_or("")) + "</li>";
        // The rows are built in either case, but only a member gets to see them.
        std::string body = signedIn
                               ? "<h1>Chat · Batch 2025</h1><ul class=\"chat\">" + rows + "</ul>"
                               : "<h1>Chat</h1><p>Sign in to chat.</p>";
        return Answer::html(frame("Chat", body, signedIn, arrived));
    }
    if (path == "/upcoming-events") {
        std::string rows;
        for (const auto& event : forum_["events"])
            rows += "<li><b>" + escapeHtml(json::string(event, "when").value_or("")) + "</b> " +
                    escapeHtml(json::string(event, "title").value_or("")) + "</li>";
        return Answer::html(frame(
            "Upcoming events", "<h1>Upcoming events</h1><ul>" + rows + "</ul>", signedIn, arrived));
    }
    if (path == "/my/notifications") {
        std::string rows;
        // For a guest the list is never asked for, and the body below shows the hint to sign in.
        if (signedIn)
            for (const auto& entry : notifications(arrived)) {
                // An entry without a topic gets a span in place of the link, so the opening and
                // the closing tag must depend on the same test. The link has no slug; the topic
                // route below accepts that.
                const auto topic = json::integer(entry, "topic_id");
                const Json* data = json::object(entry, "data");
                rows +=
                    std::string("<li") +
                    (json::boolean(entry, "read") == false ? " class=\"unread\"" : "") + "><b>" +
                    escapeHtml(data ? json::string(*data, "display_username").value_or("") : "") +
                    "</b> " +
                    (topic ? "<a href=\"/t/" + std::to_string(*topic) + "\">" : "<span>") +
                    json::string(entry, "fancy_title").value_or("") + (topic ? "</a>" : "</span>") +
                    "</li>";
            }
        std::string body = signedIn ? "<h1>Notifications</h1><ul>" + rows + "</ul>"
                                    : "<h1>Notifications</h1><p>Sign in to see them.</p>";
        return Answer::html(frame("Notifications", body, signedIn, arrived));
    }
    // Only the path is looked at, so submitting the form shows the same empty form again.
    if (path == "/search")
        return Answer::html(frame("Search",
                                  "<h1>Search</h1><form action=\"/search\"><input name=\"q\" "
                                  "placeholder=\"Search the forum\"></form>",
                                  signedIn, arrived));
    // /t/ID, /t/slug/ID and either followed by a post number.
    if (parts[0] == "t" && parts.size() >= 2) {
        // The first segment after "t" is tried as the id, and the next one only if that is no
        // number. "/t/12", "/t/12/5" and "/t/some-slug/12/5" all open topic 12; the post number is
        // not used. A slug made of digits alone would be taken for an id.
        auto id = number(parts[1]);
        if (!id && parts.size() >= 3)
            id = number(parts[2]);
        // An unknown id skips this block and reaches the 404 page at the end.
        if (const Json* topic = id ? findTopic(*id) : nullptr) {
            std::string posts;
            // The page shows all posts at once, unlike the JSON answer with its first 20.
            for (std::size_t n = 1; n <= postCount(*topic); ++n) {
                auto p = post(*topic, n);
                // The name is escaped, but "cooked" is inserted as markup, which is the form
                // post() gives its made-up replies. Written posts must hold finished HTML there
                // too.
                posts += "<article class=\"post\"><div class=\"who\">" +
                         escapeHtml(json::string(p, "name").value_or("")) + "</div>" +
                         json::string(p, "cooked").value_or("") + "</article>";
            }
            const auto title = json::string(*topic, "title").value_or("");
            return Answer::html(frame(
                title,
                "<h1>" + escapeHtml(title) + "</h1><p class=\"meta\">" +
                    escapeHtml(categoryName(json::integer(*topic, "category_id").value_or(0))) +
                    "</p>" + posts,
                signedIn, arrived));
        }
    }
    // Keeps the forum's frame and account line, so a member still looks signed in on a missing
    // page.
    return Answer::html(frame("Not found",
                              "<h1>Oops! That page doesn’t exist.</h1><p><a href=\"/\">Back to "
                              "the forum</a></p>",
                              signedIn, arrived),
                        404);
}

} // namespace tolvane::sample
