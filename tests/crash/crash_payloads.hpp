#pragma once
// What the crash writer writes and the kill tests expect: every content is
// derived from its key and a sequence number alone, so that the checker can
// tell a whole version from a torn or mixed one without being told the bytes.
#include "courses/course_store.hpp"
#include "fakes/memory_secret_store.hpp"
#include "storage/secrets.hpp"
#include "storage/store.hpp"
#include "support/json.hpp"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace tolvane::testing::crash {

// More topics than the store keeps, so that saves also evict.
inline constexpr std::int64_t topicCount = 240;
inline constexpr std::size_t largestTopic = 100 * 1024;
inline constexpr std::string_view courseId = "course-1";

struct ItemKind {
    std::string_view id;
    std::size_t smallest;
    std::size_t largest;
};
inline constexpr ItemKind items[] = {
    {"note", 100, 20'000},         {"lesson", 1'000, 100'000},    {"page", 20'000, 400'000},
    {"video-a", 1 << 20, 5 << 20}, {"video-b", 1 << 20, 2 << 20},
};

// splitmix64: a fixed, well-mixed sequence from any seed.
inline std::uint64_t mix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

inline std::uint64_t seedOf(std::string_view key, std::uint64_t seq) {
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : key)
        h = (h ^ c) * 1099511628211ull;
    return mix(h ^ mix(seq));
}

inline std::size_t sizeFor(std::string_view key, std::uint64_t seq, std::size_t smallest,
                           std::size_t largest) {
    return smallest + std::size_t(mix(seedOf(key, seq) + 1) % (largest - smallest + 1));
}

// Letters only ("a" to "p"), so that JSON carries them as they are; eight at a
// time, since the largest items are megabytes long.
inline std::string filler(std::string_view key, std::uint64_t seq, std::size_t size) {
    std::string out(size + 8, 'a');
    char* at = out.data();
    std::uint64_t state = seedOf(key, seq);
    for (std::size_t i = 0; i < size; i += 8) {
        state = mix(state);
        const std::uint64_t letters = 0x6161616161616161ull + (state & 0x0f0f0f0f0f0f0f0full);
        std::memcpy(at + i, &letters, 8);
    }
    out.resize(size);
    return out;
}

inline std::string topicKey(std::int64_t id) {
    return "t" + std::to_string(id);
}
inline std::string itemKey(std::string_view itemId) {
    return "i" + std::string(itemId);
}
inline constexpr std::string_view defaultsKey = "d";

inline std::string topicTitle(std::int64_t id, std::uint64_t seq) {
    return "Topic " + std::to_string(id) + " v" + std::to_string(seq);
}

// Most topics are short, a few long, as on a forum.
inline std::string topicJson(std::int64_t id, std::uint64_t seq) {
    const auto key = topicKey(id);
    const std::size_t size = sizeFor(key, seq, 100, largestTopic) * sizeFor(key, seq + 1, 1, 100) /
                             100 * sizeFor(key, seq + 2, 1, 100) / 100;
    return R"({"id":)" + std::to_string(id) + R"(,"seq":)" + std::to_string(seq) + R"(,"body":")" +
           filler(key, seq, size) + R"("})";
}

inline std::string itemBody(const ItemKind& kind, std::uint64_t seq) {
    const auto key = itemKey(kind.id);
    return filler(key, seq, sizeFor(key, seq, kind.smallest, kind.largest));
}
inline Json itemContent(const ItemKind& kind, std::uint64_t seq) {
    return {{"id", kind.id}, {"seq", seq}, {"body", itemBody(kind, seq)}};
}
// The text the course store keeps for that content (its JSON, keys in order),
// built without the JSON writer, which would take most of the writer's time on
// the largest items in a debug build.
inline std::string itemText(const ItemKind& kind, std::uint64_t seq) {
    return R"({"body":")" + itemBody(kind, seq) + R"(","id":")" + std::string(kind.id) +
           R"(","seq":)" + std::to_string(seq) + "}";
}

inline Json defaultsState(std::uint64_t seq) {
    const std::string key(defaultsKey);
    return {{"seq", seq}, {"body", filler(key, seq, sizeFor(key, seq, 0, 30'000))}};
}

// The store's key, the same in the writer and the checker: a fixed test key in
// the in-memory keychain.
inline void seedKeychain(MemorySecretStore& keychain) {
    Bytes key(32, '\0');
    for (std::size_t i = 0; i < key.size(); ++i)
        key[i] = char(mix(i) & 0xff);
    keychain.items[{std::string(Secrets::service), std::string(Store::keyName)}] = {"test key",
                                                                                    key};
}

} // namespace tolvane::testing::crash
