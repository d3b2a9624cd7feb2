/*
 * Finds or builds the state of one OpenCL context and device, lends a frame its working planes
 * from a bounded pool, and caches uploaded weights and tables. A frame first calls
 * contextAndPlanes, which compiles, waits for room and lends a set; it then asks for weights and
 * tables on the returned context, and releasePlanes ends the loan and wakes the waiters. The entry
 * points that touch shared state take gCtxMu themselves, and the mutex is not recursive, so
 * callers must not hold it.
 */
#include "gpu/device_context.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

#include "effects/blur.h"
#include "looks/print_catalogue.h"

namespace sorvel::gpu {

using namespace sorvel::cl;

std::mutex gCtxMu;
std::condition_variable gCtxCv;
bool gShuttingDown = false;
unsigned gApiCalls = 0;
unsigned gContextWaiters = 0;
unsigned gAsyncOps = 0;
std::vector<InFlight> gInFlightCommandBuffers;
std::map<DeviceKey, std::unique_ptr<DeviceCtx>> gCtx;

namespace {

// Destroyed before the two above. What a host leaves behind when it exits
// without unloading (which shuts the renderer down) is abandoned rather than
// released: the drivers may be gone by then.
struct AbandonAtExit {
    ~AbandonAtExit()
    {
        for (auto& [key, ctx] : gCtx) (void)ctx.release();
        // The new vector is deliberately left undeleted: it takes over the event references, so
        // the global is destroyed empty and releases nothing.
        if (!gInFlightCommandBuffers.empty()) new std::vector<InFlight>(std::move(gInFlightCommandBuffers));
    }
} gAbandonAtExit;

// Sigmas are cached by whole millionths: 1.25 gives key 1250000.
constexpr double kWeightKeyScale = 1e6;
constexpr double kZeroSigma = 1e-9;

// Compiles the library and checks every kernel; the messages name what failed.
bool compile(DeviceCtx& ctx, std::string_view source)
{
    LibraryBuild build = buildLibrary(ctx.context.get(), ctx.device, source);
    if (!build.program) {
        std::fprintf(stderr, "[Halvorn/OpenCL] Library-Compile fehlgeschlagen: %s\n", build.error.c_str());
        return false;
    }
    ctx.pipelines.clear();
    // These kernels only prove that each name can be created and go away with the probe; every
    // plane set later makes its own from the names kept in ctx.pipelines.
    KernelSet probe;
    std::string failed, error;
    if (!probe.create(build.program.get(), ctx.device, build.kernelNames, failed, error)) {
        std::fprintf(stderr, "[Halvorn/OpenCL] Pipeline %s: %s\n", failed.c_str(), error.c_str());
        return false;
    }
    // Stored only after the probe has passed. A failure above leaves compiled false, so the next
    // frame tries again.
    ctx.program = std::move(build.program);
    ctx.pipelines = std::move(build.kernelNames);
    ctx.looks.clear();
    ctx.compiled = true;
    return true;
}

uint64_t busyFootprint(const DeviceCtx& ctx)
{
    // Saturates instead of wrapping, since a wrapped sum would look like free room to the wait in
    // contextAndPlanes.
    uint64_t sum = 0;
    for (const auto& set : ctx.planeSets)
        if (set->busy) sum = set->footprint() > UINT64_MAX - sum ? UINT64_MAX : sum + set->footprint();
    return sum;
}

void releaseSet(PlaneSet& set)
{
    // The kernels stay, so an emptied set can be refilled without creating them again. With
    // planeBytes at 0 its footprint is 0 too.
    set.buffers.clear();
    set.planeBytes = 0;
}

void lend(DeviceCtx& ctx, PlaneSet& set, PlaneSet*& out)
{
    // Flag and count change together under the caller's lock; releasePlanes undoes both.
    set.busy = true;
    ++ctx.busyPlaneSets;
    out = &set;
}

}  // namespace

MemRef uploadBuffer(cl_context context, const void* data, size_t bytes)
{
    cl_int err = CL_SUCCESS;
    // CL_MEM_COPY_HOST_PTR copies the data during the call, so the caller may free or reuse it on
    // return.
    MemRef b = MemRef::adopt(openCL()->clCreateBuffer(context, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, bytes,
                                                      const_cast<void*>(data), &err));
    if (err != CL_SUCCESS) b.reset();
    return b;
}

DeviceCtx* contextAndPlanes(cl_context context, cl_device_id device, std::string_view source, uint64_t b,
                            PlaneSet*& out)
{
    out = nullptr;
    std::unique_lock lock(gCtxMu);
    if (gShuttingDown) return nullptr;
    std::unique_ptr<DeviceCtx>& slot = gCtx[DeviceKey{context, device}];
    if (!slot) {
        slot = std::make_unique<DeviceCtx>();
        slot->context = ContextRef::retain(context);
        slot->device = device;
    }
    DeviceCtx& ctx = *slot;
    // Compiles with gCtxMu held, so two threads cannot build the same program at once, and other
    // users of the lock wait meanwhile.
    if (!ctx.compiled && !compile(ctx, source)) return nullptr;

    // Rejects an empty plane and a size whose sevenfold product would overflow.
    if (b == 0 || b > UINT64_MAX / kPlanesPerSet) return nullptr;
    const uint64_t need = kPlanesPerSet * b;
    // A frame larger than the budget raises it to its own need, and so runs only when no busy set
    // holds memory. A 3840 x 2160 frame needs 7 x 33177600 = 232243200 bytes, and three such sets
    // fit in 805306368; a 7680 x 4320 frame needs 928972800 and has to run alone.
    const uint64_t budget = std::max(need, kPlaneBudgetBytes);

    ++gContextWaiters;
    // After each wake the shutdown flag is tested before ctx is touched again.
    while (!gShuttingDown) {
        if (ctx.busyPlaneSets >= unsigned(kMaxPlaneSets)) {
            gCtxCv.wait(lock);
            continue;
        }
        // Idle sets are left out because they can be evicted below. The subtraction cannot wrap,
        // as budget is at least need.
        if (ctx.planeSets.empty() || busyFootprint(ctx) <= budget - need) break;
        gCtxCv.wait(lock);
    }
    --gContextWaiters;
    // Wakes the others because the waiter count has changed, also when this thread did not have to
    // wait.
    gCtxCv.notify_all();
    if (gShuttingDown) return nullptr;

    PlaneSet* chosen = nullptr;
    // An idle set with planes of the right size comes first, as it needs no allocation; after that
    // any idle set will do, and its planes are replaced.
    for (const auto& set : ctx.planeSets)
        if (!set->busy && set->planeBytes == b && set->buffers.size() == size_t(kPlanesPerSet)) {
            chosen = set.get();
            break;
        }
    if (chosen == nullptr)
        for (const auto& set : ctx.planeSets)
            if (!set->busy) {
                chosen = set.get();
                break;
            }
    if (chosen == nullptr) {
        if (ctx.planeSets.size() >= size_t(kMaxPlaneSets)) return nullptr;
        chosen = ctx.planeSets.emplace_back(std::make_unique<PlaneSet>()).get();
    }

    // Evict the largest idle sets until this frame fits the budget.
    const auto othersTotal = [&] {
        // Counts the chosen set at its coming size rather than its present one, and idle sets as
        // well as busy ones, since both occupy memory.
        uint64_t total = need;
        for (const auto& set : ctx.planeSets)
            if (set.get() != chosen) total += set->footprint();
        return total;
    };
    // Ends because each round empties one set. The busy sets alone already fit, by the wait above,
    // so evicting idle ones is enough.
    while (othersTotal() > budget) {
        PlaneSet* victim = nullptr;
        for (const auto& set : ctx.planeSets)
            if (set.get() != chosen && !set->busy && set->footprint() > 0 &&
                (victim == nullptr || set->footprint() > victim->footprint()))
                victim = set.get();
        if (victim == nullptr) return nullptr;
        releaseSet(*victim);
    }

    // Created on the set's first loan. If that fails, the set stays in the pool idle, and a later
    // frame tries again.
    if (chosen->kernels.empty()) {
        std::string failed, error;
        if (!chosen->kernels.create(ctx.program.get(), ctx.device, ctx.pipelines, failed, error)) return nullptr;
    }
    if (chosen->buffers.size() == size_t(kPlanesPerSet) && chosen->planeBytes == b) {
        lend(ctx, *chosen, out);
        return &ctx;
    }
    // Drops the old planes before asking for new ones, so that both are not held at once.
    releaseSet(*chosen);
    for (int i = 0; i < kPlanesPerSet; ++i) {
        cl_int err = CL_SUCCESS;
        // The host cannot read, write or map these planes; only kernels and copies on the device
        // reach them.
        MemRef plane = MemRef::adopt(openCL()->clCreateBuffer(ctx.context.get(), CL_MEM_READ_WRITE | CL_MEM_HOST_NO_ACCESS,
                                                              size_t(b), nullptr, &err));
        if (!plane || err != CL_SUCCESS) {
            // Gives up the planes already made: the set stays idle with a footprint of 0 and was
            // never counted as busy.
            releaseSet(*chosen);
            lock.unlock();
            gCtxCv.notify_all();
            return nullptr;
        }
        chosen->buffers.push_back(std::move(plane));
    }
    // Set only once all seven planes exist, so a half-filled set cannot pass for a fitting one.
    chosen->planeBytes = b;
    lend(ctx, *chosen, out);
    return &ctx;
}

void releasePlanes(DeviceCtx* ctx, PlaneSet* set, bool endsAsyncOp)
{
    {
        std::lock_guard lock(gCtxMu);
        // The planes are kept, ready for the next frame of the same size.
        if (set != nullptr) set->busy = false;
        if (ctx != nullptr && set != nullptr && ctx->busyPlaneSets > 0) --ctx->busyPlaneSets;
        if (endsAsyncOp && gAsyncOps > 0) --gAsyncOps;
    }
    // Wakes all, since threads on this one condition variable may be waiting for different things.
    gCtxCv.notify_all();
}

WeightGPU weightBuffer(DeviceCtx& ctx, double sigma)
{
    if (!std::isfinite(sigma)) throw std::length_error("nicht-endliches Gaussian-Sigma");
    const double s = std::max(sigma, 0.0);
    int radius = 0;
    if (s > kZeroSigma) {
        // Compared as a double before the cast, because converting an out-of-range value to int is
        // undefined.
        const double r = std::ceil(kGaussTruncation * s);
        if (r > kMaxWeightRadius) throw std::length_error("Gaussian-Radius überschreitet Sicherheitslimit");
        radius = std::max(int(r), 1);
    }
    const auto key = static_cast<int64_t>(std::llround(s * kWeightKeyScale));

    std::lock_guard lock(gCtxMu);
    if (const auto it = ctx.weights.find(key); it != ctx.weights.end()) {
        it->second.lastUse = ++ctx.weightClock;
        return it->second;
    }
    // The same weights the CPU road blurs with.
    const std::vector<float> w = radius == 0 ? std::vector<float>{1.0f} : gaussKernel(s);
    WeightGPU entry;
    // Taken from the kernel's real length: 7 weights give radius 3, the single weight gives 0.
    entry.radius = int32_t(w.size() / 2);
    entry.lastUse = ++ctx.weightClock;
    entry.buffer = uploadBuffer(ctx.context.get(), w.data(), w.size() * sizeof(float));
    // A failed upload is not cached, so the next call tries again.
    if (!entry.buffer) return entry;
    ctx.weights[key] = entry;
    // Evicts the least recently used entry. The new one carries the highest clock value, so it
    // survives.
    while (ctx.weights.size() > kMaxWeightBuffers) {
        auto oldest = ctx.weights.begin();
        for (auto it = ctx.weights.begin(); it != ctx.weights.end(); ++it)
            if (it->second.lastUse < oldest->second.lastUse) oldest = it;
        ctx.weights.erase(oldest);
    }
    return entry;
}

bool printLookBuffer(DeviceCtx& ctx, int32_t process, LookGPU& out, Submission& keep)
{
    if (process < 0 || process >= kProcessOff) return false;
    std::lock_guard lock(gCtxMu);
    auto it = ctx.looks.find(process);
    if (it == ctx.looks.end()) {
        const LUT3D& lut = printLut(PrintProcess(process));
        // The table must be a full cube: size 33 needs 35937 entries. A shorter one would make the
        // upload read past its end.
        if (lut.size < 2 || lut.size > kMaxTableSize ||
            lut.data.size() != size_t(lut.size) * size_t(lut.size) * size_t(lut.size))
            return false;
        LookGPU entry;
        entry.buffer = uploadBuffer(ctx.context.get(), lut.data.data(), lut.data.size() * sizeof(RGB));
        if (!entry.buffer) return false;
        entry.size = lut.size;
        entry.logDomain = lut.logDomain;
        entry.domainMin = lut.domainMin;
        entry.domainMax = lut.domainMax;
        it = ctx.looks.emplace(process, std::move(entry)).first;
    }
    out = it->second;
    keep.keepAlive(out.buffer.get());
    return true;
}

cl_mem outputLutBuffer(DeviceCtx& ctx, const LUT3D& lut, uint64_t bytes, Submission& keep)
{
    // A table with id 0 is not cached but uploaded on every call. keepAlive must come before the
    // return, which drops the local reference.
    if (lut.id == 0) {
        const MemRef fresh = uploadBuffer(ctx.context.get(), lut.data.data(), size_t(bytes));
        keep.keepAlive(fresh.get());
        return fresh.get();
    }
    std::lock_guard lock(gCtxMu);
    // Size and length must match as well as the id, but the entries are not compared: a table
    // whose contents change needs a new id.
    if (const auto it = ctx.outLuts.find(lut.id);
        it != ctx.outLuts.end() && it->second.size == lut.size && it->second.bytes == bytes) {
        it->second.lastUse = ++ctx.outLutClock;
        keep.keepAlive(it->second.buffer.get());
        return it->second.buffer.get();
    }
    // Uploaded before the map is touched, so a failure leaves any older entry under this id as it
    // was.
    MemRef buffer = uploadBuffer(ctx.context.get(), lut.data.data(), size_t(bytes));
    if (!buffer) return nullptr;
    OutputLutGPU& entry = ctx.outLuts[lut.id];
    entry = {buffer, lut.size, bytes, ++ctx.outLutClock};
    while (ctx.outLuts.size() > kMaxOutputLuts) {
        auto oldest = ctx.outLuts.begin();
        for (auto it = ctx.outLuts.begin(); it != ctx.outLuts.end(); ++it)
            if (it->second.lastUse < oldest->second.lastUse) oldest = it;
        ctx.outLuts.erase(oldest);
    }
    keep.keepAlive(buffer.get());
    return buffer.get();
}

void setDomain(const RGB& domainMin, const RGB& domainMax, float& minR, float& minG, float& minB, float& invR,
               float& invG, float& invB)
{
    const auto axis = [](float lo, float hi, float& mn, float& inv) {
        // Each axis is judged alone. A domain of -0.5 to 1.5 gives mn -0.5 and inv 0.5, so (v -
        // mn) * inv takes 0.5 to 0.5 and 1.5 to 1; an empty or reversed one falls back to 0 to 1.
        if (std::isfinite(lo) && std::isfinite(hi) && hi > lo) {
            mn = lo;
            inv = 1.0f / (hi - lo);
        } else {
            mn = 0.0f;
            inv = 1.0f;
        }
    };
    axis(domainMin.r, domainMax.r, minR, invR);
    axis(domainMin.g, domainMax.g, minG, invG);
    axis(domainMin.b, domainMax.b, minB, invB);
}

void setDomain(const LUT3D& lut, float& minR, float& minG, float& minB, float& invR, float& invG, float& invB)
{
    setDomain(lut.domainMin, lut.domainMax, minR, minG, minB, invR, invG, invB);
}

}  // namespace sorvel::gpu
