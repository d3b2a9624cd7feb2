// Writes the values a frame is built from once, as raw bytes, to
// DIR/portable.raw: the weave's motion and rotation and the flicker gains of
// frames 0 to 2999, blur kernels and the analytic look tables; and to
// DIR/libm.raw the C library's sines of the weave's phases, which show
// whether the C library in this process runs other versions:
//   farm_maths DIR
// A program of its own, so the test can run it under the C library settings
// of another CPU, which only take effect when a process starts.
#include <cmath>
#include <cstdio>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "effects/blur.h"
#include "effects/flicker.h"
#include "effects/gate_weave.h"
#include "looks/print_catalogue.h"

namespace {

template <typename T>
void put(std::ofstream& out, const T& v) {
    out.write(reinterpret_cast<const char*>(&v), sizeof v);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: farm_maths DIR\n");
        return 2;
    }
    try {
        std::ofstream portable(std::string(argv[1]) + "/portable.raw", std::ios::binary);
        std::ofstream libm(std::string(argv[1]) + "/libm.raw", std::ios::binary);
        for (int frame = 0; frame < 3000; ++frame) {
            const sorvel::WeaveMotion m = sorvel::gateWeaveMotion(frame, 1.0, 1.0, 0.5);
            const sorvel::WeaveRotation r = sorvel::weaveRotation(m.angle, 1.0, 0.5);
            for (double v : {m.dx, m.dy, m.angle, r.cos, r.sinX, r.sinY}) put(portable, v);
            for (int c = 0; c < 3; ++c) put(portable, sorvel::flickerGain(frame, 0.6, c));
            const double F = frame;
            for (double x : {0.173 * F + 0.4, 0.047 * F + 2.1, 0.131 * F + 1.6}) put(libm, std::sin(x));
        }
        for (double sigma = 0.3; sigma < 60.0; sigma *= 1.07)
            for (float w : sorvel::gaussKernel(sigma)) put(portable, w);
        for (int p = 0; p < sorvel::kLookCount; ++p) {
            try {
                const sorvel::LUT3D lut = sorvel::buildPrintLut(static_cast<sorvel::PrintProcess>(p), 33);
                for (const sorvel::RGB& v : lut.data) put(portable, v);
            } catch (const std::out_of_range&) {
                // A look from an embedded table: data, the same everywhere.
            }
        }
        return portable && libm ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "farm_maths: %s\n", e.what());
        return 1;
    }
}
