#include "gpu/frame_encoder.h"

#include <cmath>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <utility>

#include "effects/blur.h"
#include "gpu/async_work.h"
#include "gpu/device_context.h"
#include "gpu/frame_block.h"
#include "gpu/image_buffers.h"
#include "gpu/row_run.h"

// Kernel arguments sit at the kernels' binding indexes: the buffers and
// constants of a kernel from 0, null buffers up to the frame parameter block
// at 9, and for k_grain_prepare the grain block and the two cell maps at 10
// to 12.

namespace sorvel::gpu {

using namespace sorvel::cl;

namespace {

constexpr int kPyramidMinSize = 32;
constexpr double kPyramidMinSigma = 8.0;
// The blur before each halving.
constexpr double kPyramidStepSigma = 1.0;

std::vector<DispatchTraffic> gLastFrameTraffic;
// The last frame's command events on a profiling queue; abandoned rather
// than released when the module goes, as the drivers may be gone by then.
struct LastFrameEvents {
    std::vector<EventRef> events;
    ~LastFrameEvents()
    {
        if (!events.empty()) new std::vector<EventRef>(std::move(events));
    }
} gLastFrame;

void keepProfilingEvents(const Submission& sub)
{
    std::lock_guard lock(gCtxMu);
    gLastFrame.events = sub.events();
}

// Returns a lent plane set on every way out that does not hand the frame
// to the GPU.
class PlaneGuard {
public:
    PlaneGuard(DeviceCtx* ctx, PlaneSet* set) : ctx_(ctx), set_(set) {}
    PlaneGuard(const PlaneGuard&) = delete;
    PlaneGuard& operator=(const PlaneGuard&) = delete;
    ~PlaneGuard()
    {
        if (set_ != nullptr) releasePlanes(ctx_, set_, false);
    }
    void handOver() { set_ = nullptr; }

private:
    DeviceCtx* ctx_;
    PlaneSet* set_;
};

// The dispatches of one frame, recorded into its submission.
class Enc {
public:
    Enc(DeviceCtx& ctx, PlaneSet& set, Submission& sub, cl_mem params, int W, int H)
        : ctx(ctx), sub(sub), W(W), H(H), params_(params), kernels_(set.kernels)
    {
    }

    // A frame-sized dispatch; the parameter block goes to index 9, the slots
    // between the arguments and it hold null buffers. perItem: the pixels of
    // a row each work-item takes (kRowRun for the kernels that run in row
    // runs).
    void run(const char* name, std::vector<KernelArg> all, int perItem = 1)
    {
        cl_kernel k = kernel(name, "fehlende OpenCL-Pipeline");
        checkBuffers(all, "nil OpenCL-Buffer");
        all.resize(kFrameParamsIndex, KernelArg::constant(cl_mem{}));
        all.push_back(KernelArg::in(params_, sizeof(FrameParams)));
        sub.dispatch(k, name, W, H, all, perItem);
    }

    // k_grain_prepare: nine planes, the parameter block, the grain block and
    // the two cell maps.
    void runGrain(const char* name, std::initializer_list<KernelArg> planes, cl_mem grain, cl_mem xMap, cl_mem yMap,
                 int perItem = 1)
    {
        cl_kernel k = kernel(name, "fehlende Grain-Pipeline/Buffer");
        checkBuffers(planes, "fehlende Grain-Pipeline/Buffer");
        if (grain == nullptr || xMap == nullptr || yMap == nullptr)
            throw std::runtime_error("fehlende Grain-Pipeline/Buffer");
        std::vector<KernelArg> all(planes);
        all.push_back(KernelArg::in(params_, sizeof(FrameParams)));
        static_assert(kFrameParamsIndex == 9 && kGrainParamsIndex == 10);
        all.push_back(KernelArg::in(grain, sizeof(GrainParams)));
        all.push_back(KernelArg::in(xMap, uint64_t(W) * 4));
        all.push_back(KernelArg::in(yMap, uint64_t(H) * 4));
        sub.dispatch(k, name, W, H, all, perItem);
    }

    // A dispatch over an explicit w x h grid, without the parameter block.
    void runD(const char* name, int w, int h, const std::vector<KernelArg>& args, int perItem = 1)
    {
        cl_kernel k = kernel(name, "fehlende OpenCL-Pipeline");
        checkBuffers(args, "nil OpenCL-Buffer");
        sub.dispatch(k, name, w, h, args, perItem);
    }

