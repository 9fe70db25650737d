#pragma once
#include "storage/secrets.hpp"
#include "support/date.hpp"
#include "support/event_loop.hpp"
#include "support/json.hpp"
#include "support/listeners.hpp"
#include "support/shared.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tolvane {

// The encrypted offline store: one folder of files, each a named blob sealed
// with AES-256-GCM under one key kept in the keychain, with the blob's name as
// associated data so that a file opens only under its own name. On top of the
// blobs it keeps saved forum topics and their index.
//
// Nothing here throws: readers get absent, writers write nothing and say so.
// Every operation is a plain synchronous call on the app's one thread.
//
// The key is read from the keychain on first use. A keychain that cannot
// answer (locked, no service) is not a missing key: the store then keeps no
// key, reads and writes nothing and leaves the folder alone, and asks the
// keychain again only after an availability event or a minute later. Only a
// key the keychain reports missing (or of the wrong length) empties the folder.
class Store : public SharedInstance<Store> {
public:
    struct Entry {
        std::int64_t id = 0;
        std::string title;
        std::int64_t posts = 0;
        Date savedAt;
        std::optional<std::string> group;
        friend bool operator==(const Entry&, const Entry&) = default;
    };

    // What changed in the store, told to its listeners as soon as it has
    // changed, on the app's one thread. A listener may read the store but
    // must not write to it.
    struct Change {
        enum class Kind {
            written,    // the blob `name` now holds `data`
            removed,    // the blob `name` is gone
            removedAll, // every blob whose name begins with `name` is gone
            wiped,      // everything is gone (no name)
        };
        Kind kind = Kind::written;
        std::string_view name;
        std::string_view data;
    };
    using Subscription = Listeners<const Change&>::Subscription;

    static constexpr std::string_view keyName = "offline-key";
    static constexpr std::string_view formatMarker = "2";
    // How long a keychain that could not answer is left alone.
    static constexpr double keychainRetrySeconds = 60;

    // `directory` is the app's data folder; the store lives in its "offline" folder.
    Store(Secrets& secrets, const Clock& clock,
          std::filesystem::path directory = Store::directory());
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // The app's per-user data folder, "$XDG_DATA_HOME/Tolvane", created (0700)
    // each time it is computed.
    static std::filesystem::path directory();
    // The store folder, created (0700) when missing.
    std::filesystem::path folder() const;

    // Whether the store has its key and so can read and write; gets the key
    // when it has none yet (see above for how often it asks the keychain).
    bool available();

    std::optional<Bytes> blob(std::string_view name);
    // The blob read as a JSON object; absent when missing, unreadable or not
    // an object. Cheaper than parsing what blob() gives for blobs of megabytes.
    std::optional<Json> jsonObject(std::string_view name);
    // Whether a blob called `name` is stored, told from its file alone,
    // without opening it: cheap enough to ask for hundreds of names at once.
    bool hasBlob(std::string_view name);
    // True when the blob was written.
    bool setBlob(std::string_view name, std::string_view data);
    // Deletes every file whose name begins with `prefix` (needs no key).
    void removeBlobs(std::string_view prefix);
    // Deletes the one blob called `name` (needs no key).
    void removeBlob(std::string_view name);

    // All saved topics, newest first.
    std::vector<Entry> entries();
    std::optional<Entry> entry(std::int64_t id);
    // Saved less than six hours ago.
    bool isFresh(std::int64_t id);
    // The saved JSON object of a topic.
    std::optional<Json> topic(std::int64_t id);
    // Stores the topic's JSON and indexes it, keeping the newest 200 topics.
    // True when both the topic and the index were written; a topic that could
    // not be written (no key, keychain locked, disk) is not indexed at all.
    bool save(std::int64_t id, std::string title, std::int64_t posts,
              std::optional<std::string> group, std::string_view json);
    // Deletes everything stored and starts again, empty, with the same key.
    void wipe();
    // How many wipes so far: work that began before a wipe (a topic fetched
    // across a sign-out) compares it to learn that it must not write.
    std::uint64_t wipes() const { return wipes_; }

    // Adds a listener of the changes above, for as long as the subscription lives.
    Subscription onChange(std::function<void(const Change&)> listener) {
        return changes_.add(std::move(listener));
    }

    // Whether `name` may name a blob: one plain file name inside the store folder.
    static bool isValidName(std::string_view name);
    static std::string topicName(std::int64_t id) { return "t-" + std::to_string(id); }

    // The index as JSON and back (absent when any element is unreadable).
    static Json encodeIndex(const std::vector<Entry>& entries);
    static std::optional<std::vector<Entry>> decodeIndex(const Json& json);

private:
    // The offline key, read from the keychain once and kept for the run; it
    // is never copied and is wiped when the store goes.
    const Bytes* key();
    bool keychainResting() const;
    std::optional<Bytes> read(std::string_view name);
    static void logUnopened(std::string_view name);
    bool write(std::string_view name, std::string_view data);
    std::map<std::int64_t, Entry>* loadIndex();
    void writeFormat();
    void deleteFolder();

    Secrets& secrets_;
    const Clock& clock_;
    std::filesystem::path directory_;
    std::optional<Bytes> cachedKey_;
    std::optional<std::map<std::int64_t, Entry>> index_;
    bool checkedFormat_ = false;
    std::uint64_t wipes_ = 0;
    // When the keychain last could not answer; absent once it has answered.
    std::optional<Date> keychainFailedAt_;
    Listeners<const Change&> changes_;
    Secrets::Subscription availability_; // last: dropped before anything it touches
};

} // namespace tolvane
