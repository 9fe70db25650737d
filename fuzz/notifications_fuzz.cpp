// Feeds the forum's notification list, as any JSON at all, to the poll's
// reading of it. The first byte of an input picks the highest id seen before;
// the rest is the JSON text.
#include "alerts/alerts.hpp"
#include "support/encoding.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

using namespace tolvane;

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
}

void checkNotification(const Notification& n) {
    if (!n.identifier.starts_with("tq-") || !n.userInfo.is_object() ||
        !json::string(n.userInfo, "path") || !json::boolean(n.userInfo, "chat"))
        fail("a notification without its identifier or user info");
    (void)json::dump(n.userInfo);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    constexpr std::int64_t lasts[] = {0,
                                      1,
                                      39,
                                      1000,
                                      -1,
                                      std::numeric_limits<std::int64_t>::max(),
                                      std::numeric_limits<std::int64_t>::min()};
    const std::int64_t last = lasts[data[0] % std::size(lasts)];
    auto answer = json::parse(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
    if (!answer)
        return 0;

    if (auto plan = Alerts::plan(*answer, last)) {
        if (plan->seen < last || plan->posts.size() > Alerts::showEach ||
            (last == 0 && !plan->posts.empty()))
            fail("a plan that forgets ids or posts too much");
        for (const auto& n : plan->posts)
            checkNotification(n);
    }
    // Each entry on its own, whatever its type.
    if (const Json* list = json::array(*answer, "notifications")) {
        for (const auto& entry : *list) {
            checkNotification(Alerts::notification(entry));
            (void)Alerts::chatPath(entry);
        }
    }
    checkNotification(Alerts::notification(*answer));
    return 0;
}
