// The way up a blur pyramid: level 0 rows of its result, each made on
// request by upsampling the blurred top level through the levels in
// between, pixel-centre bilinear in double; nothing but rows is kept.
#pragma once

#include <memory>
#include <vector>

#include "effects/pyramid_plan.h"

namespace sorvel {

class PyramidUpsample {
public:
    // top: the blurred top level of plan (not direct), read until destroyed.
    PyramidUpsample(const PyramidPlan& plan, const float* top);

    // One band's walk over the rows, asked in ascending order so that
    // neighbouring rows share their source rows' blends.
    class Rows {
    public:
        explicit Rows(const PyramidUpsample& up);
        // Writes level 0 row y into out.
        void row(int y, float* out);

    private:
        struct Level {
            // Made fresh for every walk and written before being read: not
            // zero-filled first.
            std::unique_ptr<double[]> blends;  // horizontal blends of two source rows
            int topHalf = 0;             // which half of blends holds topRow
            int topRow = -1, bottomRow = -1;
            std::unique_ptr<float[]> out;      // the last row made at this level
            int outRow = -1;
        };
        const float* levelRow(int level, int y);
        void makeRow(int level, int y, float* out);

        const PyramidUpsample& up_;
        std::vector<Level> levels_;
    };

private:
    struct Step {  // level i from level i + 1
        int w, h, srcW, srcH;
        std::vector<int> colA, colB;
        std::vector<double> colT;
        bool doubled;  // w = 2 srcW: columns x blend (x - 1) / 2 and (x + 1) / 2 by 0.75 or 0.25
    };
    std::vector<Step> steps_;
    const float* top_;
};

}  // namespace sorvel
