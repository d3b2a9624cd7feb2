#include "tools/halvorn_render/job_limit.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace halvorn_render {

namespace {

namespace fs = std::filesystem;

// The plug-in's CPU road holds whole float planes of the frame while it
// renders: the picture's R, G, B (and A), bloom's full-size planes and
// pyramids, the blurs' intermediate planes. With every stage on, 8192x4320
// RGBA peaks at 10.7 planes beside the source and output images.
constexpr double kPluginPlanes = 11.0;
constexpr std::size_t kSampleBytes = sizeof(float);

// The plug-in's pool and the image libraries start about this many threads
// per core on first use; their stacks take address space, not memory.
constexpr int kLibraryThreadsPerCore = 2;

// cgroup v1 reports "no limit" as a huge page-rounded number.
constexpr std::uint64_t kNoCgroupLimit = std::uint64_t(1) << 62;

constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();

std::optional<std::uint64_t> readNumber(const fs::path& path)
{
    std::ifstream in(path);
    std::uint64_t v = 0;
    if (in >> v) return v;
    return std::nullopt;  // missing, or "max"
}

// A "key value" line of a statistics file such as /proc/meminfo.
std::optional<std::uint64_t> statField(const fs::path& path, const std::string& key)
{
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string name;
        std::uint64_t v = 0;
        if (fields >> name >> v && (name == key || name == key + ":")) return v;
    }
    return std::nullopt;
}

std::size_t physicalRoom()
{
    const auto kb = statField("/proc/meminfo", "MemAvailable");
    return kb ? std::size_t(*kb) * 1024 : kNoLimit;
}

// What the memory controller still allows this process's group and each
// group above it; page cache that would be reclaimed counts as room.
std::size_t cgroupRoom()
{
    std::ifstream self("/proc/self/cgroup");
    std::string line;
    std::size_t room = kNoLimit;
    while (std::getline(self, line)) {
        const std::size_t a = line.find(':'), b = line.find(':', a + 1);
        if (a == std::string::npos || b == std::string::npos) continue;
        const std::string controllers = line.substr(a + 1, b - a - 1);
        const bool unified = line.compare(0, a, "0") == 0 && controllers.empty();
        std::istringstream list(controllers);
        std::string c;
        bool memory = false;
        while (std::getline(list, c, ',')) memory = memory || c == "memory";
        if (!unified && !memory) continue;
        const fs::path base = unified ? "/sys/fs/cgroup" : "/sys/fs/cgroup/memory";
        const char* limitFile = unified ? "memory.max" : "memory.limit_in_bytes";
        const char* usageFile = unified ? "memory.current" : "memory.usage_in_bytes";
        const char* inactiveKey = unified ? "inactive_file" : "total_inactive_file";
        for (fs::path group = fs::path(line.substr(b + 1)).relative_path();; group = group.parent_path()) {
            const fs::path dir = base / group;
            const auto limit = readNumber(dir / limitFile);
            const auto usage = readNumber(dir / usageFile);
            if (limit && usage && *limit < kNoCgroupLimit) {
                const std::uint64_t used = *usage - std::min(*usage, statField(dir / "memory.stat", inactiveKey).value_or(0));
                room = std::min<std::size_t>(room, *limit - std::min(*limit, used));
            }
            if (group.empty()) break;
        }
    }
    return room;
}

std::size_t addressSpaceRoom(std::size_t reserved)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kNoLimit;
    const auto kb = statField("/proc/self/status", "VmSize");
    const std::size_t used = (kb ? std::size_t(*kb) * 1024 : 0) + reserved;
    return std::size_t(limit.rlim_cur) - std::min<std::size_t>(limit.rlim_cur, used);
}

std::size_t threadStackBytes()
{
    pthread_attr_t attr;
    std::size_t size = 0;
    if (pthread_getattr_default_np(&attr) != 0) return 0;
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
    return size;
}

int usableCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

std::string sizeText(std::size_t bytes)
{
    char buf[32];
    if (bytes >= (std::size_t(1) << 30))
        std::snprintf(buf, sizeof buf, "%.1f GB", double(bytes) / double(std::size_t(1) << 30));
    else
        std::snprintf(buf, sizeof buf, "%.0f MB", std::max(1.0, double(bytes) / double(1 << 20)));
    return buf;
}

}  // namespace

std::size_t frameBytes(long long imagePixels, int channels, long long renderPixels)
{
    return std::size_t(imagePixels) * std::size_t(channels) * kSampleBytes +
           std::size_t(double(renderPixels) * kPluginPlanes) * kSampleBytes;
}

int boundJobs(int requested, int items, std::size_t bytesPerFrame)
{
    const int wanted = std::max(1, std::min(requested, items));
    int jobs = wanted;
    std::string why;
    auto lower = [&](int fit, const std::string& reason) {
        fit = std::max(1, fit);
        if (fit >= jobs) return;
        jobs = fit;
        why = reason;
    };

    const int cores = usableCores();
    lower(cores, "this process may run on " + std::to_string(cores) + (cores == 1 ? " core" : " cores"));

    // Each frame in flight also runs on a thread of its own.
    const std::size_t stack = threadStackBytes();
    struct Room {
        std::size_t bytes;
        std::size_t perFrame;
        const char* what;
    };
    const Room rooms[] = {
        {physicalRoom(), bytesPerFrame, "of physical memory are available"},
        {cgroupRoom(), bytesPerFrame, "remain in the control group's memory limit"},
        {addressSpaceRoom(std::size_t(cores) * kLibraryThreadsPerCore * stack), bytesPerFrame + stack,
         "of address space remain under its limit (ulimit -v)"},
    };
    for (const Room& r : rooms) {
        if (r.bytes == kNoLimit || r.perFrame == 0) continue;
        const std::size_t fit = r.bytes / r.perFrame;
        lower(static_cast<int>(std::min<std::size_t>(fit, std::size_t(wanted))),
              "a frame needs about " + sizeText(r.perFrame) + " and " + sizeText(r.bytes) + " " + r.what);
    }
    if (jobs < wanted)
        std::fprintf(stderr, "halvorn-render: --jobs %d lowered to %d: %s\n", requested, jobs, why.c_str());
    return jobs;
}

}  // namespace halvorn_render
