#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lut/lut3d.h"
#include "lut/tetrahedral_block.h"

namespace sorvel {

// One cached .cube file, validated against the file's identity and
// modification time at load.
struct LutCacheEntry {
    int64_t device = 0;
    uint64_t inode = 0;
    int64_t fileSize = 0;
    int64_t mtimeSec = 0;
    int64_t mtimeNsec = 0;
    std::shared_ptr<const LUT3D> lut;  // empty: the file is not a valid .cube file
    uint64_t lastUse = 0;              // gLutCacheGeneration at the last hit or store
};

// Output LUTs by path (compared byte for byte), at most kLutCacheCapacity
// entries after every store. gLutCacheMu guards the map and the generation;
// it is never held while a file is read.
inline constexpr std::size_t kLutCacheCapacity = 16;
// Reads of a file that keeps changing in place; after these the path keeps
// the table it had.
inline constexpr int kLutReadAttempts = 4;
extern std::map<std::string, LutCacheEntry> gLutCache;
extern uint64_t gLutCacheGeneration;
extern std::mutex gLutCacheMu;

// The table of the .cube file at path, read once per version of the file and
// shared; empty when the path names no regular file or no valid table.
// A file replaced by rename while it is read is read whole as the version
// that was opened; one that changes in place under every read keeps the
// table the path had. Safe to call from any number of threads.
std::shared_ptr<const LUT3D> loadCachedOutputLut(const std::string& path);

// Empties the cache and resets the generation (purge and unload). Tables
// still held by frames in flight stay alive through their references.
void clearOutputLutCache();

// The table made ready for lookupRows, for a caller that runs the output LUT
// inside its own row pass. A table above kMaxBlockLutSize points per axis
// throws std::length_error here, before any row runs.
BlockSampler prepareCubeLut(const LUT3D& lut);

// Blends each sample of the planes towards the table's output by strength:
// X + (T(X) - X) * strength. Leaves the planes untouched when strength <= 0
// or the table has fewer than 2 points per axis.
void applyCubeLut(std::vector<float>& R, std::vector<float>& G, std::vector<float>& B, int W,
                  int H, double strength, const LUT3D& lut);

}  // namespace sorvel
