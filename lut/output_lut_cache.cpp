#include "lut/output_lut_cache.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <utility>

#include "lut/cube_reader.h"
#include "lut/tetrahedral_block.h"
#include "parallel/parallel_pool.h"

namespace sorvel {

std::map<std::string, LutCacheEntry> gLutCache;
uint64_t gLutCacheGeneration = 0;
std::mutex gLutCacheMu;

namespace {

// The values that identify one version of a file.
struct FileKey {
    int64_t device = 0;
    uint64_t inode = 0;
    int64_t fileSize = 0;
    int64_t mtimeSec = 0;
    int64_t mtimeNsec = 0;

    bool operator==(const FileKey&) const = default;
};

std::optional<FileKey> regularFileKey(const struct stat& st) {
    if (!S_ISREG(st.st_mode)) {
        return std::nullopt;
    }
#if defined(__APPLE__)
    const struct timespec& mtime = st.st_mtimespec;
#else
    const struct timespec& mtime = st.st_mtim;
#endif
    return FileKey{static_cast<int64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                   static_cast<int64_t>(st.st_size), static_cast<int64_t>(mtime.tv_sec),
                   static_cast<int64_t>(mtime.tv_nsec)};
}

std::optional<FileKey> statRegularFile(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 ? regularFileKey(st) : std::nullopt;
}

std::optional<FileKey> statOpenFile(std::FILE* file) {
    struct stat st{};
    return ::fstat(::fileno(file), &st) == 0 ? regularFileKey(st) : std::nullopt;
}

// One read of the file at path, outside the lock. The version is the one of
// the open file, so a file replaced by rename meanwhile is read whole as the
// version it was; changed says the open file itself changed during the read.
struct FileRead {
    FileKey key;
    std::shared_ptr<const LUT3D> lut;  // empty: not a valid .cube file
    bool changed = false;
};

FileRead readVersion(const std::string& path, const FileKey& statted) {
    const CubeFile file = openCubeFile(path.c_str());
    const std::optional<FileKey> opened = file ? statOpenFile(file.get()) : std::nullopt;
    if (!opened) {
        return {statted, nullptr, false};  // unreadable: remembered as invalid
    }
    auto fresh = std::make_shared<LUT3D>();
    const bool valid = readCubeLut(file.get(), *fresh);
    const std::optional<FileKey> after = statOpenFile(file.get());
    FileRead read{*opened, nullptr, !after || !(*after == *opened)};
    if (valid) {
        read.lut = std::move(fresh);
    }
    return read;
}

FileKey keyOf(const LutCacheEntry& e) {
    return {e.device, e.inode, e.fileSize, e.mtimeSec, e.mtimeNsec};
}

// Caller holds gLutCacheMu.
std::shared_ptr<const LUT3D> hit(LutCacheEntry& e) {
    e.lastUse = ++gLutCacheGeneration;
    return e.lut;
}

// Caller holds gLutCacheMu. Among equal stamps the first path goes.
void evictLeastRecentlyUsed() {
    while (gLutCache.size() > kLutCacheCapacity) {
        auto victim = gLutCache.begin();
        for (auto it = std::next(victim); it != gLutCache.end(); ++it) {
            if (it->second.lastUse < victim->second.lastUse) {
                victim = it;
            }
        }
        gLutCache.erase(victim);
    }
}

}  // namespace

std::shared_ptr<const LUT3D> loadCachedOutputLut(const std::string& path) {
    for (int attempt = 0; attempt < kLutReadAttempts; ++attempt) {
        const std::optional<FileKey> key = statRegularFile(path);
        if (!key) {
            std::lock_guard lock(gLutCacheMu);
            gLutCache.erase(path);
            return nullptr;
        }
        {
            std::lock_guard lock(gLutCacheMu);
            const auto it = gLutCache.find(path);
            if (it != gLutCache.end() && keyOf(it->second) == *key) {
                return hit(it->second);
            }
        }

        // Read without the lock: other frames keep hitting the cache meanwhile.
        FileRead read = readVersion(path, *key);
        if (read.changed) {
            continue;
        }
        // An invalid file is remembered as empty so it is not read again
        // until it changes.
        std::lock_guard lock(gLutCacheMu);
        const auto [it, inserted] = gLutCache.try_emplace(path);
        if (!inserted && keyOf(it->second) == read.key) {
            return hit(it->second);  // another thread stored this version first
        }
        it->second = LutCacheEntry{read.key.device,   read.key.inode,     read.key.fileSize,
                                   read.key.mtimeSec, read.key.mtimeNsec, read.lut,
                                   ++gLutCacheGeneration};
        evictLeastRecentlyUsed();
        return read.lut;
    }
    // The file kept changing under every read: frames keep the table the
    // path last had rather than lose the LUT.
    std::lock_guard lock(gLutCacheMu);
    const auto it = gLutCache.find(path);
    return it != gLutCache.end() ? it->second.lut : nullptr;
}

void clearOutputLutCache() {
    std::map<std::string, LutCacheEntry> dropped;  // tables are freed after the unlock
    std::lock_guard lock(gLutCacheMu);
    dropped.swap(gLutCache);
    gLutCacheGeneration = 0;
}

BlockSampler prepareCubeLut(const LUT3D& lut) {
    if (lut.size > kMaxBlockLutSize) {
        throw std::length_error("output LUT too large");
    }
    return blockSamplerFor(lut);
}

void applyCubeLut(std::vector<float>& R, std::vector<float>& G, std::vector<float>& B, int W,
                  int H, double strength, const LUT3D& lut) {
    if (!(strength > 0.0) || lut.size < 2 || W <= 0 || H <= 0) {
        return;
    }
    const BlockSampler sampler = prepareCubeLut(lut);
    const auto w = static_cast<std::size_t>(W);
    // Split by rows: whole contiguous rows per task, and W * H need not fit
    // in an int.
    parallelFor(0, H, [&](int y0, int y1) {
        const std::size_t first = static_cast<std::size_t>(y0) * w;
        lookupRows(R.data() + first, G.data() + first, B.data() + first, static_cast<std::size_t>(y1 - y0) * w,
                   strength, sampler);
    });
}

}  // namespace sorvel
