// The viewing transform for looking at LogC4 results on a Rec.709 display:
// LogC4 codes to linear AWG4 (our colour functions), AWG4 to Rec.709
// primaries (the colour module's matrix), colours outside the display's
// gamut pulled towards their own luminance, a filmic tone curve, and the
// inverse of the 2.4 display gamma. Written as a .cube file that the
// plug-in applies as its output LUT in the "LogC4" domain.
#pragma once

#include <array>
#include <filesystem>
#include <string>

namespace halvorn_render {

// The tone curve on display-linear light: y = p x^c / (x^c + k) with a
// shoulder that reaches 1.0 about 5.5 stops above middle grey, contrast c
// and k chosen so scene grey 0.18 lands on kViewGreyOut.
inline constexpr double kViewContrast = 1.35;
inline constexpr double kViewPeak = 1.04;
inline constexpr double kViewGreyOut = 0.12;
inline constexpr int kViewLutSize = 33;

double viewToneCurve(double x);

// One LogC4 code triple to Rec.709 display code values in [0, 1].
std::array<double, 3> viewTransform(double r, double g, double b);

// The table as .cube text: size^3 entries, red fastest.
std::string viewLutText(int size = kViewLutSize);

// Writes that text as an OutputFile. Throws std::runtime_error.
void writeViewLut(const std::filesystem::path& path, int size = kViewLutSize);

// The table for this run's own frames, kept out of the file system: a sealed
// memory file that the plug-in reads as "/proc/self/fd/N", so there is no
// name in a shared folder to guess, plant a link on or race. Its identity
// and time never change, so the plug-in's table cache reads it once.
class ViewLutMemory {
public:
    // Throws std::runtime_error.
    ViewLutMemory();
    ~ViewLutMemory();
    ViewLutMemory(const ViewLutMemory&) = delete;
    ViewLutMemory& operator=(const ViewLutMemory&) = delete;

    const std::string& path() const noexcept { return path_; }

private:
    int fd_ = -1;
    std::string path_;
};

}  // namespace halvorn_render
