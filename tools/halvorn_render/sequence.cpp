/*
 * Translates between frame numbers and file names, and expands written frame lists.
 * parseFramePattern splits a path around its number token, and the other pattern functions work on
 * that split: framePath joins it again for one frame, while framesOnDisk matches it against a
 * folder's entries to recover the numbers. Both format numbers through digits, so a name found on
 * disk is exactly the one framePath builds. parseFrameRange stands apart and needs no pattern.
 */
#include "tools/halvorn_render/sequence.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <system_error>

namespace halvorn_render {

namespace {

[[noreturn]] void badPattern(std::string_view path, const std::string& why)
{
    throw std::invalid_argument("bad frame pattern \"" + std::string(path) + "\": " + why);
}

// The width is a minimum and includes the sign: with padding 4, -5 gives "-005" and 12345 stays
// whole.
std::string digits(int frame, int padding)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*d", padding, frame);
    return buf;
}

}  // namespace

FramePattern parseFramePattern(std::string_view path)
{
    FramePattern p;
    p.text = path;
    // Literal characters go to the prefix until the token is met; from then on out points at the
    // suffix.
    std::string* out = &p.prefix;
    for (std::size_t i = 0; i < path.size(); ++i) {
        const char c = path[i];
        if (c == '#') {
            if (p.numbered) badPattern(path, "more than one frame number");
            std::size_t n = i;
            while (n < path.size() && path[n] == '#') ++n;
            p.padding = static_cast<int>(n - i);
            p.numbered = true;
            out = &p.suffix;
            // Leaves i on the last '#', as the loop's own step moves past it.
            i = n - 1;
        } else if (c == '%') {
            if (i + 1 < path.size() && path[i + 1] == '%') {
                *out += '%';
                ++i;
                continue;
            }
            std::size_t n = i + 1;
            while (n < path.size() && path[n] >= '0' && path[n] <= '9') ++n;
            if (n >= path.size() || path[n] != 'd')
                badPattern(path, "after '%' only \"d\", \"0Nd\" or '%' may follow (e.g. shot.%04d.exr)");
            const std::string_view width = path.substr(i + 1, n - i - 1);
            // "%4d" would pad with spaces, so it is refused; "%d" has an empty width and keeps
            // padding 0.
            if (!width.empty() && width.front() != '0') badPattern(path, "the width must be zero padded, as in %04d");
            if (p.numbered) badPattern(path, "more than one frame number");
            int pad = 0;
            if (!width.empty()) std::from_chars(width.data(), width.data() + width.size(), pad);
            if (pad > 12) badPattern(path, "more than 12 digits");
            p.padding = pad;
            p.numbered = true;
            out = &p.suffix;
            i = n;
        } else {
            *out += c;
        }
    }
    return p;
}

std::string framePath(const FramePattern& pattern, int frame)
{
    if (!pattern.numbered) return pattern.text;
    return pattern.prefix + digits(frame, pattern.padding) + pattern.suffix;
}

std::vector<int> framesOnDisk(const FramePattern& pattern)
{
    namespace fs = std::filesystem;
    std::vector<int> frames;
    if (!pattern.numbered) return frames;
    const fs::path prefixPath(pattern.prefix);
    // Only the file name may be numbered; its part before the token starts
    // every frame's name ("dir/" gives an empty start and the folder "dir").
    const std::string stem = prefixPath.filename().string();
    const fs::path dir = prefixPath.parent_path();
    if (pattern.suffix.find('/') != std::string::npos) return frames;
    std::error_code ec;
    // With the error code, a folder that cannot be opened gives an empty loop and so an empty
    // list, not an exception.
    for (const auto& entry : fs::directory_iterator(dir.empty() ? fs::path(".") : dir, ec)) {
        const std::string name = entry.path().filename().string();
        // At least one character must be left for the number. This also keeps prefix and suffix
        // from matching overlapping parts of a short name, and the lengths below from wrapping
        // around.
        if (name.size() <= stem.size() + pattern.suffix.size()) continue;
        if (name.compare(0, stem.size(), stem) != 0) continue;
        if (name.compare(name.size() - pattern.suffix.size(), pattern.suffix.size(), pattern.suffix) != 0) continue;
        const std::string_view number(name.data() + stem.size(), name.size() - stem.size() - pattern.suffix.size());
        int frame = 0;
        auto [ptr, err] = std::from_chars(number.data(), number.data() + number.size(), frame);
        // The whole middle part must be a number: "12b" stops at the 'b', and a value too large
        // for int reports an error.
        if (err != std::errc{} || ptr != number.data() + number.size()) continue;
        if (number.size() < static_cast<std::size_t>(pattern.padding)) continue;
        // "0012" and "12" both read as 12; keep only the spelling the pattern makes.
        if (std::string(number) != digits(frame, pattern.padding)) continue;
        frames.push_back(frame);
    }
    std::sort(frames.begin(), frames.end());
    return frames;
}

std::vector<int> parseFrameRange(std::string_view range)
{
    std::vector<int> frames;
    std::set<int> seen;
    auto fail = [&](std::string_view part) {
        throw std::invalid_argument("\"" + std::string(part) +
                                    "\" is not a frame range (use 12, 1-100, 1-100x5 or lists like 1,5,10-20)");
    };
    // Takes an int, sign included, off the front of s, and leaves s alone on failure. In "-3--1"
    // it takes -3, the caller drops the dash, and the second call takes -1.
    auto takeInt = [](std::string_view& s, int& v) {
        auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
        if (ec != std::errc{} || ptr == s.data()) return false;
        s.remove_prefix(static_cast<std::size_t>(ptr - s.data()));
        return true;
    };
    while (true) {
        const std::size_t comma = range.find(',');
        const std::string_view part = range.substr(0, comma);
        std::string_view s = part;
        int first = 0, last = 0, step = 1;
        if (!takeInt(s, first)) fail(part);
        last = first;
        if (!s.empty() && s.front() == '-') {
            s.remove_prefix(1);
            if (!takeInt(s, last)) fail(part);
            if (!s.empty() && s.front() == 'x') {
                s.remove_prefix(1);
                if (!takeInt(s, step) || step < 1) fail(part);
            }
        }
        // Leftover text fails here, such as the "x5" of "12x5", since a step is read only after a
        // range. A descending range like "10-5" fails too.
        if (!s.empty() || last < first) fail(part);
        if (static_cast<long long>(last) - first > 10'000'000) fail(part);
        // f is a long long so that adding the step cannot overflow when last is near the int
        // limit. "1-10x4" gives 1, 5, 9.
        for (long long f = first; f <= last; f += step) {
            // The set only filters, the vector keeps the order: "5,1-6" gives 5, 1, 2, 3, 4, 6.
            if (seen.insert(static_cast<int>(f)).second) frames.push_back(static_cast<int>(f));
        }
        if (comma == std::string_view::npos) break;
        // After a trailing comma this leaves an empty part, which the next round rejects.
        range.remove_prefix(comma + 1);
    }
    return frames;
}

}  // namespace halvorn_render
