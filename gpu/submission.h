// One frame's GPU work: commands recorded first, then enqueued together in
// recording order on the host's queue. Every buffer they bind is held from
// recording until the commands are queued; from then on OpenCL keeps alive
// what queued commands use, so nothing of the host's is retained past the
// render call. Recording touches no device, so a frame that fails while it is
// being put together leaves nothing queued.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "gpu/cl_ref.h"

namespace sorvel::gpu {

// A kernel argument: a buffer, with the bytes the dispatch reads and writes
// through it, or a small constant passed by value.
struct KernelArg {
    cl::cl_mem mem = nullptr;
    uint64_t readBytes = 0;
    uint64_t writtenBytes = 0;
    size_t size = 0;  // by-value constants only
    std::array<std::byte, 16> value{};

    static KernelArg in(cl::cl_mem m, uint64_t bytes) { return {m, bytes, 0}; }
    static KernelArg out(cl::cl_mem m, uint64_t bytes) { return {m, 0, bytes}; }
    static KernelArg inOut(cl::cl_mem m, uint64_t bytes) { return {m, bytes, bytes}; }
    template <class T>
    static KernelArg constant(const T& v)
    {
        static_assert(std::is_trivially_copyable_v<T> && sizeof(T) <= 16);
        KernelArg a;
        a.size = sizeof(T);
        std::memcpy(a.value.data(), &v, sizeof(T));
        return a;
    }
};

// Global-memory bytes one dispatch moves, counted from its arguments, and
// the device time it took when its queue profiles.
struct DispatchTraffic {
    std::string kernel;
    uint64_t readBytes = 0;
    uint64_t writtenBytes = 0;
    uint64_t nanoseconds = 0;
};

class Submission {
public:
    // The kernel over a w x h grid of 16 x 16 groups (work-items beyond w, h
    // return at once); the arguments take positions 0, 1, ... in order. With
    // perItem above 1 each work-item takes that many neighbouring elements of
    // a row: the grid is ceil(w / perItem) x h and the kernel ends the last
    // run of a row at the row's end. perItem below 1 throws
    // std::invalid_argument.
    void dispatch(cl::cl_kernel kernel, const char* name, int w, int h, std::span<const KernelArg> args,
                  int perItem = 1);
    void dispatch(cl::cl_kernel kernel, const char* name, int w, int h, std::initializer_list<KernelArg> args,
                  int perItem = 1)
    {
        dispatch(kernel, name, w, h, std::span<const KernelArg>(args.begin(), args.size()), perItem);
    }
    // Copies `rows` rows of rowBytes bytes between two pitched buffers.
    void copyRows(cl::cl_mem src, size_t srcPitch, cl::cl_mem dst, size_t dstPitch, size_t rowBytes, size_t rows);
    // Holds a buffer until the commands are queued, bound or not.
    void keepAlive(cl::cl_mem buffer);

    bool empty() const { return commands_.empty(); }
    const std::vector<DispatchTraffic>& traffic() const { return traffic_; }
    // On a queue that profiles (CL_QUEUE_PROFILING_ENABLE), the event of every
    // command enqueued, in recording order; empty otherwise.
    const std::vector<cl::EventRef>& events() const { return events_; }

    // Enqueues every command in recording order (chained by events when the
    // queue executes out of order), flushes the queue, lets go of the held
    // buffers and returns the last command's event. A failed enqueue throws
    // std::runtime_error naming the command, after the commands already
    // queued have finished.
    cl::EventRef enqueue(cl::cl_command_queue queue);

private:
    struct Command {
        cl::cl_kernel kernel = nullptr;  // null: a row copy
        size_t firstArg = 0;
        size_t argCount = 0;
        size_t w = 0, h = 0;  // grid, or row bytes and rows of a copy
        size_t srcPitch = 0, dstPitch = 0;
        cl::cl_mem src = nullptr, dst = nullptr;
    };
    std::vector<Command> commands_;
    std::vector<KernelArg> args_;
    std::vector<DispatchTraffic> traffic_;
    std::vector<cl::EventRef> events_;
    std::vector<cl::MemRef> held_;
};

// Runs fn once, on a driver thread, when the event's command has finished:
// with CL_COMPLETE, or a negative error status.
cl::cl_int whenFinished(cl::cl_event event, cl::EventNotify fn, void* user);

// The event's execution status: CL_COMPLETE, a pending state, or negative on
// error (also when the status cannot be read).
cl::cl_int executionStatus(cl::cl_event event);

// Waits until the event's command has finished; never call it under a lock
// a completion callback takes.
void waitFor(cl::cl_event event);

}  // namespace sorvel::gpu