    uint64_t planeBytes() const { return uint64_t(W) * uint64_t(H) * 4; }

    DeviceCtx& ctx;
    Submission& sub;
    const int W, H;

private:
    cl_kernel kernel(const char* name, const char* missing) const
    {
        cl_kernel k = kernels_.find(name);
        if (k == nullptr) throw std::runtime_error(missing);
        return k;
    }
    static void checkBuffers(std::span<const KernelArg> args, const char* missing)
    {
        for (const KernelArg& a : args)
            if (a.size == 0 && a.mem == nullptr) throw std::runtime_error(missing);
    }

    cl_mem params_;
    const KernelSet& kernels_;
};

WeightGPU weights(Enc& e, double sigma)
{
    WeightGPU w = weightBuffer(e.ctx, sigma);
    if (!w.buffer) throw std::bad_alloc();
    e.sub.keepAlive(w.buffer.get());
    return w;
}

uint64_t weightBytes(const WeightGPU& w) { return (2 * uint64_t(w.radius) + 1) * 4; }

// A w x h blur from src into dst through tmp, by the kernels that take the
// frame's size when framed, else by those given the size. A vertical radius
// the tile holds takes one pass, straight into dst, or into tmp when dst is
// src. Returns the plane that holds the result (src when there is no blur).
cl_mem blurPlane(Enc& e, cl_mem src, cl_mem dst, cl_mem tmp, int w, int h, double sigmaX, double sigmaY, bool framed)
{
    if (sigmaX <= 0.0 && sigmaY <= 0.0) return src;
    const WeightGPU wx = weights(e, sigmaX);
    const WeightGPU wy = weights(e, sigmaY);
    const uint64_t bytes = uint64_t(w) * uint64_t(h) * 4;
    const KernelArg wxArgs[] = {KernelArg::in(wx.buffer.get(), weightBytes(wx)), KernelArg::constant(cl_int(wx.radius))};
    const KernelArg wyArgs[] = {KernelArg::in(wy.buffer.get(), weightBytes(wy)), KernelArg::constant(cl_int(wy.radius))};
    const auto pass = [&](const char* frameKernel, const char* sizedKernel, cl_mem in, cl_mem out,
                          std::initializer_list<std::span<const KernelArg>> weightArgs) {
        std::vector<KernelArg> args = {KernelArg::in(in, bytes), KernelArg::out(out, bytes)};
        for (const std::span<const KernelArg> a : weightArgs) args.insert(args.end(), a.begin(), a.end());
        if (framed) {
            e.run(frameKernel, std::move(args), kRowRun);
            return;
        }
        args.push_back(KernelArg::constant(cl_int2{{w, h}}));
        e.runD(sizedKernel, w, h, args, kRowRun);
    };
    if (wy.radius <= kTileRadius) {
        const cl_mem out = dst != src ? dst : tmp;
        pass("k_blur_hv", "k_blur_hv_d", src, out, {wxArgs, wyArgs});
        return out;
    }
    pass("k_blur_h", "k_blur_h_d", src, tmp, {wxArgs});
    pass("k_blur_v", "k_blur_v_d", tmp, dst, {wyArgs});
    return dst;
}

// A frame-sized blur; a vertical sigma below 0 takes the horizontal one.
cl_mem blurTo(Enc& e, cl_mem src, cl_mem dst, cl_mem tmp, const BlurSigmas& s)
{
    return blurPlane(e, src, dst, tmp, e.W, e.H, s.x, s.y < 0.0 ? s.x : s.y, true);
}

// A frame-sized blur with the per-pixel step that reads it fused into its
// last pass: `kernel` takes the blur's input and output and its last pass's
// weights at 0 to 3 (0 to 5 for a one-pass blur), then `tail`. Records
// nothing and returns false when the blur does not take the shape the
// kernel is for: one pass (onePass) or two. dst: the output's argument, as
// the kernel reads or writes it.
bool blurThen(Enc& e, cl_mem src, const KernelArg& dst, cl_mem tmp, const BlurSigmas& s, bool onePass,
              const char* kernel, std::initializer_list<KernelArg> tail)
{
    const double sigmaY = s.y < 0.0 ? s.x : s.y;
    if (s.x <= 0.0 || sigmaY <= 0.0) return false;
    const WeightGPU wx = weights(e, s.x);
    const WeightGPU wy = weights(e, sigmaY);
    if ((wy.radius <= kTileRadius) != onePass) return false;
    const uint64_t n = e.planeBytes();
    const KernelArg wxArgs[] = {KernelArg::in(wx.buffer.get(), weightBytes(wx)), KernelArg::constant(cl_int(wx.radius))};
    const KernelArg wyArgs[] = {KernelArg::in(wy.buffer.get(), weightBytes(wy)), KernelArg::constant(cl_int(wy.radius))};
    std::vector<KernelArg> args;
    if (onePass) {
        args = {KernelArg::in(src, n), dst, wxArgs[0], wxArgs[1], wyArgs[0], wyArgs[1]};
    } else {
        e.run("k_blur_h", {KernelArg::in(src, n), KernelArg::out(tmp, n), wxArgs[0], wxArgs[1]}, kRowRun);
        args = {KernelArg::in(tmp, n), dst, wyArgs[0], wyArgs[1]};
    }
    args.insert(args.end(), tail.begin(), tail.end());
    e.run(kernel, std::move(args), kRowRun);
    return true;
}

// The pyramid level rule of the CPU road: halve while the remaining blur is
// wide, blur the smallest level, and scale back up. How often to halve, and
// the blur left for the smallest level in its own pixels.
struct PyramidPlan {
    int halvings = 0;
    double sigmaX = 0.0, sigmaY = 0.0;
};

PyramidPlan pyramidPlan(int W, int H, double sigmaX, double sigmaY)
{
    if (W < kPyramidMinSize || H < kPyramidMinSize || std::max(sigmaX, sigmaY) <= kPyramidMinSigma)
        return {0, sigmaX, sigmaY};
    int w = W, h = H, halvings = 0;
    double s = 1.0, V = 0.0;
    for (;;) {
        const double rx = std::sqrt(std::max(sigmaX * sigmaX - V, 0.0));
        const double ry = std::sqrt(std::max(sigmaY * sigmaY - V, 0.0));
        if (std::max(rx, ry) / s <= kPyramidMinSigma || w < kPyramidMinSize || h < kPyramidMinSize)
            return {halvings, rx / s, ry / s};
        ++halvings;
        w = (w + 1) / 2;
        h = (h + 1) / 2;
        V += s * s;
        s *= 2.0;
        V += s * s / 12.0;
    }
}

// One pyramid on its way: its levels live at the start of two frame-sized
// planes, dst (where the result ends) and spare; the first level may be a
// plane of its own, which stays as it is.
struct Pyramid {
    cl_mem dst, spare;
    cl_mem cur;  // the current level
    int w, h;
    std::vector<std::pair<int, int>> sizes;  // of the levels halved through

