#pragma once
#include <functional>
#include <memory>
#include <thread>

namespace tolvane {

// Loads the system's OpenGL driver on a thread of its own, then runs `done`
// on the main loop. The web engine's first context brings up EGL in this
// process, and with a software driver that means loading and relocating a
// large library: hundreds of milliseconds in one call on the window's thread.
// Done beforehand here, the engine finds the driver in memory. The display
// opened is never closed: closing the last one would unload the driver again.
// Destroying this waits for the thread; `done` then never runs.
class GraphicsWarmUp {
public:
    explicit GraphicsWarmUp(std::function<void()> done);
    ~GraphicsWarmUp();
    GraphicsWarmUp(const GraphicsWarmUp&) = delete;
    GraphicsWarmUp& operator=(const GraphicsWarmUp&) = delete;

private:
    // Shared with the callback that the thread leaves on the loop, which
    // may run after this is gone.
    struct Pending {
        std::function<void()> done;
    };
    std::shared_ptr<Pending> pending_;
    std::thread thread_;
};

} // namespace tolvane
