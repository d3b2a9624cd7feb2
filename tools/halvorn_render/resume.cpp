/*
 * Finds the frames still to be rendered by reading the output files that exist, several at once.
 * Existing files are listed first, the runBatch callbacks read them and mark the good ones, and
 * every frame without a mark is returned.
 */
#include "tools/halvorn_render/resume.h"

#include "tools/halvorn_render/batch.h"
#include "tools/halvorn_render/image_io.h"
#include "tools/halvorn_render/interrupt.h"

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace halvorn_render {

std::vector<int> framesToRender(const FramePattern& output, const std::vector<int>& frames, int jobs,
                                std::int64_t maxPixels)
{
    std::vector<std::size_t> present;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(framePath(output, frames[i]), ec)) present.push_back(i);
    }
    // char and not bool: std::vector<bool> packs neighbours into shared bytes, and workers write
    // their own elements at the same time.
    std::vector<char> complete(frames.size(), 0);
    std::vector<SourceImage> buffers(static_cast<std::size_t>(jobs));
    runBatch(
        static_cast<int>(present.size()), jobs,
        [&](int item, int worker) {
            const std::size_t i = present[static_cast<std::size_t>(item)];
            const std::string path = framePath(output, frames[i]);
            try {
                // The pixels are not used; what counts is whether the read throws. Each worker
                // reuses its own buffer, so reads do not share memory.
                readImage(path, buffers[static_cast<std::size_t>(worker)], maxPixels);
                complete[i] = 1;
            } catch (const std::runtime_error& e) {
                std::fprintf(stderr, "halvorn-render: rendering \"%s\" again: %s\n", path.c_str(), e.what());
            }
        },
        [] { return stopRequested(); });

    // A file left unread after a stop request has no mark either, so it is listed for rendering
    // and not assumed complete.
    std::vector<int> left;
    for (std::size_t i = 0; i < frames.size(); ++i)
        if (!complete[i]) left.push_back(frames[i]);
    const std::size_t kept = frames.size() - left.size();
    if (kept > 0)
        std::fprintf(stderr, "halvorn-render: %zu of %zu %s complete already (--skip-existing)\n", kept,
                     frames.size(), frames.size() == 1 ? "frame is" : kept == 1 ? "frames is" : "frames are");
    return left;
}

}  // namespace halvorn_render
