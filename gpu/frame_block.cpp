/*
 * Turns a frame's plan, held in doubles, into the float blocks and cell maps that the kernels
 * read. frameBlock starts from zeros and fills in the fields of the stages that run, so the
 * encoder can tell from a zero that a step is off. grainBlock and grainCells supply the extra
 * inputs of the grain pass.
 */
#include "gpu/frame_block.h"

#include <algorithm>
#include <cmath>

#include "colour/gamut_matrices.h"
#include "effects/grain.h"
#include "effects/grain_tables.h"

namespace sorvel::gpu {
namespace {

void copyMatrix(const double* m, float* out)
{
    for (int i = 0; i < 9; ++i) out[i] = float(m[i]);
}

}  // namespace

void fillIOMatrices(int io, FrameParams& block)
{
    constexpr double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const IOSpace space = IOSpace(io);
    // The sign is tested first, so a negative io does not reach the matrix lookup. Both matrices
    // and the flag follow this one result and cannot disagree.
    const bool matrix = io >= 0 && hasGamutMatrix(space);
    copyMatrix(matrix ? gamutToAWG4(space) : identity, block.toAWG4);
    copyMatrix(matrix ? gamutFromAWG4(space) : identity, block.fromAWG4);
    block.ioHasMatrix = matrix ? 1 : 0;
}

FrameParams frameBlock(const GpuFrameParams& p)
{
    const FramePlan& plan = *p.plan;
    FrameParams b{};
    b.W = p.W;
    b.H = p.H;
    b.io = int32_t(plan.io);
    b.components = p.components;
    // Without an alpha component there is nothing to undo, so three-component frames get 0.
    b.premultiplied = p.components == 4 && p.premultiplied ? 1 : 0;
    // Strides count floats, not bytes: 1920 pixels of 4 components make 7680. renderCore applies
    // the same default when it checks the buffers, so the two must agree.
    const int32_t row = p.W * p.components;
    b.srcStride = p.srcStride < 1 ? row : p.srcStride;
    b.dstStride = p.dstStride < 1 ? row : p.dstStride;
    fillIOMatrices(b.io, b);
    b.flickR = float(plan.flicker.r);
    b.flickG = float(plan.flicker.g);
    b.flickB = float(plan.flicker.b);
    if (plan.stages.halation) {
        b.halW1 = float(plan.halation.weights.narrow);
        b.halW2 = float(plan.halation.weights.wide);
    }
    if (plan.stages.grain) {
        const GrainPlan& g = plan.grain;
        b.grain = float(g.amount);
        b.grainSeed = g.seed;
        b.grainMono = g.mono ? 1 : 0;
        b.grainFrame = g.frame;
        b.corrRG = float(g.corrRG);
        b.corrGB = float(g.corrGB);
        b.corrBR = float(g.corrBR);
    }
    if (plan.stages.look) b.color = float(plan.look.intensity);
    // With the zeroed minimums this is the domain 0 to 1; uploadTables overwrites it for the
    // tables in use.
    b.lutInvR = b.lutInvG = b.lutInvB = 1.0f;
    b.outInvR = b.outInvG = b.outInvB = 1.0f;
    // encodeStages adds the k_bw pass only for a value above 0.
    if (plan.stages.blackWhite) b.bw = float(std::clamp(plan.blackWhite, 0.0, 1.0));
    b.alexaSceneFit = plan.stages.sceneFit ? 1 : 0;
    // A weave that does not warp leaves weaveActive at 0, and encodeStages then takes the path
    // without k_weave.
    if (plan.stages.gateWeave && plan.weave.warps) {
        b.weaveDx = float(plan.weave.motion.dx);
        b.weaveDy = float(plan.weave.motion.dy);
        b.weaveCos = float(plan.weave.rotation.cos);
        b.weaveSinX = float(plan.weave.rotation.sinX);
        b.weaveSinY = float(plan.weave.rotation.sinY);
        b.weaveActive = 1;
    }
    return b;
}

GrainParams grainBlock(const GrainPlan& grain)
{
    GrainParams g{};
    for (int i = 0; i < kGrainNodeCount; ++i) {
        g.nodeY[i] = float(GRAIN_NODE_Y[i]);
        g.sigR[i] = float(grain.sigma[0][i]);
        g.sigG[i] = float(grain.sigma[1][i]);
        g.sigB[i] = float(grain.sigma[2][i]);
    }
    return g;
}

std::vector<int32_t> grainCells(int n, int origin, double cell)
{
    // A negative n gives an empty map instead of a huge size. The encoder binds W or H entries of
    // 4 bytes, so the length must be exactly n.
    std::vector<int32_t> cells(size_t(std::max(n, 0)));
    for (int i = 0; i < n; ++i) cells[size_t(i)] = grainCell(i, origin, cell);
    return cells;
}

}  // namespace sorvel::gpu
