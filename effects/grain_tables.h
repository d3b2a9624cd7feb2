/*
 * Supplies the constants that turn a LogC4 code value into a noise sigma: one shared row of nodes,
 * and sigma tables that pair with it entry by entry. The plain grainSigma interpolates linearly
 * between neighbouring entries, while curve() turns the same table into base, width, value and
 * slope pieces for the CPU rows. Both hold the end entries flat outside the nodes. Nodes and
 * tables meet only by index, so moving one node shifts the meaning of that entry in every table.
 */
#pragma once

// Grain sigma of each stock and channel, in LogC4 code-value units, sampled at
// the code values GRAIN_NODE_Y. Inline so every user (CPU grain, GPU upload)
// sees the one copy, whose address lives as long as the process.

namespace sorvel {

// The plain grainSigma writes the last index as a literal 10, so a new count must be changed there
// too. Curve has 16 slots for kGrainNodeCount + 1 pieces, which allows at most 15 nodes. A table
// left with too few values still compiles and ends in zeros.
inline constexpr int kGrainNodeCount = 11;

// Must stay strictly increasing: the piece is found by counting nodes below the code, and the gap
// between neighbours is a divisor. Codes are clamped to 0..1 before the lookup, so the last node
// has to stay at or below 1.0 for its entry to be reached.
inline constexpr double GRAIN_NODE_Y[kGrainNodeCount] = {
    0.0968, 0.1163, 0.1353, 0.1532, 0.1815, 0.2149, 0.2608, 0.326, 0.4161, 0.5059, 0.9991};

// For code 0.2, five nodes lie below it, so the piece starts at index 4: t = (0.2 - 0.1815) /
// 0.0334 = 0.554, and sigma = 0.02309 + 0.00111 * 0.554 = 0.0237.
inline constexpr double G500T_R[kGrainNodeCount] = {
    0.02263, 0.02001, 0.01896, 0.02018, 0.02309, 0.0242, 0.02356, 0.01855, 0.02422, 0.02456, 0.00488};
inline constexpr double G500T_G[kGrainNodeCount] = {
    0.03372, 0.02635, 0.02442, 0.02425, 0.02646, 0.0259, 0.02682, 0.02331, 0.03052, 0.03044, 0.00522};
// Blue is the strongest channel at the dark end, 0.10972 against 0.02263 in red, yet the weakest
// at the last node. In the other colour stocks blue stays the largest there too.
inline constexpr double G500T_B[kGrainNodeCount] = {
    0.10972, 0.09211, 0.07306, 0.06583, 0.06166, 0.05572, 0.05426, 0.04257, 0.06326, 0.06431, 0.00392};

inline constexpr double G250D_R[kGrainNodeCount] = {
    0.01267, 0.01121, 0.01062, 0.0113, 0.01293, 0.01355, 0.01319, 0.01039, 0.01356, 0.01375, 0.00404};
inline constexpr double G250D_G[kGrainNodeCount] = {
    0.01888, 0.01476, 0.01368, 0.01358, 0.01482, 0.0145, 0.01502, 0.01305, 0.01709, 0.01705, 0.00431};
inline constexpr double G250D_B[kGrainNodeCount] = {
    0.06144, 0.05158, 0.04091, 0.03686, 0.03453, 0.0312, 0.03039, 0.02384, 0.03543, 0.03601, 0.0045};

inline constexpr double G200T_R[kGrainNodeCount] = {
    0.01524, 0.01347, 0.01277, 0.01359, 0.01555, 0.01629, 0.01586, 0.01249, 0.01631, 0.01654, 0.00486};
inline constexpr double G200T_G[kGrainNodeCount] = {
    0.02274, 0.01777, 0.01646, 0.01635, 0.01784, 0.01746, 0.01808, 0.01572, 0.02058, 0.02052, 0.00519};
inline constexpr double G200T_B[kGrainNodeCount] = {
    0.07504, 0.063, 0.04997, 0.04503, 0.04217, 0.03811, 0.03711, 0.02912, 0.04327, 0.04399, 0.0055};

// The lowest sigmas of the non-zero tables, at every node.
inline constexpr double G50D_R[kGrainNodeCount] = {
    0.00579, 0.00512, 0.00485, 0.00517, 0.00591, 0.0062, 0.00603, 0.00475, 0.0062, 0.00629, 0.00185};
inline constexpr double G50D_G[kGrainNodeCount] = {
    0.00863, 0.00675, 0.00625, 0.00621, 0.00678, 0.00663, 0.00687, 0.00597, 0.00782, 0.0078, 0.00197};
inline constexpr double G50D_B[kGrainNodeCount] = {
    0.02938, 0.02467, 0.01956, 0.01763, 0.01651, 0.01492, 0.01453, 0.0114, 0.01694, 0.01722, 0.00215};

inline constexpr double G800T_R[kGrainNodeCount] = {
    0.02444, 0.02161, 0.02048, 0.02179, 0.02494, 0.02614, 0.02544, 0.02003, 0.02616, 0.02652, 0.0078};
inline constexpr double G800T_G[kGrainNodeCount] = {
    0.03642, 0.02846, 0.02637, 0.02619, 0.02858, 0.02797, 0.02897, 0.02517, 0.03296, 0.03288, 0.00832};
inline constexpr double G800T_B[kGrainNodeCount] = {
    0.1185, 0.09948, 0.0789, 0.0711, 0.06659, 0.06018, 0.0586, 0.04598, 0.06832, 0.06945, 0.00868};

// The three G5254 tables are 1.5 times those of G800T to within rounding, for example 0.02444 *
// 1.5 = 0.03666.
inline constexpr double G5254_R[kGrainNodeCount] = {
    0.03666, 0.03242, 0.03072, 0.03269, 0.03741, 0.0392, 0.03817, 0.03005, 0.03924, 0.03979, 0.0117};
inline constexpr double G5254_G[kGrainNodeCount] = {
    0.05463, 0.04269, 0.03956, 0.03929, 0.04287, 0.04196, 0.04345, 0.03776, 0.04944, 0.04931, 0.01247};
// The first entry is the largest sigma here and exceeds its own node's code, 0.0968. Noise of that
// size can push a channel below zero, since the coupling caps sums only from above.
inline constexpr double G5254_B[kGrainNodeCount] = {
    0.17775, 0.14922, 0.11836, 0.10664, 0.09989, 0.09027, 0.0879, 0.06896, 0.10248, 0.10418, 0.01302};

inline constexpr double GETERNA500T_R[kGrainNodeCount] = {
    0.01935, 0.01711, 0.01621, 0.01725, 0.01974, 0.02069, 0.02014, 0.01586, 0.02071, 0.021, 0.00617};
inline constexpr double GETERNA500T_G[kGrainNodeCount] = {
    0.02883, 0.02253, 0.02088, 0.02073, 0.02262, 0.02214, 0.02293, 0.01993, 0.02609, 0.02603, 0.00658};
inline constexpr double GETERNA500T_B[kGrainNodeCount] = {
    0.09381, 0.07875, 0.06247, 0.05628, 0.05272, 0.04764, 0.04639, 0.0364, 0.05409, 0.05499, 0.00687};

inline constexpr double GETERNA250D_R[kGrainNodeCount] = {
    0.01231, 0.01089, 0.01031, 0.01098, 0.01256, 0.01316, 0.01282, 0.01009, 0.01318, 0.01336, 0.00393};
inline constexpr double GETERNA250D_G[kGrainNodeCount] = {
    0.01834, 0.01433, 0.01328, 0.01319, 0.01439, 0.01409, 0.01459, 0.01268, 0.0166, 0.01656, 0.00419};
inline constexpr double GETERNA250D_B[kGrainNodeCount] = {
    0.05969, 0.05011, 0.03974, 0.03581, 0.03354, 0.03031, 0.02952, 0.02316, 0.03441, 0.03498, 0.00437};

inline constexpr double GETERNAVIVID_R[kGrainNodeCount] = {
    0.01629, 0.01441, 0.01365, 0.01453, 0.01662, 0.01742, 0.01696, 0.01336, 0.01744, 0.01768, 0.0052};
inline constexpr double GETERNAVIVID_G[kGrainNodeCount] = {
    0.02428, 0.01897, 0.01758, 0.01746, 0.01905, 0.01865, 0.01931, 0.01678, 0.02197, 0.02192, 0.00554};
inline constexpr double GETERNAVIVID_B[kGrainNodeCount] = {
    0.079, 0.06632, 0.0526, 0.0474, 0.0444, 0.04012, 0.03907, 0.03065, 0.04555, 0.0463, 0.00579};

// A code equal to an inner node belongs to the piece below it with t = 1: 0.1353 gives 0.00702 +
// (0.00665 - 0.00702) * 1 = 0.00665, so neighbouring pieces join without a step.
inline constexpr double GPORTRA160_R[kGrainNodeCount] = {
    0.00794, 0.00702, 0.00665, 0.00708, 0.0081, 0.00849, 0.00827, 0.00651, 0.0085, 0.00862, 0.00253};
inline constexpr double GPORTRA160_G[kGrainNodeCount] = {
    0.01184, 0.00925, 0.00857, 0.00851, 0.00929, 0.00909, 0.00941, 0.00818, 0.01071, 0.01068, 0.0027};
inline constexpr double GPORTRA160_B[kGrainNodeCount] = {
    0.03851, 0.03233, 0.02564, 0.02311, 0.02164, 0.01956, 0.01905, 0.01494, 0.0222, 0.02257, 0.00282};

inline constexpr double GPORTRA400_R[kGrainNodeCount] = {
    0.01457, 0.01289, 0.01221, 0.013, 0.01487, 0.01558, 0.01517, 0.01195, 0.0156, 0.01582, 0.00465};
inline constexpr double GPORTRA400_G[kGrainNodeCount] = {
    0.02172, 0.01697, 0.01573, 0.01562, 0.01704, 0.01668, 0.01727, 0.01501, 0.01965, 0.0196, 0.00496};
inline constexpr double GPORTRA400_B[kGrainNodeCount] = {
    0.07066, 0.05932, 0.04705, 0.04239, 0.03971, 0.03588, 0.03494, 0.02742, 0.04074, 0.04142, 0.00518};

// The last interval spans almost half the code range and is one straight fall: code 0.75 gives t =
// 0.2441 / 0.4932 = 0.495 and sigma 0.02579 - 0.01821 * 0.495 = 0.0168.
inline constexpr double GPORTRA800_R[kGrainNodeCount] = {
    0.02376, 0.02101, 0.01991, 0.02119, 0.02424, 0.02541, 0.02474, 0.01948, 0.02543, 0.02579, 0.00758};
inline constexpr double GPORTRA800_G[kGrainNodeCount] = {
    0.03541, 0.02767, 0.02564, 0.02546, 0.02778, 0.0272, 0.02816, 0.02448, 0.03205, 0.03196, 0.00809};
inline constexpr double GPORTRA800_B[kGrainNodeCount] = {
    0.11521, 0.09672, 0.07671, 0.06912, 0.06474, 0.05851, 0.05697, 0.0447, 0.06642, 0.06753, 0.00844};

inline constexpr double GGOLD200_R[kGrainNodeCount] = {
    0.02014, 0.01781, 0.01687, 0.01796, 0.02055, 0.02154, 0.02097, 0.01651, 0.02156, 0.02186, 0.00643};
inline constexpr double GGOLD200_G[kGrainNodeCount] = {
    0.03001, 0.02345, 0.02173, 0.02158, 0.02355, 0.02305, 0.02387, 0.02075, 0.02716, 0.02709, 0.00685};
inline constexpr double GGOLD200_B[kGrainNodeCount] = {
    0.09765, 0.08198, 0.06502, 0.05859, 0.05488, 0.04959, 0.04829, 0.03789, 0.0563, 0.05724, 0.00716};

inline constexpr double GULTRAMAX400_R[kGrainNodeCount] = {
    0.02257, 0.01996, 0.01891, 0.02013, 0.02303, 0.02414, 0.0235, 0.0185, 0.02416, 0.0245, 0.0072};
inline constexpr double GULTRAMAX400_G[kGrainNodeCount] = {
    0.03364, 0.02628, 0.02436, 0.02419, 0.02639, 0.02584, 0.02675, 0.02325, 0.03044, 0.03036, 0.00768};
inline constexpr double GULTRAMAX400_B[kGrainNodeCount] = {
    0.10945, 0.09188, 0.07288, 0.06567, 0.06151, 0.05558, 0.05412, 0.04246, 0.0631, 0.06415, 0.00802};

// Black-and-white stocks: one table serves all three channels.
inline constexpr double GTRIX_M[kGrainNodeCount] = {
    0.03205, 0.02505, 0.02321, 0.02305, 0.02515, 0.02462, 0.02549, 0.02216, 0.02901, 0.02894, 0.00732};
// Codes from 0.9991 up, +inf included, take the final 0.00288; codes up to 0.0968, and NaN, take
// 0.01262.
inline constexpr double GTMAX_M[kGrainNodeCount] = {
    0.01262, 0.00987, 0.00914, 0.00908, 0.00991, 0.0097, 0.01004, 0.00873, 0.01143, 0.0114, 0.00288};

// "Off": grain computed from it adds nothing.
inline constexpr double GZERO[kGrainNodeCount] = {};

}  // namespace sorvel
