// Feeds the files the app reads back from its own folders, as any bytes at
// all. The first byte of an input picks what the rest is:
//   0: the store's index file
//   1: a saved topic's file
//   2: the index's text, sealed as the store seals it
//   3: places at which a topic file that the store wrote is cut short or has
//      bits flipped
//   4: the defaults file
#include "fakes/memory_secret_store.hpp"
#include "fakes/temp_folder.hpp"
#include "fuzz_input.hpp"
#include "platform/linux/json_file_defaults.hpp"
#include "site_world.hpp"
#include "storage/cipher.hpp"
#include "storage/secrets.hpp"
#include "storage/store.hpp"
#include "support/files.hpp"

#include <set>

using namespace tolvane;
using namespace tolvane::fuzzing;

namespace {

struct Keep {
    testing::TempFolder folder;
    testing::MemorySecretStore keychain;
    Secrets secrets{keychain};
    FixedClock clock;
    std::string key;

    Keep() {
        Store store{secrets, clock, folder.path};
        if (!store.available())
            fail("a store without its key");
        key = keychain.items.at({std::string(Secrets::service), std::string(Store::keyName)}).value;
    }
};

Keep& keep() {
    static Keep k;
    return k;
}

void writeFile(const std::filesystem::path& path, std::string_view bytes) {
    if (!files::writeAtomically(path, bytes, 0600))
        fail("cannot write a file for the store");
}

// The index as the store reads it: then a save must index the new topic
// beside whatever readable entries there were.
void readIndex(Store& store) {
    const auto before = store.entries();
    std::set<std::int64_t> ids;
    for (std::size_t i = 0; i < before.size(); ++i) {
        if (!ids.insert(before[i].id).second)
            fail("an index that lists a topic twice");
        if (i > 0 && before[i - 1].savedAt < before[i].savedAt)
            fail("an index not newest first");
    }
    if (!store.save(424242, "New", 1, std::nullopt, "{}"))
        fail("a save refused over a damaged index");
    const auto after = store.entries();
    if (after.empty() || after.front().id != 424242 || after.size() > 200 ||
        after.size() < std::min<std::size_t>(before.size() + !ids.contains(424242), 200))
        fail("a save that lost the new topic or readable entries");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    auto& k = keep();
    const auto rest = text(data + 1, size - 1);
    Store store{k.secrets, k.clock, k.folder.path};
    store.wipe();
    const auto folder = store.folder();

    switch (data[0] % 5) {
    case 0:
        writeFile(folder / "index", rest);
        if (!store.entries().empty())
            fail("an index read from bytes that the store never sealed");
        readIndex(store);
        break;
    case 1:
        writeFile(folder / Store::topicName(1), rest);
        if (store.topic(1) || store.blob(Store::topicName(1)))
            fail("a topic read from bytes that the store never sealed");
        break;
    case 2:
        writeFile(folder / "index", cipher::seal(k.key, rest, "index"));
        readIndex(store);
        break;
    case 3: {
        const std::string json = R"({"id": 1, "post_stream": {"posts": []}})";
        if (!store.setBlob(Store::topicName(1), json))
            fail("a topic not written");
        auto box = *files::read(folder / Store::topicName(1));
        const auto original = box;
        // Pairs of bytes: a place and what to do there.
        for (std::size_t i = 0; i + 1 < rest.size(); i += 2) {
            const auto at = static_cast<unsigned char>(rest[i]) % (box.size() + 1);
            const auto what = static_cast<unsigned char>(rest[i + 1]);
            if (what == 0)
                box.resize(at);
            else if (at < box.size())
                box[at] = char(box[at] ^ what);
        }
        writeFile(folder / Store::topicName(1), box);
        const auto read = store.blob(Store::topicName(1));
        if (box == original ? read != json : read.has_value())
            fail("a damaged topic file that opens, or an intact one that does not");
        break;
    }
    default: {
        const auto file = k.folder.path / "defaults.json";
        writeFile(file, rest);
        JsonFileDefaults defaults(file);
        const auto state = defaults.value("signin.state");
        (void)defaults.string("signin.state");
        (void)defaults.number("signin.at");
        // What was read is written back whole, and reads again the same.
        defaults.set("fuzz", Json(1));
        JsonFileDefaults again(file);
        if (again.value("signin.state") != state || again.value("fuzz") != Json(1))
            fail("defaults that do not read back as written");
        break;
    }
    }
    return 0;
}
