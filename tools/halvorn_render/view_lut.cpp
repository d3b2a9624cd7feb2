/*
 * Turns LogC4 codes into Rec.709 display codes and samples that mapping on a cube. viewTransform
 * handles one colour, with viewToneCurve as its per-channel step; viewLutText calls it for each
 * grid point. The text then goes to a named file through writeViewLut, or into a sealed memory
 * file owned by a ViewLutMemory, whose path works only in this process and while that object
 * lives.
 */
#include "tools/halvorn_render/view_lut.h"

#include "colour/colorspace.h"
#include "colour/gamut_matrices.h"
#include "colour/portable_maths.h"
#include "tools/halvorn_render/output_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace halvorn_render {

namespace {

using sorvel::IOSpace;

constexpr double kSceneGrey = 0.18;
// Rec.709 luminance weights.
constexpr double kLumaR = 0.2126, kLumaG = 0.7152, kLumaB = 0.0722;

const double* awg4ToRec709()
{
    // The colour module's table for Rec709 G2.4 (entry i is I/O space i + 4).
    return sorvel::CS_MAT_FROM_AWG4[static_cast<int>(IOSpace::Rec709G24) - 4];
}

}  // namespace

double viewToneCurve(double x)
{
    // k solves y(0.18) = kViewGreyOut: 1.04 / 0.12 - 1 = 7.67 times 0.18^c, so mid grey gives 1.04
    // / 8.67 = 0.12.
    static const double k = sorvel::portable::powNonNegative(kSceneGrey, kViewContrast) * (kViewPeak / kViewGreyOut - 1.0);
    if (!(x > 0.0)) return 0.0;
    const double xc = sorvel::portable::powNonNegative(x, kViewContrast);
    return std::min(1.0, kViewPeak * xc / (xc + k));
}

std::array<double, 3> viewTransform(double r, double g, double b)
{
    const double lin[3] = {sorvel::transferDecode(r, IOSpace::LogC4AWG4), sorvel::transferDecode(g, IOSpace::LogC4AWG4),
                           sorvel::transferDecode(b, IOSpace::LogC4AWG4)};
    const double* m = awg4ToRec709();
    double c[3];
    for (int i = 0; i < 3; ++i) c[i] = m[3 * i] * lin[0] + m[3 * i + 1] * lin[1] + m[3 * i + 2] * lin[2];
    // Out of gamut: move towards the colour's own grey until no channel is
    // negative, which keeps its hue and lightness.
    const double y = std::max(0.0, kLumaR * c[0] + kLumaG * c[1] + kLumaB * c[2]);
    const double lowest = std::min({c[0], c[1], c[2]});
    // t brings the lowest channel to exactly 0: y = 0.2 and lowest = -0.05 give t = 0.8, and 0.2 -
    // 0.25 * 0.8 = 0. With no positive luminance the colour becomes black.
    if (lowest < 0.0) {
        const double t = y > 0.0 ? y / (y - lowest) : 0.0;
        for (double& v : c) v = y + (v - y) * t;
    }
    std::array<double, 3> out{};
    for (int i = 0; i < 3; ++i)
        out[i] = std::clamp(sorvel::transferEncode(viewToneCurve(c[i]), IOSpace::Rec709G24), 0.0, 1.0);
    return out;
}

std::string viewLutText(int size)
{
    std::string text = "# LogC4 (AWG4) to Rec.709, display gamma 2.4, with a filmic tone curve\n"
                       "TITLE \"Halvorn view LogC4 to Rec.709\"\nLUT_3D_SIZE " +
                       std::to_string(size) + "\nDOMAIN_MIN 0 0 0\nDOMAIN_MAX 1 1 1\n";
    // size must be at least 2. The default 33 gives steps of 1/32, so the last entry lands on code
    // 1.
    const double s = 1.0 / (size - 1);
    char row[96];
    for (int b = 0; b < size; ++b)
        for (int g = 0; g < size; ++g)
            for (int r = 0; r < size; ++r) {
                const auto o = viewTransform(r * s, g * s, b * s);
                text.append(row, static_cast<std::size_t>(std::snprintf(row, sizeof row, "%.6f %.6f %.6f\n", o[0], o[1], o[2])));
            }
    return text;
}

void writeViewLut(const std::filesystem::path& path, int size)
{
    writeTextFile(path, viewLutText(size));
}

ViewLutMemory::ViewLutMemory() : fd_(::memfd_create("halvorn-view.cube", MFD_CLOEXEC | MFD_ALLOW_SEALING))
{
    // errno is saved before close can change it. The descriptor is closed here because the
    // destructor does not run when the constructor throws.
    auto fail = [this](const char* what) {
        const std::string why = std::strerror(errno);
        if (fd_ >= 0) ::close(fd_);
        throw std::runtime_error(std::string("cannot make the view table: ") + what + ": " + why);
    };
    if (fd_ < 0) fail("memfd_create");
    const std::string text = viewLutText();
    // write may take only part of the text, so each pass resumes at done. A return of 0 counts as
    // a failure, since retrying it could loop forever.
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) fail("write");
        done += static_cast<std::size_t>(n);
    }
    // Sealing has to follow the last write, because F_SEAL_WRITE refuses any later one.
    if (::fcntl(fd_, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) fail("sealing");
    path_ = "/proc/self/fd/" + std::to_string(fd_);
}

ViewLutMemory::~ViewLutMemory()
{
    ::close(fd_);
}

}  // namespace halvorn_render
