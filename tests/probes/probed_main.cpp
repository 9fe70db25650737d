// Tolvane with its test probes, for the tests and measurements that run the
// real app: the member's wiring, watched from outside.
//   TOLVANE_PROBE=FOLDER     the start-up self-check: walks every section,
//                            writes what it saw into FOLDER and quits;
//   TOLVANE_PROBE_HOLD=1     the self-check holds once settled and once done,
//                            for measurements from outside, each time until
//                            the file FOLDER/holding it writes is removed;
//   TOLVANE_TEST_PROBE=1     the bus probe the end-to-end tests drive the app
//                            through.
#include "app_probe.hpp"
#include "start_probe.hpp"
#include "wiring.hpp"

#include <cstdlib>
#include <memory>

int main(int argc, char** argv) {
    using namespace tolvane;
    // Made before the loop runs, so that start-up is timed from its first turn.
    const auto startProbe = StartProbe::fromEnvironment();
    Hooks hooks;
    if (const char* wanted = std::getenv("TOLVANE_TEST_PROBE"); wanted && *wanted)
        hooks.watch = [](GtkApplication* app, MainWindow& window, NetworkMonitor& monitor) {
            return std::make_unique<AppProbe>(app, window, monitor);
        };
    if (startProbe) {
        hooks.windowShown = [&](GtkApplication*, MainWindow& window) {
            startProbe->windowShown(window);
        };
        hooks.windowBuilt = [&](GtkApplication* app, MainWindow& window) {
            startProbe->windowBuilt(app, window);
        };
    }
    return runApp(argc, argv, hooks);
}
