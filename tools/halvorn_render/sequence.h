// Numbered file names and frame lists. A path holds at most one frame token:
// "%d" or "%0Nd" (printf style) or a run of N '#' (N digits, zero padded);
// "%%" is a literal '%'. Anything else after a '%' is a bad pattern.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace halvorn_render {

struct FramePattern {
    std::string text;    // as given
    std::string prefix;  // before the token, "%%" already made '%'
    std::string suffix;  // after it
    int padding = 0;     // minimum digits
    bool numbered = false;
};

// Throws std::invalid_argument with "bad frame pattern" and the reason.
FramePattern parseFramePattern(std::string_view path);

// The path of one frame; the pattern's text unchanged when it is not numbered.
std::string framePath(const FramePattern& pattern, int frame);

// Frames whose files exist, ascending.
std::vector<int> framesOnDisk(const FramePattern& pattern);

// "12", "1-100", "1-100x5" (every 5th), "-3--1", and lists of them joined by
// ','; frames in the order given, duplicates kept out. Throws
// std::invalid_argument naming the part that is not a frame range.
std::vector<int> parseFrameRange(std::string_view range);

}  // namespace halvorn_render
