// The writer the defaults file's kill test kills at random moments: sets the
// state in the defaults file, a new version each time, until it is killed,
// noting each write in the journal.
//
//   defaults_writer FILE JOURNAL FIRST_SEQ READY_FD
#include "crash/crash_payloads.hpp"
#include "crash/journal_writer.hpp"
#include "platform/linux/json_file_defaults.hpp"

#include <cstdio>

using namespace tolvane;
using namespace tolvane::testing;

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: defaults_writer FILE JOURNAL FIRST_SEQ READY_FD\n");
        return 1;
    }
    crash::dieWithParent();
    crash::Journal journal(argv[2]);
    if (!journal.ok())
        return 1;
    std::uint64_t seq = std::strtoull(argv[3], nullptr, 10);
    JsonFileDefaults defaults(argv[1]);
    crash::ready(std::atoi(argv[4]));
    for (;; ++seq) {
        journal.note('B', crash::defaultsKey, seq);
        defaults.set("state", crash::defaultsState(seq));
        journal.note('D', crash::defaultsKey, seq);
    }
}
