// Per-device state of the GPU road: the compiled kernels, the pool of plane
// sets (the seven working planes of a frame in flight, at most three per
// device within a plane budget), and the caches of uploaded Gaussian weights,
// look tables and output tables. Everything here is guarded by gCtxMu.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "gpu/cl_ref.h"
#include "gpu/kernel_library.h"
#include "gpu/submission.h"
#include "looks/print_process.h"
#include "lut/lut3d.h"

namespace sorvel::gpu {

inline constexpr int kPlanesPerSet = 7;
inline constexpr int kMaxPlaneSets = 3;
inline constexpr uint64_t kPlaneBudgetBytes = 768ull << 20;
inline constexpr size_t kMaxWeightBuffers = 64;
inline constexpr size_t kMaxOutputLuts = 8;
inline constexpr int kMaxWeightRadius = 8192;
inline constexpr int kMaxTableSize = 4096;

struct PlaneSet {
    std::vector<cl::MemRef> buffers;  // seven planes, or none once released
    uint64_t planeBytes = 0;          // bytes of one plane; 0 when released
    bool busy = false;                // lent to a frame
    KernelSet kernels;                // this set's own kernel objects: a frame binds its arguments on them
    uint64_t footprint() const { return buffers.size() * planeBytes; }
};

struct LookGPU {
    cl::MemRef buffer;  // packed table: three floats an entry
    int32_t size = 0;
    bool logDomain = false;
    RGB domainMin{0.0f, 0.0f, 0.0f};
    RGB domainMax{1.0f, 1.0f, 1.0f};
};

struct WeightGPU {
    cl::MemRef buffer;  // 2 radius + 1 floats; null when the device gave none
    int32_t radius = 0;
    uint64_t lastUse = 0;
};

struct OutputLutGPU {
    cl::MemRef buffer;
    int32_t size = 0;
    uint64_t bytes = 0;
    uint64_t lastUse = 0;
};

// Buffers belong to an OpenCL context, so a device's state is kept per
// context and device of the host's queue.
struct DeviceKey {
    cl::cl_context context = nullptr;
    cl::cl_device_id device = nullptr;
    auto operator<=>(const DeviceKey&) const = default;
};

struct DeviceCtx {
    cl::ContextRef context;
    cl::cl_device_id device = nullptr;
    bool compiled = false;
    cl::ProgramRef program;
    std::vector<std::string> pipelines;  // every kernel of the program, checked at the compile
    std::map<int32_t, LookGPU> looks;    // by PrintProcess, never evicted
    std::map<int64_t, WeightGPU> weights;
    std::map<uint64_t, OutputLutGPU> outLuts;  // by table id
    uint64_t outLutClock = 0;
    uint64_t weightClock = 0;
    std::vector<std::unique_ptr<PlaneSet>> planeSets;
    unsigned busyPlaneSets = 0;
};

// A submitted asynchronous frame or copy, by its last command's event (null
// until enqueued).
struct InFlight {
    uint64_t id = 0;
    cl::EventRef last;
};

// The renderer's process-wide state, all under gCtxMu. Every change of a
// counter, flag, plane set or context is followed, after unlocking, by waking
// all waiters of gCtxCv.
extern std::mutex gCtxMu;
extern std::condition_variable gCtxCv;
extern bool gShuttingDown;
extern unsigned gApiCalls;         // entry calls in progress
extern unsigned gContextWaiters;   // threads inside the wait of contextAndPlanes
extern unsigned gAsyncOps;         // asynchronous submissions whose completion has not run
extern std::vector<InFlight> gInFlightCommandBuffers;
extern std::map<DeviceKey, std::unique_ptr<DeviceCtx>> gCtx;

// The context of (context, device), created on first use and compiled from
// `source` until a compile succeeds, and
// one plane set of seven planes of planeBytes lent to the caller (busy and
// counted); null, with nothing lent, on any failure or during shutdown. Waits
// while three sets are busy or the busy sets leave no room in the budget.
DeviceCtx* contextAndPlanes(cl::cl_context context, cl::cl_device_id device, std::string_view source,
                            uint64_t planeBytes, PlaneSet*& out);

// Returns a lent set (either may be null), ending an asynchronous operation
// too when endsAsyncOp; wakes every waiter.
void releasePlanes(DeviceCtx* ctx, PlaneSet* set, bool endsAsyncOp);

// A Gaussian of this sigma on the device; the buffer is null when the device
// could not supply one. Throws std::length_error on a non-finite sigma or a
// radius above kMaxWeightRadius.
WeightGPU weightBuffer(DeviceCtx& ctx, double sigma);

// The uploaded table of a look (PrintProcess 0 to 14), held by `keep`; false
// when it cannot be had.
bool printLookBuffer(DeviceCtx& ctx, int32_t process, LookGPU& out, Submission& keep);

// The first `bytes` bytes of the table's entries on the device, held by
// `keep`; null when the device could not supply them.
cl::cl_mem outputLutBuffer(DeviceCtx& ctx, const LUT3D& lut, uint64_t bytes, Submission& keep);

// Per axis: the minimum and 1 / (maximum - minimum) for a finite domain with
// maximum > minimum, else 0 and 1.
void setDomain(const RGB& domainMin, const RGB& domainMax, float& minR, float& minG, float& minB, float& invR,
               float& invG, float& invB);
void setDomain(const LUT3D& lut, float& minR, float& minG, float& minB, float& invR, float& invG, float& invB);

// A read-only buffer initialised with `bytes` bytes; null when the device
// refuses.
cl::MemRef uploadBuffer(cl::cl_context context, const void* data, size_t bytes);

}  // namespace sorvel::gpu
