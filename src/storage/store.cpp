#include "storage/store.hpp"

#include "core/config.hpp"
#include "storage/cipher.hpp"
#include "support/files.hpp"
#include "support/log.hpp"
#include "support/random.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tolvane {

namespace fs = std::filesystem;

namespace {

// "name" in quotes, built by appending: "\"" + std::string(name) sets off
// GCC 12's false -Wrestrict warning in Release builds.
std::string quoted(std::string_view name) {
    std::string out = "\"";
    out.append(name).append("\"");
    return out;
}

constexpr mode_t folderMode = 0700;
constexpr mode_t fileMode = 0600;
constexpr std::string_view indexName = "index";
constexpr std::string_view formatName = "format";
} // namespace

Store::Store(Secrets& secrets, const Clock& clock, fs::path directory)
    : secrets_(secrets), clock_(clock), directory_(std::move(directory)),
      availability_(secrets_.onAvailable([this] { keychainFailedAt_.reset(); })) {}

fs::path Store::directory() {
    auto dir = files::userDataFolder() / "Tolvane";
    files::makeFolders(dir, folderMode);
    return dir;
}

fs::path Store::folder() const {
    auto dir = directory_ / "offline";
    files::makeFolders(dir, folderMode);
    return dir;
}

bool Store::isValidName(std::string_view name) {
    // Names come partly from the sites (course and item ids); only a single
    // plain file name may reach the file system. Dot names are the temporary
    // files of atomic writes, and "format" is the marker, not a blob.
    return !name.empty() && name.size() <= 255 && name.front() != '.' &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos &&
           name != formatName;
}

void Store::deleteFolder() {
    std::error_code ec;
    fs::remove_all(directory_ / "offline", ec);
}

void Store::writeFormat() {
    files::writeAtomically(folder() / formatName, formatMarker, fileMode);
}

bool Store::keychainResting() const {
    if (!keychainFailedAt_)
        return false;
    const double since = clock_.now() - *keychainFailedAt_;
    return since >= 0 && since < keychainRetrySeconds; // a clock set back asks again
}

Store::~Store() {
    if (cachedKey_)
        OPENSSL_cleanse(cachedKey_->data(), cachedKey_->size());
}

const Bytes* Store::key() {
    if (cachedKey_)
        return &*cachedKey_;
    if (keychainResting())
        return nullptr;
    auto stored = secrets_.lookup(keyName);
    if (stored.status == SecretStatus::unavailable) {
        // The key may well be there, locked away: the files stay untouched.
        Log::failure("keyring", "the offline key could not be read: the keyring did not answer; "
                                "saved pages stay closed for a minute");
        keychainFailedAt_ = clock_.now();
        return nullptr;
    }
    keychainFailedAt_.reset();
    if (stored.value && stored.value->size() == cipher::keySize) {
        if (!checkedFormat_) {
            checkedFormat_ = true;
            auto marker = files::read(directory_ / "offline" / formatName);
            if (!marker || *marker != formatMarker) {
                deleteFolder();
                writeFormat();
            }
            // Writes cut short by a crash leave their temporary files; this
            // app, one instance per user, is the folder's only writer.
            files::removeTemporaries(directory_ / "offline");
        }
        cachedKey_ = std::move(stored.value);
        return &*cachedKey_;
    }
    // The keychain answered that there is no usable key: the stored files can
    // never be opened again.
    deleteFolder();
    Bytes fresh = randomBytes(cipher::keySize);
    if (!secrets_.set(keyName, fresh)) {
        OPENSSL_cleanse(fresh.data(), fresh.size());
        Log::failure("keyring", "a new offline key could not be stored in the keyring");
        return nullptr;
    }
    checkedFormat_ = true;
    writeFormat();
    cachedKey_ = std::move(fresh);
    return &*cachedKey_;
}

bool Store::available() {
    return key() != nullptr;
}

