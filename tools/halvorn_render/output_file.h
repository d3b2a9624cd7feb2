// A result that appears complete or not at all. Its bytes go to a hidden
// temporary file beside the final one (".NAME.partial-PID"); every write,
// the flush to disk and the close are checked before the temporary is
// renamed over the final name. On any failure the old file stays as it was
// and the temporary is removed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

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

    // Flushes to disk, closes and renames over the final name. Throws
    // std::runtime_error with the first failure's reason.
    void commit();

private:
    [[noreturn]] void fail(const std::string& why) const;

    std::filesystem::path final_;
    std::string temporary_;
    int fd_ = -1;
    std::int64_t size_ = 0;
    std::string error_;
    bool committed_ = false;
};

// Writes `text` to `path` as an OutputFile. Throws std::runtime_error.
void writeTextFile(const std::filesystem::path& path, const std::string& text);

}  // namespace halvorn_render
