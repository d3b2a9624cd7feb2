// Frames of a sequence read, rendered and written at the same time: while
// one frame renders, the next is read and the last one written, each stage
// on threads of its own. Frames pass between the stages through bounded
// queues of fixed buffers: `inputs` frames read and not yet rendered (or
// written, for a frame written as read), `outputs` frames rendered and not
// yet written. The buffers are indices into the caller's own images, which
// are reused frame after frame. An optional last stage finishes written
// frames one at a time in frame order (a file flushed to disk and put in
// place), so writers go on encoding while the disk catches up.
#pragma once

#include <functional>

namespace halvorn_render {

struct PipelineShape {
    int readers = 1;    // 0: no read stage, the render takes no input buffer
    int renderers = 1;  // frames rendering at once, each on its own worker
    int writers = 1;
    int inputs = 2;  // at least `readers` + `renderers` keeps every stage busy
    int outputs = 2;  // at least `renderers` + `writers`
    // With a finish stage, frames written and waiting to be finished (at
    // least 1): while that many wait, no further frame starts rendering.
    int finishing = 0;
};

// What is written for a frame: its rendered output, or its input as read (a
// frame the effect leaves alone).
enum class Written { Output, Input };

struct PipelineWork {
    std::function<void(int item, int input)> read;
    // input is -1 without a read stage.
    std::function<Written(int item, int input, int output, int renderer)> render;
    // buffer is an output or (Written::Input) an input.
    std::function<void(int item, Written what, int buffer)> write;
    // Optional: called after the write, on a thread of its own, in the order
    // of the items; a frame counts as written once it returns. A frame
    // written but never finished (one after a failed frame) is left to the
    // caller to discard.
    std::function<void(int item)> finish;
};

// Runs items 0..count-1 through the stages, read in order, and returns how
// many were written. The first exception stops reading; the frames before
// the failed one are still rendered and written, none after it, and the
// exception is rethrown at the end. A thread that cannot be started
// (std::runtime_error) fails the run the same way before any frame. A stop
// request stops reading and rendering; every frame rendered is written.
int runPipeline(int count, const PipelineShape& shape, const PipelineWork& work,
                const std::function<bool()>& stopRequested);

}  // namespace halvorn_render
