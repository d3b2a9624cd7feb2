/*
 * Records kernel dispatches and row copies, then replays them onto a command queue in the order
 * recorded. Commands and traffic entries are added in pairs, so one index serves both lists, while
 * arguments lie in one shared list that each command refers to by range. Recorded buffers are kept
 * referenced until enqueue has flushed the queue. The event enqueue returns stands for the last
 * command and is what the functions at the end of the file work on.
 */
#include "gpu/submission.h"

#include <stdexcept>

#include "gpu/kernel_library.h"

namespace sorvel::gpu {

using namespace sorvel::cl;

namespace {

// 1080 becomes 1095 / 16 * 16 = 1088; 1920 and 0 stay as they are.
size_t roundUp(size_t n) { return (n + kGroupEdge - 1) / kGroupEdge * kGroupEdge; }

}  // namespace

// Null is expected here, since dispatch passes the buffer of plain value arguments too. A buffer
// used by several commands is held once.
void Submission::keepAlive(cl_mem buffer)
{
    if (buffer == nullptr) return;
    for (const MemRef& h : held_)
        if (h.get() == buffer) return;
    held_.push_back(MemRef::retain(buffer));
}

void Submission::dispatch(cl_kernel kernel, const char* name, int w, int h, std::span<const KernelArg> args,
                          int perItem)
{
    // Checked before anything is recorded, so the lists stay in step when it throws.
    if (perItem < 1) throw std::invalid_argument(std::string(name) + ": fewer than one element per work-item");
    DispatchTraffic t{name, 0, 0};
    for (const KernelArg& a : args) {
        keepAlive(a.mem);
        t.readBytes += a.readBytes;
        t.writtenBytes += a.writtenBytes;
    }
    Command c;
    c.kernel = kernel;
    // An index rather than a pointer, because args_ may move as it grows. It has to be taken
    // before the insert below.
    c.firstArg = args_.size();
    c.argCount = args.size();
    // Rounds up so that a partial run gets a work-item: 1921 pixels at 8 per item give 1928 / 8 =
    // 241.
    c.w = (size_t(w) + size_t(perItem) - 1) / size_t(perItem);
    c.h = size_t(h);
    args_.insert(args_.end(), args.begin(), args.end());
    commands_.push_back(c);
    traffic_.push_back(std::move(t));
}

void Submission::copyRows(cl_mem src, size_t srcPitch, cl_mem dst, size_t dstPitch, size_t rowBytes, size_t rows)
{
    keepAlive(src);
    keepAlive(dst);
    // The kernel is left unset, and by that enqueue recognises a copy.
    Command c;
    c.w = rowBytes;
    c.h = rows;
    c.src = src;
    c.dst = dst;
    c.srcPitch = srcPitch;
    c.dstPitch = dstPitch;
    commands_.push_back(c);
    traffic_.push_back({"copy", uint64_t(rowBytes) * rows, uint64_t(rowBytes) * rows});
}

EventRef Submission::enqueue(cl_command_queue queue)
{
    const Api& api = *openCL();
    cl_command_queue_properties props = 0;
    api.clGetCommandQueueInfo(queue, CL_QUEUE_PROPERTIES, sizeof props, &props, nullptr);
    const bool chain = (props & CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE) != 0;
    const bool profiling = (props & CL_QUEUE_PROFILING_ENABLE) != 0;
    events_.clear();

    EventRef last;
    size_t queued = 0;
    // Waits for the commands already queued before throwing, so they are no longer running when
    // the caller starts to release things.
    const auto fail = [&](const std::string& what, cl_int err) {
        if (queued > 0) api.clFinish(queue);
        throw std::runtime_error(what + ": " + errorName(err));
    };
    for (const Command& c : commands_) {
        const bool isLast = &c == &commands_.back();
        cl_event event = nullptr;
        // Events are requested just where needed: to chain commands on an out-of-order queue, to
        // time them, or to mark the end.
        cl_event* eventOut = chain || isLast || profiling ? &event : nullptr;
        const cl_event prev = last.get();
        const cl_uint waitCount = chain && prev != nullptr ? 1 : 0;
        const cl_event* waitList = waitCount > 0 ? &prev : nullptr;
        cl_int err = CL_SUCCESS;
        if (c.kernel == nullptr) {
            const size_t origin[3] = {0, 0, 0};
            // Bytes per row, rows, and one slice.
            const size_t region[3] = {c.w, c.h, 1};
            err = api.clEnqueueCopyBufferRect(queue, c.src, c.dst, origin, origin, region, c.srcPitch, 0, c.dstPitch,
                                              0, waitCount, waitList, eventOut);
            if (err != CL_SUCCESS) fail("clEnqueueCopyBufferRect", err);
        } else {
            for (size_t i = 0; i < c.argCount; ++i) {
                const KernelArg& a = args_[c.firstArg + i];
                // Arguments are captured at the enqueue, so one kernel can appear in several
                // commands with different values.
                err = a.mem != nullptr ? api.clSetKernelArg(c.kernel, cl_uint(i), sizeof(cl_mem), &a.mem)
                                       : api.clSetKernelArg(c.kernel, cl_uint(i), a.size, a.value.data());
                if (err != CL_SUCCESS) fail(traffic_[&c - commands_.data()].kernel + " argument " + std::to_string(i), err);
            }
            // Rounding adds work-items beyond w and h; the kernels have to return early for those,
            // as RUN_OR_RETURN does.
            const size_t global[2] = {roundUp(c.w), roundUp(c.h)};
            const size_t local[2] = {size_t(kGroupEdge), size_t(kGroupEdge)};
            err = api.clEnqueueNDRangeKernel(queue, c.kernel, 2, nullptr, global, local, waitCount, waitList, eventOut);
            if (err != CL_SUCCESS) fail(traffic_[&c - commands_.data()].kernel, err);
        }
        ++queued;
        // Takes a second reference first; the one from the enqueue call then passes to last.
        if (profiling) events_.push_back(EventRef::retain(event));
        if (eventOut != nullptr) last = EventRef::adopt(event);
    }
    const cl_int err = api.clFlush(queue);
    if (err != CL_SUCCESS) fail("clFlush", err);
    // OpenCL keeps a released buffer until the queued commands that use it have finished.
    held_.clear();
    return last;
}

cl_int whenFinished(cl_event event, EventNotify fn, void* user)
{
    // The callback also fires when the command ended in an error, and may run on a driver's
    // thread.
    return openCL()->clSetEventCallback(event, CL_COMPLETE, fn, user);
}

cl_int executionStatus(cl_event event)
{
    cl_int status = CL_INVALID_EVENT;
    const cl_int err =
        openCL()->clGetEventInfo(event, CL_EVENT_COMMAND_EXECUTION_STATUS, sizeof status, &status, nullptr);
    // Positive means pending, 0 complete, negative an error of the command or of the query itself.
    return err == CL_SUCCESS ? status : err;
}

void waitFor(cl_event event)
{
    // An empty submission yields a null event, for which there is nothing to wait.
    if (event != nullptr) openCL()->clWaitForEvents(1, &event);
}

}  // namespace sorvel::gpu
