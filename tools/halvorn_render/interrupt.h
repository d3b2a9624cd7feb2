// Ctrl-C (SIGINT) and SIGTERM without work in signal context: the signals
// are blocked in every thread and one thread waits for them. The first asks
// the program to stop once the frames in flight are written; a second
// removes the temporary files still being written and exits at once. The
// watching thread belongs to the InterruptWatch, not to a static, so an
// exit() from inside a library (a codec that gives up that way) ends the
// process instead of aborting it; the temporary files go then too.
#pragma once

#include <string>
#include <thread>

namespace halvorn_render {

class InterruptWatch {
public:
    // Construct before any other thread starts, so every thread inherits the
    // blocked signals.
    InterruptWatch();
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

private:
    std::thread watcher_;
};

bool stopRequested() noexcept;
// The signal that asked to stop; 0 when none did.
int stopSignal() noexcept;

// Temporary files being written, which a second Ctrl-C or an exit()
// removes.
void trackTemporary(const std::string& path);
void untrackTemporary(const std::string& path);

}  // namespace halvorn_render