std::optional<Bytes> Store::read(std::string_view name) {
    if (!isValidName(name))
        return std::nullopt;
    const Bytes* k = key();
    if (!k)
        return std::nullopt;
    auto box = files::read(folder() / std::string(name));
    if (!box)
        return std::nullopt;
    auto opened = cipher::open(*k, std::move(*box), name);
    if (!opened)
        logUnopened(name);
    return opened;
}

std::optional<Json> Store::jsonObject(std::string_view name) {
    if (!isValidName(name))
        return std::nullopt;
    const Bytes* k = key();
    if (!k)
        return std::nullopt;
    // Read into memory that is not cleared first, decrypted there and parsed
    // from there: a lesson's megabytes are copied once, into the JSON.
    auto box = files::readBuffer(folder() / std::string(name));
    if (!box)
        return std::nullopt;
    auto opened = cipher::openInPlace(*k, *box, name);
    if (!opened) {
        logUnopened(name);
        return std::nullopt;
    }
    return json::parseObject(*opened);
}

void Store::logUnopened(std::string_view name) {
    Log::failure("store", "the stored file \"" + std::string(name) +
                              "\" does not open with the offline key: damaged or replaced");
}

bool Store::write(std::string_view name, std::string_view data) {
    if (!isValidName(name))
        return false;
    const Bytes* k = key();
    if (!k) {
        Log::failure("store", quoted(name) + " not saved: no offline key");
        return false;
    }
    if (files::writeAtomically(folder() / std::string(name), cipher::seal(*k, data, name),
                               fileMode))
        return true;
    const int error = errno;
    Log::failure("store", quoted(name) + " not saved: writing to " + folder().string() +
                              " failed (" + std::strerror(error) + ")");
    return false;
}

std::optional<Bytes> Store::blob(std::string_view name) {
    return read(name);
}

bool Store::hasBlob(std::string_view name) {
    // Without the key nothing stored can be read, so nothing counts as stored.
    if (!isValidName(name) || !key())
        return false;
    std::error_code ec;
    const auto path = folder() / std::string(name);
    return fs::is_regular_file(path, ec) &&
           fs::file_size(path, ec) >= cipher::nonceSize + cipher::tagSize && !ec;
}

bool Store::setBlob(std::string_view name, std::string_view data) {
    if (!write(name, data))
        return false;
    changes_.notify(Change{Change::Kind::written, name, data});
    return true;
}

void Store::removeBlobs(std::string_view prefix) {
    // A listing that fails, at the start or on the way, counts as an empty
    // folder; the range-for form would throw from its increment instead.
    std::error_code ec;
    std::vector<fs::path> doomed;
    for (fs::directory_iterator it(folder(), ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string().starts_with(prefix))
            doomed.push_back(it->path());
    }
    if (ec)
        return;
    for (const auto& path : doomed)
        fs::remove(path, ec);
    changes_.notify(Change{Change::Kind::removedAll, prefix, {}});
}

void Store::removeBlob(std::string_view name) {
    if (!isValidName(name))
        return;
    std::error_code ec;
    fs::remove(folder() / std::string(name), ec);
    changes_.notify(Change{Change::Kind::removed, name, {}});
}

Json Store::encodeIndex(const std::vector<Entry>& entries) {
    Json out = Json::array();
    for (const auto& e : entries) {
        Json item = {{"id", e.id},
                     {"title", e.title},
                     {"posts", e.posts},
                     {"savedAt", e.savedAt.sinceReference}};
        if (e.group)
            item["group"] = *e.group;
        out.push_back(std::move(item));
    }
    return out;
}

std::optional<std::vector<Store::Entry>> Store::decodeIndex(const Json& json) {
    try {
        std::vector<Entry> out;
        for (const auto& item : strict::array(json)) {
            out.push_back(Entry{strict::integer(item, "id"), strict::string(item, "title"),
                                strict::integer(item, "posts"),
                                Date{strict::number(item, "savedAt")},
                                strict::optionalString(item, "group")});
        }
        return out;
    } catch (const strict::FormatError&) {
        return std::nullopt;
    }
}

