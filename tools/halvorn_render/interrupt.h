// Ctrl-C (SIGINT) and SIGTERM without work in signal context: the signals
// are blocked in every thread and one thread waits for them. The first asks
// the program to stop once the frames in flight are written; a second
// removes the temporary files still being written and exits at once. The
// watching thread belongs to the InterruptWatch, not to a static, so an
// exit() from inside a library (a codec that gives up that way) ends the
// process instead of aborting it; the temporary files go then too.
#pragma once

#include <filesystem>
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

// A file written under a hidden temporary name beside its final one
// (".NAME.partial-PID"), so a result appears complete or not at all. The
// temporary file is removed when the guard dies uncommitted, and by a
// second Ctrl-C.
class TemporaryFile {
public:
    explicit TemporaryFile(const std::filesystem::path& finalPath);
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    const std::string& path() const noexcept { return path_; }
    // Renames the temporary file to the final name; throws std::runtime_error.
    void commit();

private:
    std::filesystem::path final_;
    std::string path_;
    bool live_ = true;
};

}  // namespace halvorn_render
