#include "content.hpp"

#include "support/files.hpp"

#include <algorithm>
#include <stdexcept>

namespace tolvane::sample {

namespace {

Json readJson(const std::filesystem::path& path) {
    auto text = files::read(path);
    auto value = text ? json::parse(*text) : std::nullopt;
    if (!value)
        throw std::runtime_error("cannot read " + path.string());
    return *value;
}

std::string readText(const std::filesystem::path& path) {
    auto text = files::read(path);
    if (!text)
        throw std::runtime_error("cannot read " + path.string());
    return *text;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

std::optional<std::int64_t> number(std::string_view text) {
    if (text.empty() || text.size() > 12 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return std::stoll(std::string(text));
}

// Splits "/a/b/c" into {"a", "b", "c"}.
std::vector<std::string> segments(const std::string& path) {
    std::vector<std::string> out;
    std::size_t start = 1;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        if (end > start)
            out.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

std::string mediaType(const std::string& name) {
    static const std::map<std::string, std::string> types = {
        {".png", "image/png"}, {".jpg", "image/jpeg"},    {".svg", "image/svg+xml"},
        {".wav", "audio/wav"}, {".ogg", "audio/ogg"},     {".mp3", "audio/mpeg"},
        {".css", "text/css"},  {".js", "text/javascript"}};
    auto found = types.find(std::filesystem::path(name).extension().string());
    return found == types.end() ? "application/octet-stream" : found->second;
}

bool safeName(const std::string& name) {
    return !name.empty() && name.size() < 100 && name.front() != '.' &&
           std::all_of(name.begin(), name.end(), [](char c) {
               return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' ||
                      c == '.';
           });
}

} // namespace

std::string escapeHtml(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

Answer Answer::json(const Json& value, int status) {
    return Answer{status, "application/json; charset=utf-8", json::dump(value), {}};
}

Answer Answer::html(std::string body, int status) {
    return Answer{status, "text/html; charset=utf-8", std::move(body), {}};
}

Answer Answer::redirect(const std::string& location) {
    Answer answer{302,
                  "text/html; charset=utf-8",
                  "<!doctype html><p><a href=\"" + escapeHtml(location) + "\">Continue</a></p>",
                  {}};
    answer.headers.emplace_back("Location", location);
    return answer;
}

Answer Answer::error(int status, const std::string& message) {
    return json({{"errors", {message}}, {"error", message}}, status);
}

Content::Content(std::filesystem::path folder, Hosts hosts)
    : folder_(std::move(folder)), hosts_(std::move(hosts)) {
    forum_ = readJson(folder_ / "forum.json");
    notifications_ = readJson(folder_ / "notifications.json");
    learn_ = readJson(folder_ / "learn.json");
    member_ = readJson(folder_ / "member.json");
    forumTemplate_ = readText(folder_ / "templates" / "forum.html");
    siteTemplate_ = readText(folder_ / "templates" / "site.html");
}

// ---- forum ------------------------------------------------------------------

const Json* Content::findTopic(std::int64_t id) const {
    for (const auto& topic : forum_["topics"])
        if (json::integer(topic, "id") == id)
            return &topic;
    return nullptr;
}

std::size_t Content::postCount(const Json& topic) const {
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
    const auto id = *json::integer(topic, "id");
    const auto& written = topic["posts"];
    Json post;
    if (number <= written.size()) {
        post = written[number - 1];
    } else {
        static const std::vector<std::pair<std::string, std::string>> voices = {
            {"ines", "Ines Arvid"}, {"tomas", "Tomas Lind"}, {"mira", "Mira Okafor"}};
        const auto& [username, name] = voices[number % voices.size()];
        post = {{"username", username},
                {"name", name},
                {"cooked", "<p>Reply " + std::to_string(number) +
                               ": thanks, this helped with the practice set of week " +
                               std::to_string(number % 6 + 1) + ".</p>"}};
    }
    post["id"] = id * 1000 + std::int64_t(number);
    post["post_number"] = number;
    post["topic_id"] = id;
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

int Content::unread(int arrived) const {
    int count = arrived;
    for (const auto& entry : notifications_["seen"])
        if (json::boolean(entry, "read") == false)
            ++count;
    return count;
}

std::optional<Answer> Content::forumJson(const std::string& path, const std::string& query,
                                         bool signedIn, int arrived) const {
    if (path == "/session/current.json") {
        if (!signedIn)
            return Answer::error(404, "You are not signed in.");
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
                auto postId = number(item.substr(11));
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

std::string Content::frame(const std::string& title, const std::string& outlet, bool signedIn,
                           int arrived) const {
    std::string account =
        signedIn ? escapeHtml(*json::string(member_, "name")) +
                       (unread(arrived) ? " · " + std::to_string(unread(arrived)) + " new" : "")
                 : "Not signed in";
    auto page = replaced(forumTemplate_, "{{title}}", escapeHtml(title));
    page = replaced(page, "{{account}}", account);
    page = replaced(page, "{{site}}", "https://" + hosts_.site);
    return replaced(page, "{{outlet}}", outlet);
}

Answer Content::forumPage(const std::string& path, bool signedIn, int arrived) const {
    auto topicRow = [&](const Json& topic) {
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
    if (parts[0] == "chat") {
        std::string rows;
        for (const auto& line : forum_["chat"])
            rows += "<li><b>" + escapeHtml(json::string(line, "who").value_or("")) + "</b> " +
                    escapeHtml(json::string(line, "text").value_or("")) + "</li>";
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
        if (signedIn)
            for (const auto& entry : notifications(arrived)) {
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
    if (path == "/search")
        return Answer::html(frame("Search",
                                  "<h1>Search</h1><form action=\"/search\"><input name=\"q\" "
                                  "placeholder=\"Search the forum\"></form>",
                                  signedIn, arrived));
    // /t/ID, /t/slug/ID and either followed by a post number.
    if (parts[0] == "t" && parts.size() >= 2) {
        auto id = number(parts[1]);
        if (!id && parts.size() >= 3)
            id = number(parts[2]);
        if (const Json* topic = id ? findTopic(*id) : nullptr) {
            std::string posts;
            for (std::size_t n = 1; n <= postCount(*topic); ++n) {
                auto p = post(*topic, n);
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
    return Answer::html(frame("Not found",
                              "<h1>Oops! That page doesn’t exist.</h1><p><a href=\"/\">Back to "
                              "the forum</a></p>",
                              signedIn, arrived),
                        404);
}

// ---- learning host ------------------------------------------------------------

bool Content::isCourseItem(const std::string& path) {
    auto parts = segments(path);
    return parts.size() == 5 && parts[0] == "proxy" && parts[1] == "course" &&
           (parts[3] == "lesson" || parts[3] == "exercise");
}

Answer Content::learn(const std::string& path) const {
    auto parts = segments(path);
    auto findCourse = [&](const std::string& id) -> const Json* {
        for (const auto& course : learn_["courses"])
            if (json::string(course, "id") == id)
                return &course;
        return nullptr;
    };
    if (path == "/tq/my-courses") {
        Json list = Json::array();
        for (const auto& course : learn_["courses"])
            list.push_back({{"id", course["id"]},
                            {"title", course["title"]},
                            {"slug", course["slug"]},
                            {"enrolled", course["enrolled"]}});
        return Answer::json({{"courses", list}});
    }
    if (path == "/tq/static/brand.css") {
        if (auto css = asset("brand.css"))
            return *css;
    }
    if (parts.size() >= 3 && parts[0] == "proxy" && parts[1] == "course") {
        const Json* course = findCourse(parts[2]);
        if (course && parts.size() == 3)
            return Answer::json({{"data", (*course)["outline"]}});
        if (course && isCourseItem(path)) {
            const Json* item = json::object(learn_["items"], parts[4]);
            if (item && json::string(*item, "kind") == parts[3]) {
                Json data = *item;
                data.erase("kind");
                return Answer::json({{"data", data}});
            }
        }
        return Answer::error(404, "Not found.");
    }
    if (parts.size() == 2 && parts[0] == "media" && safeName(parts[1])) {
        if (auto bytes = files::read(folder_ / "media" / parts[1]))
            return Answer{200, mediaType(parts[1]), *bytes, {}};
        return Answer::error(404, "Not found.");
    }
    if (path == "/lms" || path == "/lms/") {
        std::string rows;
        for (const auto& course : learn_["courses"])
            rows += "<li><a href=\"/lms/course/" +
                    escapeHtml(json::string(course, "id").value_or("")) + "\">" +
                    escapeHtml(json::string(course, "title").value_or("")) + "</a></li>";
        auto page = replaced(siteTemplate_, "{{title}}", "My courses");
        return Answer::html(replaced(page, "{{body}}", "<h1>My courses</h1><ul>" + rows + "</ul>"));
    }
    if (parts.size() == 3 && parts[0] == "lms" && parts[1] == "course") {
        if (const Json* course = findCourse(parts[2])) {
            std::string rows;
            const Json& content = (*course)["outline"]["content"];
            for (const auto& section : content["sections"]) {
                rows += "<h2>" + escapeHtml(json::string(section, "title").value_or("")) + "</h2>";
                for (const auto& item : section["items"])
                    rows += "<p>" + escapeHtml(json::string(item, "title").value_or("")) + "</p>";
            }
            const auto title = json::string(*course, "title").value_or("");
            auto page = replaced(siteTemplate_, "{{title}}", escapeHtml(title));
            return Answer::html(
                replaced(page, "{{body}}", "<h1>" + escapeHtml(title) + "</h1>" + rows));
        }
    }
    return Answer::error(404, "Not found.");
}

// ---- site host ----------------------------------------------------------------

Answer Content::plainPage(const std::string& title, const std::string& text, int status) const {
    auto page = replaced(siteTemplate_, "{{title}}", escapeHtml(title));
    return Answer::html(
        replaced(page, "{{body}}", "<h1>" + escapeHtml(title) + "</h1><p>" + text + "</p>"),
        status);
}

Answer Content::accountPage(bool signedIn) const {
    const auto name = escapeHtml(json::string(member_, "name").value_or(""));
    return plainPage("Your Tolvane account",
                     signedIn ? "Signed in as " + name + ". <a href=\"/logout\">Sign out</a>"
                              : "Not signed in. <a href=\"/login\">Sign in</a>");
}

Answer Content::appConnectPage(const std::string& publicKey, const std::string& state,
                               const std::string& action) const {
    const auto name = escapeHtml(json::string(member_, "name").value_or(""));
    const auto username = escapeHtml(json::string(member_, "username").value_or(""));
    std::string body =
        "<h1>Connect the Tolvane app</h1>"
        "<p>The Tolvane app on this computer asks to sign in to your account. This sample site "
        "has one member.</p>"
        "<form method=\"post\" action=\"" +
        escapeHtml(action) +
        "\">"
        "<input type=\"hidden\" name=\"public_key\" value=\"" +
        escapeHtml(publicKey) + "\"><input type=\"hidden\" name=\"state\" value=\"" +
        escapeHtml(state) + "\"><button id=\"connect\" type=\"submit\">Sign in as " + name +
        "</button> <span class=\"meta\">@" + username + "</span></form>";
    auto page = replaced(siteTemplate_, "{{title}}", "Connect the Tolvane app");
    return Answer::html(replaced(page, "{{body}}", body));
}

std::optional<Answer> Content::asset(const std::string& name) const {
    if (!safeName(name))
        return std::nullopt;
    auto bytes = files::read(folder_ / "templates" / name);
    if (!bytes)
        return std::nullopt;
    return Answer{200, mediaType(name) + "; charset=utf-8", *bytes, {}};
}

} // namespace tolvane::sample
