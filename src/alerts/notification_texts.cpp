/*
 * Builds the Notification for one entry of the forum's list, for a summary of leftovers or for an
 * ended download. notification() takes the entry's "data" object, asks chatPath() for a chat
 * address and falls back to a topic address, then adds the title and body. The "path" and "chat"
 * values put into the user info are what Alerts::opened() reads back on a click. Absent fields
 * lead to general wording, empty text or an empty path, not to an error.
 */
#include "alerts/alerts.hpp"

#include "support/text.hpp"

namespace tolvane {

namespace {

// The first of the entry's names for the person behind it that is text at all.
// Chat invitations and some add-ons name the member only in the last two.
std::string who(const Json& data) {
    // The order is a preference: the search ends at the first key that holds text, so a display
    // name wins over a plain username.
    for (auto key : {"display_username", "mentioned_by_username", "username", "invited_by_username",
                     "original_username"}) {
        if (auto name = json::string(data, key))
            return *name;
    }
    return "Someone";
}

// A translation key such as "assign_addon.assign_notification", which add-ons
// put where a message would stand: words of letters, digits and "_" joined by
// dots, with no space.
bool isTranslationKey(std::string_view text) {
    bool dotted = false;
    std::size_t word = 0;
    for (char c : text) {
        if (c == '.') {
            // An empty word before a dot rules out ".a" and "a..b"; the final test rules out "a."
            // and text without a dot. In "assign_addon.assign_notification" the count reaches 12,
            // restarts at the dot and ends at 19, so it is a key.
            if (word == 0)
                return false;
            dotted = true;
            word = 0;
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   c == '_') {
            ++word;
        } else {
            return false;
        }
    }
    return dotted && word > 0;
}

const Json& dataOf(const Json& entry) {
    // Static because a reference is returned: a local object would be gone by the time the caller
    // reads it.
    static const Json empty = Json::object();
    const Json* data = json::object(entry, "data");
    return data ? *data : empty;
}

std::string body(const Json& entry, const Json& data) {
    // Each later source is tried only when the one before is absent, so a chat channel's title is
    // used only for entries without a topic title.
    auto text = json::string(entry, "fancy_title");
    if (!text)
        text = json::string(data, "topic_title");
    if (!text)
        text = json::string(data, "chat_channel_title");
    return Alerts::plain(text.value_or(""));
}

} // namespace

std::string Alerts::plain(std::string_view text) {
    return plainText(text);
}

std::optional<std::string> Alerts::chatPath(const Json& data) {
    auto channel = json::integer(data, "chat_channel_id");
    if (!channel)
        return std::nullopt;
    auto slug = json::string(data, "chat_channel_slug");
    // Channel 5 with slug "general" and message 42 gives "/chat/c/general/5/42"; with neither slug
    // nor message it gives "/chat/c/-/5".
    std::string path =
        "/chat/c/" + (slug && !slug->empty() ? *slug : "-") + "/" + std::to_string(*channel);
    if (auto message = json::integer(data, "chat_message_id")) {
        // Appended in two steps: "/" + std::to_string(...) sets off GCC 12's
        // false -Wrestrict warning in Release builds.
        path += '/';
        path += std::to_string(*message);
    }
    return path;
}

std::string Alerts::title(const Json& entry) {
    const Json& data = dataOf(entry);
    const auto name = who(data);
    // An entry without a type counts as 0, which has no case and so gets the default wording.
    switch (json::integer(entry, "notification_type").value_or(0)) {
    case 1:
        return name + " mentioned you";
    case 2:
        return name + " replied to you";
    case 3:
        return name + " quoted you";
    case 4:
        return name + " edited your post";
    case 6:
        return "Message from " + name;
    case 7:
        return name + " invited you to a message";
    case 9:
        return name + " posted";
    case 11:
        return name + " linked to your post";
    case 15:
        return name + " mentioned @" + json::string(data, "group_name").value_or("your group");
    case 17:
        return "New topic from " + name;
    case 27:
        return "Event reminder";
    case 28:
        return name + " invited you to an event";
    case 29:
        // Compares an optional with true, so an absent flag counts as not direct and gets the chat
        // wording.
        if (json::boolean(data, "is_direct_message_channel") == true)
            return name + " mentioned you in a message";
        return name + " mentioned you in chat";
    case 30:
        return "New chat message from " + name;
    case 31:
        return name + " invited you to a chat channel";
    case 33:
        return name + " quoted your chat message";
    case 40:
        return "New replies in a chat thread you follow";
    default:
        // The entry's own message is used only when it reads as text; a translation key would mean
        // nothing to the member.
        if (auto message = json::string(data, "message"); message && !isTranslationKey(*message))
            return *message;
        return name + ": new activity";
    }
}

Notification Alerts::notification(const Json& entry) {
    const Json& data = dataOf(entry);
    auto chat = chatPath(data);
    std::string path;
    // A chat address wins over a topic. Otherwise topic 12 with post 3 gives "/t/12/3", and a post
    // number without a topic is ignored. With neither, the path stays empty and opened() goes to
    // Activity's page.
    if (chat) {
        path = *chat;
    } else if (auto topic = json::integer(entry, "topic_id")) {
        path = "/t/" + std::to_string(*topic);
        if (auto post = json::integer(entry, "post_number")) {
            path += '/';
            path += std::to_string(*post);
        }
    }
    Notification n;
    n.identifier = "tq-" + std::to_string(json::integer(entry, "id").value_or(0));
    n.title = title(entry);
    n.body = body(entry, data);
    n.sound = true;
    n.userInfo = Json::object();
    n.userInfo["path"] = std::move(path);
    n.userInfo["chat"] = chat.has_value();
    return n;
}

Notification Alerts::downloadNotification(std::string_view file,
                                          const std::optional<std::string>& failure) {
    const auto slash = file.rfind('/');
    // Only the part after the last "/" is shown, so "a/b/report.pdf" reads "report.pdf"; the
    // identifier keeps the whole of `file`.
    const std::string name(slash == std::string_view::npos ? file : file.substr(slash + 1));
    Notification n;
    // One per file: the download folder never holds two of the same name.
    n.identifier = "download-" + std::string(file);
    n.title = failure ? "Download failed" : "Download complete";
    n.body = failure ? name + ": " + *failure : name;
    n.sound = false;
    n.userInfo = Json::object(); // nothing to open
    return n;
}

Notification Alerts::summary(std::size_t rest, std::int64_t maxId) {
    Notification n;
    // Named after the highest id, so summaries from polls with different highest ids have
    // different identifiers. With 3 left over and id 90 this is "tq-more-90", titled "3 more new
    // notifications".
    n.identifier = "tq-more-" + std::to_string(maxId);
    n.title = std::to_string(rest) + " more new " + (rest == 1 ? "notification" : "notifications");
    n.body = "Open Activity in Tolvane.";
    n.sound = false;
    n.userInfo = Json::object();
    n.userInfo["path"] = std::string(sections::path(Section::activity));
    n.userInfo["chat"] = false;
    return n;
}

} // namespace tolvane