std::map<std::int64_t, Store::Entry>* Store::loadIndex() {
    if (index_)
        return &*index_;
    const Bytes* k = key();
    // Not read yet is not empty: an index taken for empty now would be written
    // back over the real one once the keychain answers.
    if (!k && keychainFailedAt_)
        return nullptr;
    index_.emplace();
    if (auto data = k ? read(indexName) : std::nullopt) {
        if (auto json = json::parse(*data)) {
            if (auto list = decodeIndex(*json)) {
                for (auto& e : *list)
                    index_->emplace(e.id, std::move(e)); // the first of an id wins
            }
        }
    }
    return &*index_;
}

std::vector<Store::Entry> Store::entries() {
    std::vector<Entry> out;
    auto* index = loadIndex();
    if (!index)
        return out;
    for (const auto& [id, e] : *index)
        out.push_back(e);
    std::stable_sort(out.begin(), out.end(),
                     [](const Entry& a, const Entry& b) { return a.savedAt > b.savedAt; });
    return out;
}

std::optional<Store::Entry> Store::entry(std::int64_t id) {
    auto* index = loadIndex();
    if (!index)
        return std::nullopt;
    auto it = index->find(id);
    if (it == index->end())
        return std::nullopt;
    return it->second;
}

bool Store::isFresh(std::int64_t id) {
    auto e = entry(id);
    return e && Config::freshSeconds > (clock_.now() - e->savedAt);
}

std::optional<Json> Store::topic(std::int64_t id) {
    return jsonObject(topicName(id));
}

bool Store::save(std::int64_t id, std::string title, std::int64_t posts,
                 std::optional<std::string> group, std::string_view json) {
    auto* loaded = loadIndex();
    if (!loaded)
        return false;
    // A topic that is not on disk is not listed either: it would open as not
    // found, and count as fresh so that the saver left it alone for hours.
    if (!write(topicName(id), json))
        return false;
    auto& index = *loaded;
    std::vector<std::int64_t> evicted;
    index[id] = Entry{id, std::move(title), posts, clock_.now(), std::move(group)};

    if (index.size() > std::size_t(Config::maxSavedTopics)) {
        // The topic just saved is meant to be the newest; it stays even when the
        // clock has gone back and an older entry carries a later date.
        std::vector<const Entry*> oldest;
        for (const auto& [key, e] : index) {
            if (key != id)
                oldest.push_back(&e);
        }
        std::stable_sort(oldest.begin(), oldest.end(),
                         [](const Entry* a, const Entry* b) { return a->savedAt < b->savedAt; });
        oldest.resize(index.size() - Config::maxSavedTopics);
        for (const auto* e : oldest)
            evicted.push_back(e->id);
        for (auto gone : evicted)
            index.erase(gone);
    }
    // Told as the list in memory now stands, which is what the pages show,
    // even should the list's own file fail to be written below.
    const std::string name = topicName(id);
    changes_.notify(Change{Change::Kind::written, name, json});
    for (auto gone : evicted) {
        const std::string goneName = topicName(gone);
        changes_.notify(Change{Change::Kind::removed, goneName, {}});
    }

    std::vector<Entry> all;
    for (const auto& [key, e] : index)
        all.push_back(e);
    if (!write(indexName, json::dump(encodeIndex(all))))
        return false;
    // Only once no index names them: an index that outlives a crash or a full
    // disk must find every topic it lists.
    std::error_code ec;
    for (auto gone : evicted)
        fs::remove(folder() / topicName(gone), ec);
    return true;
}

void Store::wipe() {
    ++wipes_;
    deleteFolder();
    writeFormat();
    index_.emplace();
    changes_.notify(Change{Change::Kind::wiped, {}, {}});
}

} // namespace tolvane
