// Reader of .cube 3D LUT text files. The accepted format:
//  - Lines of at most 511 characters including the line feed; LF or CR LF.
//    Leading spaces and tabs are ignored; empty lines and lines starting with
//    '#' are skipped. CR, LF, space and tab are white space inside a line.
//  - Keywords are case-sensitive, at the start of the line, and end at white
//    space or the end of the line:
//      TITLE ...               ignored, but only before the first data row
//      LUT_1D_SIZE, LUT_1D_INPUT_RANGE   1D tables are refused
//      LUT_3D_SIZE N           2 <= N <= 129, once, before the data rows
//      DOMAIN_MIN r g b        once, before the data rows, not with
//      DOMAIN_MAX r g b          LUT_3D_INPUT_RANGE
//      LUT_3D_INPUT_RANGE lo hi  same domain on all axes, once, before the
//                              data rows, not with DOMAIN_MIN / DOMAIN_MAX
//  - Every other line is a data row of three numbers, red index fastest, then
//    green, then blue; exactly N^3 rows.
//  - Numbers use strtod syntax (decimal or hexadecimal) in the "C" locale and
//    must be finite as floats; a '#' comment may end any line with numbers.
// Anything else rejects the whole file.

#include "lut/cube_reader.h"

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__APPLE__)
#include <xlocale.h>
#endif

#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>

