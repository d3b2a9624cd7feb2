#include "tools/halvorn_render/output_file.h"

#include "tools/halvorn_render/interrupt.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace halvorn_render {

namespace {

namespace fs = std::filesystem;

std::string temporaryName(const fs::path& finalPath)
{
    std::string name(".");
    name.append(finalPath.filename().string()).append(".partial-").append(std::to_string(::getpid()));
    return (finalPath.parent_path() / name).string();
}

}  // namespace

OutputFile::OutputFile(const fs::path& finalPath) : final_(finalPath), temporary_(temporaryName(finalPath))
{
    fd_ = ::open(temporary_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd_ < 0) fail(std::strerror(errno));
    trackTemporary(temporary_);
}

OutputFile::~OutputFile()
{
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) ::unlink(temporary_.c_str());
    untrackTemporary(temporary_);
}

bool OutputFile::writeAt(const void* data, std::size_t size, std::int64_t offset) noexcept
{
    const auto* p = static_cast<const char*>(data);
    while (size > 0 && error_.empty()) {
        const ssize_t n = ::pwrite(fd_, p, size, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error_ = n < 0 ? std::strerror(errno) : "nothing could be written";
            break;
        }
        p += n;
        offset += n;
        size -= static_cast<std::size_t>(n);
        if (offset > size_) size_ = offset;
    }
    return error_.empty();
}

std::size_t OutputFile::readAt(void* data, std::size_t size, std::int64_t offset) const noexcept
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd_, static_cast<char*>(data) + done, size - done, offset + done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

void OutputFile::commit()
{
    if (!error_.empty()) fail(error_);
    // Data on the disk before the name moves: a crash must not leave an
    // empty file where the old one was.
    if (::fsync(fd_) != 0) fail(std::strerror(errno));
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) fail(std::strerror(errno));
    if (::rename(temporary_.c_str(), final_.c_str()) != 0) fail(std::strerror(errno));
    committed_ = true;
}

void OutputFile::fail(const std::string& why) const
{
    throw std::runtime_error("cannot write \"" + final_.string() + "\": " + why);
}

void writeTextFile(const fs::path& path, const std::string& text)
{
    OutputFile file(path);
    file.writeAt(text.data(), text.size(), 0);
    file.commit();
}

}  // namespace halvorn_render
