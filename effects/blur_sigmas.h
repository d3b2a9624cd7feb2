// The sigmas of one Gaussian blur, in pixels of the plane it runs on.
#pragma once

namespace sorvel {

struct BlurSigmas {
    double x, y;
};

}  // namespace sorvel