namespace sorvel {

namespace {

constexpr long kMinCubeSize = 2;
constexpr long kMaxCubeSize = 129;
constexpr std::size_t kLineBufferSize = 512;

// Numbers are read as the "C" locale reads them whatever locale the host runs
// with: under a comma-decimal locale plain strtod would reject every file.
locale_t cLocale() {
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", locale_t{});
    if (loc == locale_t{}) {
        throw std::bad_alloc();  // "C" is built in: only memory can be missing
    }
    return loc;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

const char* skipBlanks(const char* p) {
    while (isBlank(*p)) {
        ++p;
    }
    return p;
}

bool atLineEnd(const char* p) {
    return *p == '\0' || *p == '#';
}

// Three numbers that must also be finite once stored as floats.
bool parseCubeTriple(const char* p, float (&out)[3]) {
    double v[3];
    if (!parseCubeDoubles(p, v, 3)) {
        return false;
    }
    for (int i = 0; i < 3; ++i) {
        out[i] = static_cast<float>(v[i]);
        if (!std::isfinite(out[i])) {
            return false;
        }
    }
    return true;
}

// N of a LUT_3D_SIZE line, or 0 when the argument is not a base-10 integer in
// range followed only by white space or a comment.
long parseCubeSize(const char* p) {
    p = skipBlanks(p);
    if (atLineEnd(p)) {
        return 0;
    }
    char* end = nullptr;
    errno = 0;
    const long n = strtol_l(p, &end, 10, cLocale());
    if (end == p || errno == ERANGE || !atLineEnd(skipBlanks(end))) {
        return 0;
    }
    return n >= kMinCubeSize && n <= kMaxCubeSize ? n : 0;
}

// Keeps why a file is refused when the caller asked; line 0: the whole file.
bool refuse(std::string* why, std::size_t line, const std::string& reason) {
    if (why != nullptr) {
        *why = line == 0 ? reason : "line " + std::to_string(line) + ": " + reason;
    }
    return false;
}

}  // namespace

// Directories, devices and FIFOs are refused by the stat; the non-blocking
// open and the fstat of the open file keep a FIFO swapped in after the stat
// from blocking the render thread.
CubeFile openCubeFile(const char* path, std::string* why) {
    struct stat st{};
    if (::stat(path, &st) != 0) {
        refuse(why, 0, std::strerror(errno));
        return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
        refuse(why, 0, "not a regular file");
        return nullptr;
    }
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        refuse(why, 0, std::strerror(errno));
        return nullptr;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        refuse(why, 0, "not a regular file");
        return nullptr;
    }
    std::FILE* f = ::fdopen(fd, "rb");
    if (f == nullptr) {
        refuse(why, 0, std::strerror(errno));
        ::close(fd);
    }
    return CubeFile(f);
}

bool parseCubeDoubles(const char* p, double* out, int count) {
    for (int i = 0; i < count; ++i) {
        p = skipBlanks(p);
        if (atLineEnd(p)) {
            return false;
        }
        char* end = nullptr;
        errno = 0;
        const double v = strtod_l(p, &end, cLocale());
        if (end == p || errno == ERANGE || !std::isfinite(v)) {
            return false;
        }
        out[i] = v;
        p = end;
    }
    return atLineEnd(skipBlanks(p));
}

bool cubeKeyword(const char* line, const char* keyword, const char*& after) {
    const std::size_t n = std::strlen(keyword);
    if (std::strncmp(line, keyword, n) != 0) {
        return false;
    }
    if (line[n] != '\0' && !isBlank(line[n])) {
        return false;
    }
    after = line + n;
    return true;
}

bool loadCubeLut(const char* path, LUT3D& out, std::string* why) {
    const CubeFile file = openCubeFile(path, why);
    return file && readCubeLut(file.get(), out, why);
}

bool readCubeLut(std::FILE* file, LUT3D& out, std::string* why) {
    LUT3D lut;
    long size = 0;
    std::size_t expectedRows = 0;
    std::size_t rows = 0;
    bool seenMin = false;
    bool seenMax = false;
    bool seenRange = false;

    char line[kLineBufferSize];
    std::size_t lineNumber = 0;
    while (std::fgets(line, sizeof line, file) != nullptr) {
        ++lineNumber;
        const std::size_t len = std::strlen(line);
        if (len == sizeof line - 1 && line[len - 1] != '\n' && !std::feof(file)) {
            return refuse(why, lineNumber, "longer than " + std::to_string(kLineBufferSize - 1) + " characters");
        }
        const char* p = line;
        while (*p == ' ' || *p == '\t') {
            ++p;
        }
        if (*p == '\0' || *p == '\r' || *p == '\n' || *p == '#') {
            continue;
        }

        const char* args = nullptr;
        if (cubeKeyword(p, "TITLE", args)) {
            if (rows > 0) {
                return refuse(why, lineNumber, "TITLE after the first data row");
            }
            continue;
        }
        if (cubeKeyword(p, "LUT_1D_SIZE", args) || cubeKeyword(p, "LUT_1D_INPUT_RANGE", args)) {
            return refuse(why, lineNumber, "a 1D table; only 3D tables are read");
        }
        if (cubeKeyword(p, "LUT_3D_SIZE", args)) {
            // Data rows are only accepted after the size, so a seen size also
            // covers "before any data row".
            if (size != 0) {
                return refuse(why, lineNumber, "a second LUT_3D_SIZE");
            }
            size = parseCubeSize(args);
            if (size == 0) {
                return refuse(why, lineNumber,
                              "LUT_3D_SIZE must be a whole number from " + std::to_string(kMinCubeSize) + " to " +
                                  std::to_string(kMaxCubeSize));
            }
            expectedRows = static_cast<std::size_t>(size * size * size);
            lut.data.assign(expectedRows, RGB{});
            continue;
        }
        const bool isMin = cubeKeyword(p, "DOMAIN_MIN", args);
        if (isMin || cubeKeyword(p, "DOMAIN_MAX", args)) {
            bool& seen = isMin ? seenMin : seenMax;
            float v[3];
            if (seen || seenRange || rows > 0) {
                return refuse(why, lineNumber, "a domain given twice, or after the data rows");
            }
            if (!parseCubeTriple(args, v)) {
                return refuse(why, lineNumber, "a domain needs three finite numbers");
            }
            (isMin ? lut.domainMin : lut.domainMax) = RGB{v[0], v[1], v[2]};
            seen = true;
            continue;
        }
        if (cubeKeyword(p, "LUT_3D_INPUT_RANGE", args)) {
            double v[2];
            if (seenRange || seenMin || seenMax || rows > 0) {
                return refuse(why, lineNumber, "a domain given twice, or after the data rows");
            }
            if (!parseCubeDoubles(args, v, 2)) {
                return refuse(why, lineNumber, "LUT_3D_INPUT_RANGE needs two finite numbers");
            }
            const float lo = static_cast<float>(v[0]);
            const float hi = static_cast<float>(v[1]);
            if (!(v[0] < v[1]) || !std::isfinite(lo) || !std::isfinite(hi) || !(lo < hi)) {
                return refuse(why, lineNumber, "LUT_3D_INPUT_RANGE must rise from the first number to the second");
            }
            lut.domainMin = RGB{lo, lo, lo};
            lut.domainMax = RGB{hi, hi, hi};
            seenRange = true;
            continue;
        }

        // Data row; before the size line no rows are expected.
        float v[3];
        if (size == 0) {
            return refuse(why, lineNumber, "a data row (or an unknown keyword) before LUT_3D_SIZE");
        }
        if (rows >= expectedRows) {
            return refuse(why, lineNumber, "more than the " + std::to_string(expectedRows) + " data rows of the size");
        }
        if (!parseCubeTriple(p, v)) {
            return refuse(why, lineNumber, "not three finite numbers (nor a known keyword)");
        }
        lut.data[rows++] = RGB{v[0], v[1], v[2]};
    }

    if (std::ferror(file) != 0) {
        return refuse(why, 0, "read error");
    }
    if (size == 0) {
        return refuse(why, 0, "no LUT_3D_SIZE");
    }
    if (rows != expectedRows) {
        return refuse(why, 0, std::to_string(rows) + " data rows where the size needs " + std::to_string(expectedRows));
    }
    if (!(lut.domainMax.r > lut.domainMin.r) || !(lut.domainMax.g > lut.domainMin.g) ||
        !(lut.domainMax.b > lut.domainMin.b)) {
        return refuse(why, 0, "DOMAIN_MAX must lie above DOMAIN_MIN on every axis");
    }
    lut.size = static_cast<int32_t>(size);
    lut.logDomain = false;
    lut.id = nextLutCacheId();
    out = std::move(lut);
    return true;
}

}  // namespace sorvel
