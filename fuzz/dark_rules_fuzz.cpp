// Feeds brand style sheets to their restating for the dark look. Run with a
// time limit per input and long inputs: the work must grow with the sheet's
// length, not with its square.
#include "fuzz_input.hpp"
#include "offline/dark_rules.hpp"
#include "offline/offline_pages.hpp"
#include "support/encoding.hpp"

using namespace tolvane;
using namespace tolvane::fuzzing;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto css = text(data, size);
    const auto rules = OfflinePages::darkRules(css);
    if (!rules.empty() && !isValidUtf8(css))
        fail("dark rules from a sheet that is not UTF-8");
    if (!isValidUtf8(rules))
        fail("dark rules that are not UTF-8");
    // Each rule restates one of the sheet's: selectors no longer than the
    // sheet's (".dark" becomes ":root" at most), its declarations, "}\n".
    if (rules.size() > 2 * css.size())
        fail("dark rules longer than the sheet allows");
    if (!rules.empty() && !rules.ends_with("}\n"))
        fail("dark rules that do not end a rule");
    // A selector list and declarations taken apart anywhere.
    const auto half = size / 2;
    const auto restated = restatedForDark(css.substr(0, half), css.substr(half));
    if (!restated.empty() && (!restated.ends_with("}\n") || restated.size() > size + 3))
        fail("a rule restated out of shape");
    return 0;
}