    cl_mem other() const { return cur == dst ? spare : dst; }
    bool own() const { return cur == dst || cur == spare; }
    // The current level blurred: in place on the two planes, or from a plane
    // of its own into them.
    cl_mem blur(Enc& e, double sigmaX, double sigmaY) const
    {
        return own() ? blurPlane(e, cur, cur, other(), w, h, sigmaX, sigmaY, false)
                     : blurPlane(e, cur, dst, spare, w, h, sigmaX, sigmaY, false);
    }
};

// Halves the pyramid's current level `count` times: each time blurred by a
// sigma of 1 and averaged 2 x 2 into the other plane, in one pass.
void halve(Enc& e, Pyramid& p, int count)
{
    static_assert(kGaussTruncation * kPyramidStepSigma <= kTileRadius, "the step's blur fits the tile");
    for (int i = 0; i < count; ++i) {
        const WeightGPU w = weights(e, kPyramidStepSigma);
        const cl_mem into = p.cur == p.dst ? p.spare : p.dst;
        p.sizes.emplace_back(p.w, p.h);
        const int w2 = (p.w + 1) / 2, h2 = (p.h + 1) / 2;
        const cl_int4 dims{{p.w, p.h, w2, h2}};
        const KernelArg weightArg = KernelArg::in(w.buffer.get(), weightBytes(w));
        e.runD("k_blur_down2", p.w, p.h,
               {KernelArg::in(p.cur, uint64_t(p.w) * p.h * 4), KernelArg::out(into, uint64_t(w2) * h2 * 4), weightArg,
                KernelArg::constant(cl_int(w.radius)), weightArg, KernelArg::constant(cl_int(w.radius)),
                KernelArg::constant(dims)},
               kRowRun);
        p.cur = into;
        p.w = w2;
        p.h = h2;
    }
}

// Blurs the smallest level and scales it back up into dst.
void finish(Enc& e, Pyramid& p, double sigmaX, double sigmaY)
{
    p.cur = p.blur(e, sigmaX, sigmaY);
    // Every step up moves the picture to the other plane: the smallest level
    // starts where that ends in dst.
    const cl_mem start = p.sizes.size() % 2 == 0 ? p.dst : p.spare;
    if (p.cur != start) {
        const size_t bytes = size_t(p.w) * size_t(p.h) * 4;
        e.sub.copyRows(p.cur, bytes, start, bytes, bytes, 1);
        p.cur = start;
    }
    while (!p.sizes.empty()) {
        const auto [pw, ph] = p.sizes.back();
        p.sizes.pop_back();
        const cl_int4 dims{{p.w, p.h, pw, ph}};
        e.runD("k_up_bilinear", pw, ph,
               {KernelArg::in(p.cur, uint64_t(p.w) * p.h * 4), KernelArg::out(p.other(), uint64_t(pw) * ph * 4),
                KernelArg::constant(dims)},
               kRowRun);
        p.cur = p.other();
        p.w = pw;
        p.h = ph;
    }
}

// src blurred through the pyramid into dst; src stays as it is unless it is
// dst.
void pyramidBlurGPU(Enc& e, cl_mem src, cl_mem dst, cl_mem spare, double sigmaX, double sigmaY)
{
    const PyramidPlan plan = pyramidPlan(e.W, e.H, sigmaX, sigmaY);
    Pyramid p{dst, spare, src, e.W, e.H, {}};
    halve(e, p, plan.halvings);
    finish(e, p, plan.sigmaX, plan.sigmaY);
}

struct Planes {
    cl_mem X[3];  // R, G, B
    cl_mem T[4];
};

void encodeDetail(Enc& e, const Planes& p, const DetailPlan& d)
{
    const uint64_t n = e.planeBytes();
    for (int c = 0; c < 3; ++c) {
        const cl_mem X = p.X[c];
        const DetailChannelPlan& ch = d.channel[c];
        const KernelArg mix = KernelArg::constant(float(d.mix));
        if (!blurThen(e, X, KernelArg::out(p.T[0], n), p.T[1], ch.soften, true, "k_blur_hv_soften", {KernelArg::in(X, n), mix})) {
            const cl_mem soft = blurTo(e, X, p.T[0], p.T[1], ch.soften);
            e.run("k_soften_logc4", {KernelArg::in(X, n), KernelArg::in(soft, n), KernelArg::out(p.T[0], n), mix},
                  kRowRun);
        }
        const KernelArg amount = KernelArg::constant(float(ch.adjacency));
        if (!blurThen(e, p.T[0], KernelArg::out(X, n), p.T[1], ch.broad, false, "k_blur_v_sharp",
                      {KernelArg::in(p.T[0], n), amount})) {
            const cl_mem broad = blurTo(e, p.T[0], p.T[1], p.T[2], ch.broad);
            e.run("k_detail_sharp", {KernelArg::in(p.T[0], n), KernelArg::in(broad, n), KernelArg::out(X, n), amount},
                  kRowRun);
        }
    }
}

// The narrow and wide blurs of the excess share the levels both halve
// through, as on the CPU road; the channel's wide blur reads the channel.
void encodeBloom(Enc& e, const Planes& p, const BloomPlan& b)
{
    const uint64_t n = e.planeBytes();
    const float knee = float(b.knee);
    const PyramidPlan narrow = pyramidPlan(e.W, e.H, b.narrow.x, b.narrow.y);
    const PyramidPlan wide = pyramidPlan(e.W, e.H, b.wide.x, b.wide.y);
    for (const cl_mem X : p.X) {
        e.run("k_excess", {KernelArg::in(X, n), KernelArg::out(p.T[0], n), KernelArg::constant(knee)}, kRowRun);
        Pyramid first{p.T[0], p.T[3], p.T[0], e.W, e.H, {}};
        halve(e, first, std::min(narrow.halvings, wide.halvings));
        Pyramid second = first;
        second.dst = p.T[1];
        second.cur = p.T[1];
        const size_t level = size_t(first.w) * size_t(first.h) * 4;
        e.sub.copyRows(first.cur, level, p.T[1], level, level, 1);
        halve(e, first, narrow.halvings - int(first.sizes.size()));
        finish(e, first, narrow.sigmaX, narrow.sigmaY);
        halve(e, second, wide.halvings - int(second.sizes.size()));
        finish(e, second, wide.sigmaX, wide.sigmaY);
        pyramidBlurGPU(e, X, p.T[2], p.T[3], b.wide.x, b.wide.y);
        e.run("k_bloom_combine", {KernelArg::inOut(X, n), KernelArg::in(p.T[0], n), KernelArg::in(p.T[1], n),
                                  KernelArg::in(p.T[2], n), KernelArg::constant(float(b.spillGain)),
                                  KernelArg::constant(float(b.diffusion))}, kRowRun);
    }
}

void encodeHalation(Enc& e, const Planes& p, const HalationPlan& h)
{
    const uint64_t n = e.planeBytes();
    for (int c = 0; c < 3; ++c) {
        const cl_mem X = p.X[c];
        e.run("k_excess", {KernelArg::in(X, n), KernelArg::out(p.T[0], n), KernelArg::constant(float(h.knee))},
              kRowRun);
        const cl_mem narrow = blurTo(e, p.T[0], p.T[1], p.T[3], h.narrow);
        const KernelArg knee = KernelArg::constant(float(h.knee));
        const KernelArg gain = KernelArg::constant(float(h.weights.gain[c]));
        // The wide blur's vertical pass adds the spill into the channel
        // itself: the blur's sums then go straight into the combine.
        if (blurThen(e, p.T[0], KernelArg::inOut(X, n), p.T[3], h.wide, false, "k_blur_v_halation",
                     {KernelArg::in(narrow, n), knee, gain}))
            continue;
        const cl_mem wide = blurTo(e, p.T[0], p.T[2], p.T[3], h.wide);
        e.run("k_hal_combine", {KernelArg::inOut(X, n), KernelArg::in(narrow, n), KernelArg::in(wide, n), knee, gain},
              kRowRun);
    }
}

MemRef uploadOrThrow(Enc& e, const void* data, size_t bytes)
{
    MemRef b = uploadBuffer(e.ctx.context.get(), data, bytes);
    if (!b) throw std::bad_alloc();
    e.sub.keepAlive(b.get());
    return b;
}

void encodeGrain(Enc& e, Planes& p, const GrainPlan& g)
{
    const uint64_t n = e.planeBytes();
    const GrainParams block = grainBlock(g);
    const std::vector<int32_t> xMap = grainCells(e.W, g.originX, g.cellX);
    const std::vector<int32_t> yMap = grainCells(e.H, g.originY, g.cellY);
    const MemRef grain = uploadOrThrow(e, &block, sizeof block);
    const MemRef xs = uploadOrThrow(e, xMap.data(), xMap.size() * 4);
    const MemRef ys = uploadOrThrow(e, yMap.data(), yMap.size() * 4);
    // The noise goes into the linear planes themselves: every work-item reads
    // its three samples before it stores anything.
    e.runGrain("k_grain_prepare",
               {KernelArg::in(p.X[0], n), KernelArg::in(p.X[1], n), KernelArg::in(p.X[2], n), KernelArg::out(p.T[0], n),
                KernelArg::out(p.T[1], n), KernelArg::out(p.T[2], n), KernelArg::out(p.X[0], n),
                KernelArg::out(p.X[1], n), KernelArg::out(p.X[2], n)},
               grain.get(), xs.get(), ys.get(), kRowRun);
    // A one-pass blur leaves the noise in the spare plane, which then takes
    // the channel's place.
    for (int c = 0; c < 3; ++c)
        if (blurTo(e, p.X[c], p.X[c], p.T[3], g.size[c]) != p.X[c]) std::swap(p.X[c], p.T[3]);
    e.run("k_grain_finish",
          {KernelArg::in(p.T[0], n), KernelArg::in(p.T[1], n), KernelArg::in(p.T[2], n), KernelArg::in(p.X[0], n),
           KernelArg::in(p.X[1], n), KernelArg::in(p.X[2], n), KernelArg::out(p.X[0], n), KernelArg::out(p.X[1], n),
           KernelArg::out(p.X[2], n)}, kRowRun);
}

// The tables the block describes, uploaded before anything is recorded.
struct FrameTables {
    LookGPU look;
    cl_mem outLut = nullptr;
    uint64_t outLutBytes = 0;
};

FrameTables uploadTables(DeviceCtx& ctx, const FramePlan& plan, FrameParams& block, Submission& sub)
{
    FrameTables t;
    if (plan.stages.look) {
        if (!printLookBuffer(ctx, int32_t(plan.look.process), t.look, sub))
            throw std::runtime_error("Print-Look konnte nicht geladen werden");
        block.lutSize = t.look.size;
        block.lutLogDomain = t.look.logDomain ? 1 : 0;
        setDomain(t.look.domainMin, t.look.domainMax, block.lutMinR, block.lutMinG, block.lutMinB, block.lutInvR,
                  block.lutInvG, block.lutInvB);
    }
    if (plan.stages.outputLut) {
        const LUT3D& lut = *plan.outputLut.table;
        const uint64_t size = uint64_t(lut.size);
        if (lut.size < 2 || lut.size > kMaxTableSize || lut.data.size() != size * size * size)
            throw std::runtime_error("ungültige Output-LUT");
        t.outLutBytes = size * size * size * sizeof(RGB);
        t.outLut = outputLutBuffer(ctx, lut, t.outLutBytes, sub);
        if (t.outLut == nullptr) throw std::bad_alloc();
        block.outLutActive = 1;
        block.outLutSize = lut.size;
        block.outLutDomain = plan.outputLut.logC4Domain ? 1 : 0;
        block.outLutStrength = float(std::clamp(plan.outputLut.strength, 0.0, 1.0));
        setDomain(lut, block.outMinR, block.outMinG, block.outMinB, block.outInvR, block.outInvG, block.outInvB);
    }
    return t;
}

void encodeStages(Enc& e, const FramePlan& plan, PlaneSet& set, const FrameTables& tables, cl_mem src, cl_mem dst,
                  const FrameParams& block)
{
    const uint64_t n = e.planeBytes();
    const uint64_t srcBytes = n * uint64_t(block.components);
    Planes p;
    for (int i = 0; i < 3; ++i) p.X[i] = set.buffers[size_t(i)].get();
    for (int i = 0; i < 4; ++i) p.T[i] = set.buffers[size_t(3 + i)].get();

    e.run("k_decode", {KernelArg::in(src, srcBytes), KernelArg::out(p.X[0], n), KernelArg::out(p.X[1], n),
                       KernelArg::out(p.X[2], n)}, kRowRun);
    if (plan.stages.detail) encodeDetail(e, p, plan.detail);
    if (plan.stages.bloom) encodeBloom(e, p, plan.bloom);
    if (plan.stages.halation) encodeHalation(e, p, plan.halation);
    if (plan.stages.grain) encodeGrain(e, p, plan.grain);
    if (plan.stages.look)
        e.run("k_color_lut", {KernelArg::inOut(p.X[0], n), KernelArg::inOut(p.X[1], n), KernelArg::inOut(p.X[2], n),
                              KernelArg::in(tables.look.buffer.get(), uint64_t(tables.look.size) * tables.look.size *
                                                                          tables.look.size * sizeof(RGB))}, kRowRun);
    if (block.weaveActive) {
        e.run("k_weave", {KernelArg::in(p.X[0], n), KernelArg::in(p.X[1], n), KernelArg::in(p.X[2], n),
                          KernelArg::out(p.T[0], n), KernelArg::out(p.T[1], n), KernelArg::out(p.T[2], n)},
              kRowRun);
        for (int i = 0; i < 3; ++i) std::swap(p.X[i], p.T[i]);
    } else {
        // Without the weave, black and white and the scene fit take passes
        // of their own; the weave's pass applies them itself.
        if (block.bw > 0.0f)
            e.run("k_bw", {KernelArg::inOut(p.X[0], n), KernelArg::inOut(p.X[1], n), KernelArg::inOut(p.X[2], n)},
                  kRowRun);
        if (block.alexaSceneFit)
            e.run("k_alexa_scene_fit",
                  {KernelArg::inOut(p.X[0], n), KernelArg::inOut(p.X[1], n), KernelArg::inOut(p.X[2], n)}, kRowRun);
    }
    // Without an output table the R plane stands in for it; the kernel does
    // not read it then.
    const KernelArg table = tables.outLut != nullptr ? KernelArg::in(tables.outLut, tables.outLutBytes)
                                                     : KernelArg::in(p.X[0], 0);
    const uint64_t alphaBytes = block.components == 4 ? n : 0;
    e.run("k_encode_out", {KernelArg::in(p.X[0], n), KernelArg::in(p.X[1], n), KernelArg::in(p.X[2], n),
                           KernelArg::in(src, alphaBytes), KernelArg::out(dst, srcBytes), table}, kRowRun);
}

double sanitisedScale(double s) { return std::isfinite(s) && s > 0.0 ? std::min(s, 64.0) : 1.0; }

}  // namespace

std::vector<DispatchTraffic> lastFrameTraffic()
{
    std::vector<DispatchTraffic> traffic;
    std::vector<EventRef> events;
    {
        std::lock_guard lock(gCtxMu);
        traffic = gLastFrameTraffic;
        events = gLastFrame.events;
    }
    // Outside the lock: the frame's completion takes it.
    if (events.size() != traffic.size()) return traffic;
    const Api& api = *openCL();
    for (size_t i = 0; i < events.size(); ++i) {
        waitFor(events[i].get());
        cl_ulong start = 0, end = 0;
        if (api.clGetEventProfilingInfo(events[i].get(), CL_PROFILING_COMMAND_START, sizeof start, &start, nullptr) ==
                CL_SUCCESS &&
            api.clGetEventProfilingInfo(events[i].get(), CL_PROFILING_COMMAND_END, sizeof end, &end, nullptr) ==
                CL_SUCCESS &&
            end >= start)
            traffic[i].nanoseconds = end - start;
    }
    return traffic;
}

bool renderCore(cl_command_queue queue, cl_mem src, cl_mem dst, const GpuFrameParams& p, bool synchronous,
                std::string_view source)
{
    cl_context context = nullptr;
    cl_device_id device = nullptr;
    if (!queueOwners(queue, context, device)) return false;
    if (p.plan == nullptr) return false;
    const FramePlan& plan = *p.plan;
    const int io = int(plan.io);
    if (io < 0 || io >= kIOSpaceCount || p.W < 1 || p.H < 1 || (p.components != 3 && p.components != 4)) return false;
    const uint64_t row = uint64_t(p.W) * uint64_t(p.components);
    if (row >= kMaxRowFloats) return false;
    const uint64_t srcStride = p.srcStride < 1 ? row : uint64_t(p.srcStride);
    const uint64_t dstStride = p.dstStride < 1 ? row : uint64_t(p.dstStride);
    if (!rowsFit(src, context, row, srcStride, uint64_t(p.H)) || !rowsFit(dst, context, row, dstStride, uint64_t(p.H)))
        return false;
    const uint64_t planeBytes = uint64_t(p.W) * uint64_t(p.H) * 4;

    PlaneSet* set = nullptr;
    DeviceCtx* ctx = contextAndPlanes(context, device, source, planeBytes, set);
    if (ctx == nullptr || set == nullptr) return false;
    PlaneGuard guard(ctx, set);

    FrameParams block = frameBlock(p);
    const double ratio = sanitisedScale(plan.scaleX) / sanitisedScale(plan.scaleY);
    if (!std::isfinite(ratio) || ratio > 64.0 || ratio < 1.0 / 64.0) return false;

    try {
        Submission sub;
        const FrameTables tables = uploadTables(*ctx, plan, block, sub);
        const MemRef params = uploadBuffer(context, &block, sizeof block);
        if (!params) return false;
        sub.keepAlive(params.get());
        Enc e(*ctx, *set, sub, params.get(), p.W, p.H);
        encodeStages(e, plan, *set, tables, src, dst, block);
        {
            std::lock_guard lock(gCtxMu);
            gLastFrameTraffic = sub.traffic();
        }

        if (synchronous) {
            const EventRef last = sub.enqueue(queue);
            keepProfilingEvents(sub);
            waitFor(last.get());
            return executionStatus(last.get()) == CL_COMPLETE;
        }
        const uint64_t id = registerAsyncCommandBuffer(false);
        if (id == 0) return false;
        EventRef last;
        try {
            last = sub.enqueue(queue);
        } catch (...) {
            unregisterAsyncCommandBuffer(id);
            throw;
        }
        attachLastEvent(id, last);
        keepProfilingEvents(sub);
        guard.handOver();
        endWhenFinished(last, ctx, set, "[Halvorn/OpenCL] Asynchroner Frame fehlgeschlagen: ");
        return true;
    } catch (const std::exception& ex) {
        std::fprintf(stderr, "[Halvorn/OpenCL] Render-Aufbau fehlgeschlagen: %s\n", ex.what());
        return false;
    } catch (...) {
        return false;
    }
}

}  // namespace sorvel::gpu
