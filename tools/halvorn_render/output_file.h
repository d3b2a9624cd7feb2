// A result that appears complete or not at all. Its bytes go to a hidden
// temporary file beside the final one, ".NAME.partial-TAG-PID-N": TAG names
// this machine's boot and process-id namespace, PID the writing process, N
// counts its files, and NAME is shortened when the whole would pass the
// folder's name limit. Every write, the flush to disk and the close are
// checked before the temporary is renamed over the final name; on any
// failure the old file stays as it was and the temporary is removed. A final
// path that is a symbolic link is written through: the file it points to is
// replaced, and the link stays.
//
// The first file written in a folder removes the temporaries there that
// killed runs left: those with this machine's TAG whose process is gone.
// Those of live processes, this one's included, are never touched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace halvorn_render {

class OutputFile {
public:
    // Creates the temporary file, never through a link nor over an existing
    // file. Throws std::runtime_error naming the final path.
    explicit OutputFile(const std::filesystem::path& finalPath);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    const std::string& temporaryPath() const noexcept { return temporary_; }

    // Writes all `size` bytes at `offset`; false on failure, keeping the
    // first failure's reason.
    bool writeAt(const void* data, std::size_t size, std::int64_t offset) noexcept;
    std::size_t readAt(void* data, std::size_t size, std::int64_t offset) const noexcept;
    std::int64_t size() const noexcept { return size_; }
    const std::string& error() const noexcept { return error_; }

    // Hands every byte written so far to the disk without waiting for it,
    // so a later commit waits only for what is still on its way.
    void startFlush() noexcept;

    // Flushes to disk, closes and renames over the final name. Throws
    // std::runtime_error with the first failure's reason. A file it replaces
    // keeps a hidden name (a temporary's) until this object goes, so freeing
    // its blocks (slow where the disk is told of every freed block) is left
    // to whichever thread destroys it.
    void commit();

private:
    [[noreturn]] void fail(const std::string& why) const;
    void startWriteback(std::int64_t atLeast) noexcept;

    std::string shown_;            // the final path as given, for messages
    std::filesystem::path target_;  // where it lands: the link's file for a link
    std::string temporary_;
    std::string replaced_;  // the replaced file's hidden name, once committed
    int fd_ = -1;
    std::int64_t size_ = 0;
    std::int64_t writebackFrom_ = 0;  // bytes before it are on their way to the disk
    std::string error_;
    bool committed_ = false;
};

// Where a write to `path` lands: the path itself, or the file its chain of
// symbolic links ends at (which need not exist yet).
std::filesystem::path writeTarget(const std::filesystem::path& path);

// Throws std::invalid_argument when an output would replace one of the
// inputs: the same file, by device and inode, whatever the paths say.
void refuseOutputsOverInputs(const std::vector<std::string>& inputs, const std::vector<std::string>& outputs);

// Writes `text` to `path` as an OutputFile. Throws std::runtime_error.
void writeTextFile(const std::filesystem::path& path, const std::string& text);

}  // namespace halvorn_render
