#include "tools/halvorn_render/output_file.h"

#include "tools/halvorn_render/interrupt.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace halvorn_render {

namespace {

namespace fs = std::filesystem;

constexpr const char* kPartialMark = ".partial-";
// Written bytes handed to the disk at a time, ahead of the final flush.
constexpr std::int64_t kWritebackBytes = std::int64_t(8) << 20;
// As the kernel follows links (its ELOOP limit).
constexpr int kMaxLinkHops = 40;

// Counts this process's hidden names: temporaries and replaced files.
std::atomic<unsigned> temporarySerial{0};

// A process id can only be checked by a process of the same boot of the
// same machine in the same process-id namespace: those three, hashed short.
const std::string& ownerTag()
{
    static const std::string tag = [] {
        std::ifstream boot("/proc/sys/kernel/random/boot_id");
        std::string id{std::istreambuf_iterator<char>(boot), std::istreambuf_iterator<char>()};
        std::error_code ec;
        id += fs::read_symlink("/proc/self/ns/pid", ec).string();
        char host[HOST_NAME_MAX + 1] = {};
        if (::gethostname(host, sizeof host - 1) == 0) id += host;
        char text[9];
        std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(std::hash<std::string>{}(id) & 0xffffffffu));
        return std::string(text);
    }();
    return tag;
}

std::size_t nameLimit(const fs::path& dir)
{
    const long limit = ::pathconf(dir.empty() ? "." : dir.c_str(), _PC_NAME_MAX);
    return limit > 0 ? static_cast<std::size_t>(limit) : NAME_MAX;
}

// ".NAME.partial-TAG-PID-N", NAME cut (at a character boundary) to fit.
std::string temporaryName(const fs::path& target, unsigned serial)
{
    const std::string suffix =
        kPartialMark + ownerTag() + "-" + std::to_string(::getpid()) + "-" + std::to_string(serial);
    std::string name = target.filename().string();
    const std::size_t limit = nameLimit(target.parent_path());
    const std::size_t room = limit > suffix.size() + 1 ? limit - suffix.size() - 1 : 0;
    if (name.size() > room) {
        std::size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xc0) == 0x80) --cut;  // UTF-8 continuation
        name.resize(cut);
    }
    std::string full(".");
    full.append(name).append(suffix);
    return full;
}

// The process that owns a temporary of this machine's tag; 0 for any other
// name.
pid_t temporaryOwner(const std::string& name)
{
    const std::size_t mark = name.rfind(kPartialMark);
    if (name.empty() || name[0] != '.' || mark == std::string::npos) return 0;
    const std::string_view rest = std::string_view(name).substr(mark + std::strlen(kPartialMark));
    const std::string& tag = ownerTag();
    if (rest.size() <= tag.size() + 1 || rest.compare(0, tag.size(), tag) != 0 || rest[tag.size()] != '-') return 0;
    const std::string_view numbers = rest.substr(tag.size() + 1);
    pid_t pid = 0;
    unsigned serial = 0;
    const char* end = numbers.data() + numbers.size();
    auto [afterPid, pidError] = std::from_chars(numbers.data(), end, pid);
    if (pidError != std::errc{} || afterPid == end || *afterPid != '-' || pid <= 0) return 0;
    auto [afterSerial, serialError] = std::from_chars(afterPid + 1, end, serial);
    if (serialError != std::errc{} || afterSerial != end) return 0;
    return pid;
}

bool processGone(pid_t pid)
{
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Once per folder and run, before this process writes its first file there,
// so none of the files found can be one of ours in flight.
void removeStaleTemporaries(const fs::path& dir)
{
    static std::mutex mu;
    static std::set<std::pair<dev_t, ino_t>> cleaned;
    const fs::path folder = dir.empty() ? fs::path(".") : dir;
    struct stat st{};
    if (::stat(folder.c_str(), &st) != 0) return;
    std::lock_guard lock(mu);
    if (!cleaned.insert({st.st_dev, st.st_ino}).second) return;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const pid_t owner = temporaryOwner(entry.path().filename().string());
        if (owner != 0 && owner != ::getpid() && processGone(owner)) ::unlink(entry.path().c_str());
    }
}

}  // namespace

fs::path writeTarget(const fs::path& path)
{
    fs::path p = path;
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        std::error_code ec;
        if (!fs::is_symlink(p, ec)) return p;
        const fs::path to = fs::read_symlink(p, ec);
        if (ec) return p;
        p = to.is_absolute() ? to : p.parent_path() / to;
    }
    return p;
}

OutputFile::OutputFile(const fs::path& finalPath) : shown_(finalPath.string()), target_(writeTarget(finalPath))
{
    removeStaleTemporaries(target_.parent_path());
    // A file of this name is left from an earlier process that had our id.
    do {
        temporary_ = (target_.parent_path() / temporaryName(target_, temporarySerial++)).string();
        fd_ = ::open(temporary_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    } while (fd_ < 0 && errno == EEXIST);
    if (fd_ < 0) fail(std::strerror(errno));
    trackTemporary(temporary_);
}

OutputFile::~OutputFile()
{
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) ::unlink(temporary_.c_str());
    untrackTemporary(temporary_);
    if (!replaced_.empty()) {
        ::unlink(replaced_.c_str());
        untrackTemporary(replaced_);
    }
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
    startWriteback(kWritebackBytes);
    return error_.empty();
}

void OutputFile::startFlush() noexcept
{
    startWriteback(1);
}

void OutputFile::startWriteback(std::int64_t atLeast) noexcept
{
#ifdef __linux__
    // The disk starts on what is written while the rest is encoded, so the
    // flush before the rename waits only for the last part.
    if (fd_ < 0 || size_ - writebackFrom_ < atLeast) return;
    ::sync_file_range(fd_, writebackFrom_, size_ - writebackFrom_, SYNC_FILE_RANGE_WRITE);
    writebackFrom_ = size_;
#endif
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
    // The replaced file keeps a second name through the rename, so the
    // rename only moves names. Without hard links the rename frees it.
    struct stat st{};
    if (::lstat(target_.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1) {
        std::string aside;
        int linked = -1;
        do {
            aside = (target_.parent_path() / temporaryName(target_, temporarySerial++)).string();
            linked = ::link(target_.c_str(), aside.c_str());
        } while (linked != 0 && errno == EEXIST);
        if (linked == 0) {
            replaced_ = aside;
            trackTemporary(replaced_);
        }
    }
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) fail(std::strerror(errno));
    committed_ = true;
}

void OutputFile::fail(const std::string& why) const
{
    throw std::runtime_error("cannot write \"" + shown_ + "\": " + why);
}

void refuseOutputsOverInputs(const std::vector<std::string>& inputs, const std::vector<std::string>& outputs)
{
    std::map<std::pair<dev_t, ino_t>, const std::string*> read;
    for (const std::string& in : inputs) {
        struct stat st{};
        if (::stat(in.c_str(), &st) == 0) read.emplace(std::pair{st.st_dev, st.st_ino}, &in);
    }
    for (const std::string& out : outputs) {
        struct stat st{};
        if (::stat(out.c_str(), &st) != 0) continue;
        const auto same = read.find({st.st_dev, st.st_ino});
        if (same != read.end())
            throw std::invalid_argument("the output \"" + out + "\" is the input \"" + *same->second +
                                        "\": it would be overwritten while it is read (write elsewhere)");
    }
}

void writeTextFile(const fs::path& path, const std::string& text)
{
    OutputFile file(path);
    file.writeAt(text.data(), text.size(), 0);
    file.commit();
}

}  // namespace halvorn_render
