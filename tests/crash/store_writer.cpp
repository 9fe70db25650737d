// The writer the store's kill test kills at random moments: saves topics and
// course items into a store until it is killed, noting each write in the
// journal. Its dates follow the sequence numbers, across runs, so that the
// store's eviction keeps the newest.
//
//   store_writer ROOT JOURNAL FIRST_SEQ READY_FD
#include "crash/crash_payloads.hpp"
#include "crash/journal_writer.hpp"
#include "fakes/test_loop.hpp"

#include <cstdio>

using namespace tolvane;
using namespace tolvane::testing;

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: store_writer ROOT JOURNAL FIRST_SEQ READY_FD\n");
        return 1;
    }
    crash::dieWithParent();
    crash::Journal journal(argv[2]);
    if (!journal.ok())
        return 1;
    std::uint64_t seq = std::strtoull(argv[3], nullptr, 10);
    MemorySecretStore keychain;
    crash::seedKeychain(keychain);
    Secrets secrets(keychain);
    TestLoop loop(TestLoop::defaultStart + double(seq));
    Store store(secrets, loop, argv[1]);
    if (!store.available())
        return 2;
    crash::ready(std::atoi(argv[4]));

    for (;; ++seq, loop.advance(1)) {
        const std::uint64_t pick = crash::mix(seq ^ 0x5eed);
        bool saved = false;
        std::string key;
        if (pick % 16 < 12) {
            const std::int64_t id = std::int64_t(crash::mix(pick) % crash::topicCount) + 1;
            key = crash::topicKey(id);
            journal.note('B', key, seq);
            saved = store.save(id, crash::topicTitle(id, seq), std::int64_t(seq), std::nullopt,
                               crash::topicJson(id, seq));
        } else {
            const auto& kind = crash::items[crash::mix(pick) % std::size(crash::items)];
            key = crash::itemKey(kind.id);
            journal.note('B', key, seq);
            // What the course store's setItem hands the store, its JSON already written.
            saved = store.setBlob(CourseStore::itemName(crash::courseId, kind.id),
                                  crash::itemText(kind, seq));
        }
        if (!saved) {
            journal.note('F', key, seq);
            return 3;
        }
        journal.note('D', key, seq);
    }
}
