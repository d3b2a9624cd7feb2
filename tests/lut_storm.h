// Output LUTs replaced while frames render: every version of the file maps
// every colour to one colour of its own, so a frame shows which version it
// got, or that it got none. Savers replace the file as editors do: write a
// new file beside it, rename it over.
#pragma once

#include <gtest/gtest.h>

#include <stdio.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "host/image.h"

namespace halvorn_test {

inline constexpr int kLutVersions = 6;

inline std::array<double, 3> versionColour(int version)
{
    return {0.1 + 0.1 * version, 0.5, 0.85 - 0.1 * version};
}

// A 17-point table: large enough that reading it takes a while, so renames
// land in the middle of reads.
inline std::string constantCube(int version)
{
    const std::array<double, 3> c = versionColour(version);
    std::string text = "TITLE \"version " + std::to_string(version) + "\"\nLUT_3D_SIZE 17\n";
    const std::string row = std::to_string(c[0]) + " " + std::to_string(c[1]) + " " + std::to_string(c[2]) + "\n";
    for (int i = 0; i < 17 * 17 * 17; ++i) text += row;
    return text;
}

// The version whose colour every pixel of the region has (the output LUT at
// full strength in the "Encoded I/O" domain), or -1.
inline int lutVersionOf(const ofxhost::Image& image, const OfxRectI& region)
{
    int found = -1;
    for (int y = region.y1; y < region.y2; ++y)
        for (int x = region.x1; x < region.x2; ++x) {
            int version = -1;
            for (int v = 0; v < kLutVersions && version < 0; ++v) {
                const std::array<double, 3> c = versionColour(v);
                bool same = true;
                for (int k = 0; k < 3; ++k) same = same && std::fabs(image.channel(x, y, k) - c[k]) < 1e-6;
                if (same) version = v;
            }
            if (version < 0 || (found >= 0 && version != found)) return -1;
            found = version;
        }
    return found;
}

// Threads that keep replacing the file at path by rename, each every
// interval, until destroyed. The file exists from construction on.
class LutReplacementStorm {
public:
    LutReplacementStorm(std::filesystem::path path, int savers, std::chrono::milliseconds interval)
        : path_(std::move(path))
    {
        std::ofstream(path_) << constantCube(0);
        for (int s = 0; s < savers; ++s)
            threads_.emplace_back([this, s, interval] {
                const std::filesystem::path tmp = path_.string() + ".saving" + std::to_string(s);
                for (int i = 1; !done_.load(); ++i) {
                    std::ofstream(tmp) << constantCube((s + i) % kLutVersions);
                    if (::rename(tmp.c_str(), path_.c_str()) == 0) replacements_.fetch_add(1);
                    std::this_thread::sleep_for(interval);
                }
            });
    }
    ~LutReplacementStorm()
    {
        done_ = true;
        for (std::thread& t : threads_) t.join();
    }
    LutReplacementStorm(const LutReplacementStorm&) = delete;
    LutReplacementStorm& operator=(const LutReplacementStorm&) = delete;

    int replacements() const { return replacements_.load(); }

private:
    std::filesystem::path path_;
    std::atomic<bool> done_{false};
    std::atomic<int> replacements_{0};
    std::vector<std::thread> threads_;
};

}  // namespace halvorn_test
