// The forum's JSON answers: member, categories, topics, posts, notifications.
#include "content.hpp"
#include "content_text.hpp"

namespace tolvane::sample {

namespace {

// substr stops at the end of the text, so a text shorter than the prefix compares unequal and does
// not throw.
bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

} // namespace

// Returns a pointer into forum_, or null for an unknown id; callers must test it before use.
const Json* Content::findTopic(std::int64_t id) const {
    for (const auto& topic : forum_["topics"])
        if (json::integer(topic, "id") == id)
            return &topic;
    return nullptr;
}

std::size_t Content::postCount(const Json& topic) const {
    // "filler" says how many made-up replies follow the written posts. With 2 written posts and a
    // filler of 30 the topic has 32, and post() is asked for 1 to 32.
    return topic["posts"].size() + std::size_t(json::integer(topic, "filler").value_or(0));
}

std::string Content::categoryName(std::int64_t id) const {
    for (const auto& category : forum_["categories"])
        if (json::integer(category, "id") == id)
            return json::string(category, "name").value_or("");
    return "";
}

// Post `number` (from 1) of a topic: written ones first, then made-up replies
// that make the topic long.
Json Content::post(const Json& topic, std::size_t number) const {
    // Each topic in the content needs an integer id, as it is used without a test here and in
    // topicJson().
    const auto id = *json::integer(topic, "id");
    const auto& written = topic["posts"];
    Json post;
    // Numbers begin at 1; a 0 would wrap around in the index below.
    if (number <= written.size()) {
        post = written[number - 1];
    } else {
        static const std::vector<std::pair<std::string, std::string>> voices = {
            {"ines", "Ines Arvid"}, {"tomas", "Tomas Lind"}, {"mira", "Mira Okafor"}};
        // The voice and the week depend only on the number, so a reply reads the same in each
        // answer. Reply 4 takes voice 4 % 3 = 1 and week 4 % 6 + 1 = 5.
        const auto& [username, name] = voices[number % voices.size()];
        post = {{"username", username},
                {"name", name},
                {"cooked", "<p>Reply " + std::to_string(number) +
                               ": thanks, this helped with the practice set of week " +
                               std::to_string(number % 6 + 1) + ".</p>"}};
    }
    // The id holds topic and number together: post 7 of topic 12 is 12007. forumJson() splits it
    // again with / and %, which works for numbers up to 999.
    post["id"] = id * 1000 + std::int64_t(number);
    post["post_number"] = number;
    post["topic_id"] = id;
    // Days run from 1 to 28 and minutes from 10 to 59, so only the day needs a leading zero. Post
    // 5 gets day 06 and minute 15.
    if (!post.contains("created_at"))
        post["created_at"] = "2025-05-" + std::string(number % 28 + 1 < 10 ? "0" : "") +
                             std::to_string(number % 28 + 1) +
                             "T09:" + std::to_string(10 + number % 50) + ":00.000Z";
    return post;
}

// The forum's first answer for a topic carries the first 20 posts and the ids
// of all of them; the rest come from /t/ID/posts.json.
Json Content::topicJson(const Json& topic) const {
    const auto id = *json::integer(topic, "id");
    Json posts = Json::array(), stream = Json::array();
    for (std::size_t n = 1; n <= postCount(topic); ++n) {
        stream.push_back(id * 1000 + std::int64_t(n));
        // A topic of 32 posts sends 32 ids in the stream but only 20 posts.
        if (n <= 20)
            posts.push_back(post(topic, n));
    }
    const auto title = json::string(topic, "title").value_or("");
    return {{"id", id},
            {"title", title},
            {"fancy_title", escapeHtml(title)},
            {"slug", json::string(topic, "slug").value_or("topic")},
            {"category_id", json::integer(topic, "category_id").value_or(0)},
            {"posts_count", postCount(topic)},
            {"created_at", json::string(topic, "created_at").value_or("2025-05-01T08:00:00.000Z")},
            {"post_stream", {{"posts", posts}, {"stream", stream}}}};
}

Json Content::notifications(int arrived) const {
    Json list = Json::array();
    const auto& arriving = notifications_["arriving"];
    // Counts down so that the newest comes first, and reuses the arriving entries in turn. With
    // arrived = 3 and two entries, the ids 1003, 1002 and 1001 take entries 0, 1 and 0.
    for (int k = arrived; k >= 1 && !arriving.empty(); --k) {
        Json entry = arriving[std::size_t(k - 1) % arriving.size()];
        entry["id"] = 1000 + k;
        entry["read"] = false;
        list.push_back(entry);
    }
    for (const auto& entry : notifications_["seen"])
        list.push_back(entry);
    return list;
}

// All arrived notifications count as unread, matching the false "read" that notifications() gives
// them; the seen ones count by their own flag.
int Content::unread(int arrived) const {
    int count = arrived;
    for (const auto& entry : notifications_["seen"])
        if (json::boolean(entry, "read") == false)
            ++count;
    return count;
}

// An empty result means that the path is no JSON address, and forumHost() goes on to its other
// routes. An error answer, by contrast, ends the search.
std::optional<Answer> Content::forumJson(const std::string& path, const std::string& query,
                                         bool signedIn, int arrived) const {
    if (path == "/session/current.json") {
        if (!signedIn)
            return Answer::error(404, "You are not signed in.");
        // Works on a copy, since the counts change with `arrived` while member_ stays as loaded.
        Json user = member_;
        user["unread_notifications"] = unread(arrived);
        user["unread_high_priority_notifications"] = 0;
        user["all_unread_notifications_count"] = unread(arrived);
        return Answer::json({{"current_user", user}});
    }
    if (path == "/site.json")
        return Answer::json({{"categories", forum_["categories"]}});
    if (path == "/latest.json") {
        Json topics = Json::array();
        for (const auto& topic : forum_["topics"]) {
            Json entry = topicJson(topic);
            // The list shows topics without their posts, so the part that topicJson() built for
            // the topic's own answer is dropped.
            entry.erase("post_stream");
            topics.push_back(entry);
        }
        return Answer::json({{"topic_list", {{"topics", topics}}}});
    }
    if (path == "/notifications.json") {
        if (!signedIn)
            return Answer::error(403, "You are not permitted to view the requested resource.");
        return Answer::json({{"notifications", notifications(arrived)}});
    }
    auto parts = segments(path);
    if (parts.size() == 2 && parts[0] == "t" && parts[1].ends_with(".json")) {
        // Cuts the 5 characters of ".json": "12.json" gives 12. A name that is no number, or an
        // unknown id, gets the 404 below and does not fall through to the HTML pages.
        auto id = number(parts[1].substr(0, parts[1].size() - 5));
        const Json* topic = id ? findTopic(*id) : nullptr;
        if (!topic)
            return Answer::error(404, "The requested URL or resource could not be found.");
        return Answer::json(topicJson(*topic));
    }
    if (parts.size() == 3 && parts[0] == "t" && parts[2] == "posts.json") {
        auto id = number(parts[1]);
        const Json* topic = id ? findTopic(*id) : nullptr;
        if (!topic)
            return Answer::error(404, "The requested URL or resource could not be found.");
        // post_ids[]=N, with the brackets as they stand or percent-encoded.
        Json posts = Json::array();
        std::size_t start = 0;
        while (start < query.size()) {
            auto end = query.find('&', start);
            if (end == std::string::npos)
                end = query.size();
            std::string item =
                replaced(replaced(query.substr(start, end - start), "%5B", "["), "%5D", "]");
            if (startsWith(item, "post_ids[]=")) {
                // 11 is the length of "post_ids[]=".
                auto postId = number(item.substr(11));
                // For topic 12 the id 12007 passes, as 12007 / 1000 = 12, and asks for post 7. Ids
                // of other topics or past the last post are left out without an error; the rest
                // keep the order of the query, repeats included.
                if (postId && *postId / 1000 == *id) {
                    auto n = std::size_t(*postId % 1000);
                    if (n >= 1 && n <= postCount(*topic))
                        posts.push_back(post(*topic, n));
                }
            }
            start = end + 1;
        }
        return Answer::json({{"post_stream", {{"posts", posts}}}});
    }
    return std::nullopt;
}

} // namespace tolvane::sample
