// libFuzzer target for the .cube reader. Each input is handed to loadCubeLut
// as a whole file, and what the reader promises is checked: a rejected file
// leaves the table exactly as it was; an accepted one meets every invariant
// the tetrahedral lookup relies on, and can be sampled.

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lut/cube_reader.h"
#include "lut/lut3d.h"

namespace {

using sorvel::LUT3D;
using sorvel::RGB;

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "cube_reader_fuzz: %s\n", what);
        std::abort();
    }
}

bool same(const RGB& a, const RGB& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

const LUT3D& sentinel() {
    static const LUT3D lut = [] {
        LUT3D t;
        t.size = 2;
        t.logDomain = true;
        t.domainMin = {-1.0f, -2.0f, -3.0f};
        t.domainMax = {1.0f, 2.0f, 3.0f};
        t.id = sorvel::nextLutCacheId();
        t.data.assign(8, RGB{0.5f, 0.25f, 0.125f});
        return t;
    }();
    return lut;
}

// One in-memory file reused for every input; /proc/self/fd/N opens it by path
// like any regular file.
const std::string& memFilePath(int& fd) {
    static int memFd = -1;
    static std::string path;
    if (memFd < 0) {
        memFd = ::memfd_create("cube_reader_fuzz", MFD_CLOEXEC);
        check(memFd >= 0, "memfd_create failed");
        path = "/proc/self/fd/" + std::to_string(memFd);
    }
    fd = memFd;
    return path;
}

void checkAccepted(const LUT3D& lut) {
    check(lut.size >= 2 && lut.size <= 129, "size outside 2..129");
    const std::size_t n = static_cast<std::size_t>(lut.size);
    check(lut.data.size() == n * n * n, "entry count is not size^3");
    check(!lut.logDomain, "logDomain set");
    check(lut.id != 0 && lut.id != sentinel().id, "no fresh id");
    const float lo[3] = {lut.domainMin.r, lut.domainMin.g, lut.domainMin.b};
    const float hi[3] = {lut.domainMax.r, lut.domainMax.g, lut.domainMax.b};
    for (int k = 0; k < 3; ++k) {
        check(std::isfinite(lo[k]) && std::isfinite(hi[k]) && lo[k] < hi[k], "bad domain");
    }
    for (const RGB& e : lut.data) {
        check(std::isfinite(e.r) && std::isfinite(e.g) && std::isfinite(e.b), "entry not finite");
    }
    // The minimum corner comes back as the first entry (compared as values: a
    // stored -0 is read back as +0); other points only must not fault.
    const RGB first = sorvel::sampleLutTetrahedral(lut, lo[0], lo[1], lo[2]);
    const RGB& want = lut.data.front();
    check(first.r == want.r && first.g == want.g && first.b == want.b, "min corner");
    const double probes[] = {-1e30, 0.3, 0.5, NAN, 1e30};
    for (const double p : probes) {
        sorvel::sampleLutTetrahedral(lut, p, 1.0 - p, p * 0.5);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int fd = -1;
    const std::string& path = memFilePath(fd);
    check(::ftruncate(fd, 0) == 0, "ftruncate failed");
    check(::pwrite(fd, data, size, 0) == static_cast<ssize_t>(size), "pwrite failed");

    LUT3D lut = sentinel();
    if (sorvel::loadCubeLut(path.c_str(), lut)) {
        checkAccepted(lut);
    } else {
        const LUT3D& s = sentinel();
        check(lut.size == s.size && lut.logDomain == s.logDomain && lut.id == s.id &&
                  same(lut.domainMin, s.domainMin) && same(lut.domainMax, s.domainMax) &&
                  lut.data.size() == s.data.size() &&
                  std::memcmp(lut.data.data(), s.data.data(), s.data.size() * sizeof(RGB)) == 0,
              "rejected file changed the table");
    }

    // The line helpers on the input as one C string.
    const std::string line(reinterpret_cast<const char*>(data), size);
    double v[3];
    sorvel::parseCubeDoubles(line.c_str(), v, 3);
    const char* after = nullptr;
    if (sorvel::cubeKeyword(line.c_str(), "LUT_3D_SIZE", after)) {
        check(after == line.c_str() + 11, "keyword end misplaced");
    }
    return 0;
}
