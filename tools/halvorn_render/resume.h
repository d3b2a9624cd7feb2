// Resuming a partly rendered run (--skip-existing). Frames are written under
// a temporary name and renamed once complete, so a stopped or killed run
// leaves no half-written frame under its final name, and its temporary files
// are never taken for frames. A file that is there but does not read to the
// end (a copy cut short, a full disk, another program) is rendered again.
#pragma once

#include "tools/halvorn_render/sequence.h"

#include <cstdint>
#include <vector>

namespace halvorn_render {

// The frames, in their order, whose output file is missing or does not read
// completely; `jobs` files are read at once. Says on standard error how many
// frames are kept, and which files are rendered again and why.
std::vector<int> framesToRender(const FramePattern& output, const std::vector<int>& frames, int jobs,
                                std::int64_t maxPixels);

}  // namespace halvorn_render
