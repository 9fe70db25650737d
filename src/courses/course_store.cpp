/*
 * Keeps the course list, the saved-course records and the item contents as named blobs in the
 * store, mostly as JSON text. Each name starts with a prefix built from the escaped course id, so
 * one prefix reaches a course's record and all its items. Reads pass through fetching, parsing and
 * checking, and a failure at any step comes out as an empty or absent value, not as an error.
 * Writes report success as a bool, which the caller has to pass on.
 */
#include "courses/course_store.hpp"

#include "support/encoding.hpp"

#include <algorithm>
#include <openssl/evp.h>

namespace tolvane {

namespace {
// The longest name is an item's: "c-", 96, "-", "i-" and 96 make 197 bytes. A hashed id takes only
// 2 + 64 = 66.
constexpr std::size_t longestSafeId = 96; // keeps every name well under 255 bytes

std::string sha256Hex(std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr);
    return hexEncode(std::string_view(reinterpret_cast<const char*>(digest), size));
}
} // namespace

std::string CourseStore::safeId(std::string_view id) {
    constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(id.size());
    // Bytes are taken as unsigned so that those above 127 index `hex` correctly: "é" in UTF-8
    // becomes "_C3_A9", and "a-1" becomes "a_2D1".
    for (unsigned char c : id) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            out.push_back(char(c));
        } else {
            out.push_back('_');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    // "_h" never comes out of the escaping above ("_" is always followed by an
    // upper-case hex digit), so hashed names cannot meet escaped ones.
    if (out.size() > longestSafeId)
        return "_h" + sha256Hex(id);
    return out;
}

std::string CourseStore::coursePrefix(std::string_view courseId) {
    return "c-" + safeId(courseId) + "-";
}

std::string CourseStore::indexName(std::string_view courseId) {
    return coursePrefix(courseId) + "index";
}

std::string CourseStore::itemName(std::string_view courseId, std::string_view itemId) {
    // The "i-" keeps items apart from the record: an item whose id is "index" ends in "-i-index",
    // not in "-index".
    return coursePrefix(courseId) + "i-" + safeId(itemId);
}

std::vector<ListedCourse> CourseStore::list() {
    auto data = store_.blob(listedName);
    auto json = data ? json::parse(*data) : std::nullopt;
    auto list = json ? listedCoursesFromJson(*json) : std::nullopt;
    return list.value_or(std::vector<ListedCourse>{});
}

bool CourseStore::setList(const std::vector<ListedCourse>& courses) {
    Json out = Json::array();
    for (const auto& c : courses)
        out.push_back(toJson(c));
    return store_.setBlob(listedName, json::dump(out));
}

std::vector<std::string> CourseStore::savedIds() {
    auto data = store_.blob(savedName);
    auto json = data ? json::parse(*data) : std::nullopt;
    std::vector<std::string> ids;
    if (!json || !json->is_array())
        return ids;
    for (const auto& v : *json) {
        if (!v.is_string())
            return {}; // the whole list is unreadable
        ids.push_back(v.get<std::string>());
    }
    return ids;
}

bool CourseStore::writeSavedIds(const std::vector<std::string>& ids) {
    return store_.setBlob(savedName, json::dump(Json(ids)));
}

std::optional<SavedCourse> CourseStore::course(std::string_view id) {
    auto data = store_.blob(indexName(id));
    auto json = data ? json::parse(*data) : std::nullopt;
    // An unreadable record looks the same as none, so a later save fetches every item again.
    return json ? savedCourseFromJson(*json) : std::nullopt;
}

bool CourseStore::setCourse(const SavedCourse& course) {
    // The record goes first, so a refused write never adds an id that has no record behind it.
    if (!store_.setBlob(indexName(course.id), json::dump(toJson(course))))
        return false;
    auto ids = savedIds();
    // A running save calls this after every fifth item; a known id spares rewriting the list.
    if (std::find(ids.begin(), ids.end(), course.id) != ids.end())
        return true;
    ids.push_back(course.id);
    return writeSavedIds(ids);
}

void CourseStore::remove(std::string_view id) {
    // The closing "-" of the prefix matters: removing "ab" clears "c-ab-" and leaves "c-abc-"
    // alone.
    store_.removeBlobs(coursePrefix(id));
    auto ids = savedIds();
    std::erase(ids, std::string(id));
    writeSavedIds(ids);
}

std::optional<Json> CourseStore::item(std::string_view courseId, std::string_view itemId) {
    return store_.jsonObject(itemName(courseId, itemId));
}

bool CourseStore::hasItem(std::string_view courseId, std::string_view itemId) {
    return store_.hasBlob(itemName(courseId, itemId));
}

bool CourseStore::setItem(std::string_view courseId, std::string_view itemId, const Json& content) {
    if (!content.is_object())
        return false;
    return store_.setBlob(itemName(courseId, itemId), json::dump(content));
}

void CourseStore::removeItem(std::string_view courseId, std::string_view itemId) {
    store_.removeBlob(itemName(courseId, itemId));
}

std::string CourseStore::lessonCSS() {
    auto data = store_.blob(cssName);
    // The sheet was stored just as the site sent it, so its encoding is checked here.
    if (!data || !isValidUtf8(*data))
        return {};
    return *data;
}

} // namespace tolvane
