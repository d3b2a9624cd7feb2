/*
 * Paints a synthetic test picture in linear light and converts it to a chosen I/O space.
 * makeTestScene fills one Canvas by running the draw functions over it; they place things in
 * design coordinates, map them to pixels with px and py, and paint through paintRect or
 * paintShape, which both end in Canvas::blend. Later paint goes over earlier paint, so within a
 * draw function backgrounds come first. encodeScene takes the finished picture and leaves it
 * unchanged, so one scene can be encoded for several spaces.
 */
#include "tools/halvorn_render/test_scene.h"

#include "tools/halvorn_render/bitmap_font.h"
#include "tools/halvorn_render/colour_chart.h"
#include "tools/halvorn_render/scene_colours.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

namespace halvorn_render {

namespace {

constexpr double kDesignWidth = 1920.0;
constexpr double kDesignHeight = 1080.0;
constexpr double kMidGrey = 0.18;
constexpr int kRampStops = 8;
constexpr double kBackground = 0.05;

Rgb grey(double v)
{
    return {v, v, v};
}

Rgb scale(const Rgb& c, double s)
{
    return {c[0] * s, c[1] * s, c[2] * s};
}

// The scene's pixels and the design-to-pixel mapping: design coordinates
// (1920 x 1080, y down) scaled by k and centred.
struct Canvas {
    int width;
    int height;
    std::vector<float> rgb;
    double k;
    double ox;
    double oy;

    // The smaller ratio wins, so the whole design fits and the spare room is split evenly: 2048 x
    // 1080 gives k = 1, ox = 64 and oy = 0. The margins keep the background grey. k must stay
    // declared before ox and oy, which are computed from it.
    Canvas(int w, int h)
        : width(w),
          height(h),
          rgb(static_cast<std::size_t>(w) * h * 3, static_cast<float>(kBackground)),
          k(std::min(w / kDesignWidth, h / kDesignHeight)),
          ox((w - kDesignWidth * k) / 2),
          oy((h - kDesignHeight * k) / 2)
    {
    }

    double px(double designX) const { return ox + designX * k; }
    double py(double designY) const { return oy + designY * k; }

    // Moves the pixel towards c by the coverage, 1 replacing it. Nothing is checked here: x and y
    // must lie inside the canvas, which the painters ensure by clipping their loops.
    void blend(int x, int y, const Rgb& c, double coverage)
    {
        float* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
        for (int i = 0; i < 3; ++i) p[i] = static_cast<float>(p[i] + (c[i] - p[i]) * coverage);
    }
};

// Pixel rectangle [x0, x1) x [y0, y1) with exact area coverage at its edges;
// colourAt gets each pixel's centre.
template <class ColourAt>
void paintRect(Canvas& cv, double x0, double y0, double x1, double y1, ColourAt colourAt)
{
    const int ix0 = std::max(0, static_cast<int>(std::floor(x0)));
    const int iy0 = std::max(0, static_cast<int>(std::floor(y0)));
    const int ix1 = std::min(cv.width, static_cast<int>(std::ceil(x1)));
    const int iy1 = std::min(cv.height, static_cast<int>(std::ceil(y1)));
    for (int y = iy0; y < iy1; ++y) {
        // The covered share of the pixel's height, and cx below that of its width. An edge pair of
        // 2.25 and 4.5 covers pixels 2, 3 and 4 by 0.75, 1 and 0.5.
        const double cy = std::min(y + 1.0, y1) - std::max(double(y), y0);
        for (int x = ix0; x < ix1; ++x) {
            const double cx = std::min(x + 1.0, x1) - std::max(double(x), x0);
            if (cx > 0 && cy > 0) cv.blend(x, y, colourAt(x + 0.5, y + 0.5), cx * cy);
        }
    }
}

void fillRect(Canvas& cv, double x0, double y0, double x1, double y1, const Rgb& c)
{
    paintRect(cv, x0, y0, x1, y1, [&](double, double) { return c; });
}

// Samples per pixel axis where a shape's edge crosses a pixel.
constexpr int kEdgeSamples = 4;

// A shape given by inside(x, y) over a pixel box; colourAt(x, y) at each
// pixel centre, coverage from kEdgeSamples^2 samples.
template <class Inside, class ColourAt>
void paintShape(Canvas& cv, double x0, double y0, double x1, double y1, Inside inside, ColourAt colourAt)
{
    // Only pixels touching the box are tested, so the box must enclose the shape or the shape is
    // cut off at its sides.
    const int ix0 = std::max(0, static_cast<int>(std::floor(x0)));
    const int iy0 = std::max(0, static_cast<int>(std::floor(y0)));
    const int ix1 = std::min(cv.width, static_cast<int>(std::ceil(x1)));
    const int iy1 = std::min(cv.height, static_cast<int>(std::ceil(y1)));
    for (int y = iy0; y < iy1; ++y)
        for (int x = ix0; x < ix1; ++x) {
            int hits = 0;
            // Samples sit at 0.125, 0.375, 0.625 and 0.875 along each axis, so coverage comes in
            // sixteenths.
            for (int sy = 0; sy < kEdgeSamples; ++sy)
                for (int sx = 0; sx < kEdgeSamples; ++sx)
                    hits += inside(x + (sx + 0.5) / kEdgeSamples, y + (sy + 0.5) / kEdgeSamples) ? 1 : 0;
            // One colour serves the whole pixel. On an edge its centre may lie just outside the
            // shape, so colourAt must cope with such points.
            if (hits) cv.blend(x, y, colourAt(x + 0.5, y + 0.5), double(hits) / (kEdgeSamples * kEdgeSamples));
        }
}

template <class ColourAt>
void paintDisc(Canvas& cv, double cx, double cy, double r, ColourAt colourAt)
{
    paintShape(
        cv, cx - r, cy - r, cx + r, cy + r,
        [&](double x, double y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r; }, colourAt);
}

void text(Canvas& cv, const std::string& s, double x, double y, double cell, const Rgb& c)
{
    forEachLitCell(s, x, y, cell, [&](double x0, double y0, double x1, double y1) { fillRect(cv, x0, y0, x1, y1, c); });
}

// Sky from a deep blue at the zenith to a pale, brighter horizon, and the sun.
void drawSky(Canvas& cv)
{
    const double top = cv.py(0), bottom = cv.py(320);
    // The centre of a partly covered edge pixel can lie above top or below bottom; the clamp keeps
    // the sky depth within 0 to 1.
    paintRect(cv, cv.px(0), top, cv.px(kDesignWidth), bottom, [&](double, double y) {
        return skyColour(std::clamp((y - top) / (bottom - top), 0.0, 1.0));
    });
    const Rgb sun = {48.0, 46.0, 42.0};
    paintDisc(cv, cv.px(1650), cv.py(95), 22 * cv.k, [&](double, double) { return sun; });
    fillRect(cv, cv.px(0), cv.py(320), cv.px(kDesignWidth), cv.py(340), grey(0.02));
    text(cv, "HALVORN TEST SCENE  scene-linear AWG4", cv.px(40), cv.py(28), 3 * cv.k, grey(0.9));
}

void drawChart(Canvas& cv)
{
    constexpr double kPatch = 92, kGap = 12, kBorder = 14, kLeft = 40, kTop = 360;
    // Gaps lie only between patches, hence one fewer than the columns, while the border counts on
    // both sides.
    const double w = 2 * kBorder + kChartColumns * kPatch + (kChartColumns - 1) * kGap;
    const double h = 2 * kBorder + kChartRows * kPatch + (kChartRows - 1) * kGap;
    fillRect(cv, cv.px(kLeft), cv.py(kTop), cv.px(kLeft + w), cv.py(kTop + h), grey(0.025));
    const auto& chart = colourChart();
    for (int row = 0; row < kChartRows; ++row)
        for (int col = 0; col < kChartColumns; ++col) {
            // Patches repeat every 92 + 12 = 104 design units, starting inside the border.
            const double x = kLeft + kBorder + col * (kPatch + kGap);
            const double y = kTop + kBorder + row * (kPatch + kGap);
            fillRect(cv, cv.px(x), cv.py(y), cv.px(x + kPatch), cv.py(y + kPatch),
                     chart[row * kChartColumns + col].awg4);
        }
}

// Five skin tones from fair to deep, lit from the upper left as spheres, with
// a small sheen.
void drawSkin(Canvas& cv)
{
    const auto& tones = skinTones();
    // y runs down as in the image, so a negative ly points up; positive z points towards the
    // viewer.
    const double lx = -0.45, ly = -0.55, lz = 0.70;  // towards the light, unit length
    // Length of the light direction plus the view direction (0, 0, 1). Dividing by it below makes
    // their sum the unit half vector that the sheen is measured against.
    const double hl = std::sqrt(lx * lx + ly * ly + (lz + 1) * (lz + 1));
    for (int i = 0; i < kSkinToneCount; ++i) {
        const double cx = cv.px(820 + 230 * i), cy = cv.py(470), r = 80 * cv.k;
        paintDisc(cv, cx, cy, r, [&](double x, double y) {
            const double nx = (x - cx) / r, ny = (y - cy) / r;
            // The sphere's normal is rebuilt from the position on the disc. At edge pixels whose
            // centre lies outside the radius the root would be of a negative number, so it is held
            // at 0.
            const double nz = std::sqrt(std::max(0.0, 1 - nx * nx - ny * ny));
            const double diffuse = std::max(0.0, nx * lx + ny * ly + nz * lz);
            // The high power keeps the sheen small. It is added equally to all three channels, so
            // it stays neutral whatever the skin tone.
            const double imageSpec = std::pow(std::max(0.0, (nx * lx + ny * ly + nz * (lz + 1)) / hl), 60.0);
            const Rgb base = scale(tones[i], skinShade(diffuse));
            return Rgb{base[0] + 0.9 * imageSpec, base[1] + 0.9 * imageSpec, base[2] + 0.9 * imageSpec};
        });
    }
}

// A panel from a mid grey at the top to near black at the bottom, with a
// tungsten lamp, a neon line and speculars of 2 to 128 (labelled): what
// halation and bloom act on, over the levels where grain shows.
void drawHighlights(Canvas& cv)
{
    const double y0 = cv.py(600), y1 = cv.py(790);
    paintRect(cv, cv.px(720), y0, cv.px(1880), y1, [&](double, double y) {
        const double t = std::clamp((y - y0) / (y1 - y0), 0.0, 1.0);
        // Falls by equal ratios, not equal amounts: 0.2 at the top, about 0.024 halfway and 0.003
        // at the bottom, which gives the dark levels as much room as the bright ones.
        return grey(0.2 * std::pow(0.003 / 0.2, t));
    });
    const Rgb tungsten = {1.0, 0.62, 0.32};
    const double lampX = cv.px(835), lampY = cv.py(695), lampR = 38 * cv.k;
    paintDisc(cv, lampX, lampY, lampR, [&](double x, double y) {
        const double d = std::hypot(x - lampX, y - lampY) / lampR;
        // A hot core out to half the radius, and a ring of the same hue at 24 / 64 of its level.
        return scale(tungsten, d < 0.5 ? 64.0 : 24.0);
    });
    // At least one pixel wide, so the line does not fade by partial coverage in small renders; the
    // discs below have a minimum radius for the same reason.
    const double lineW = std::max(1.0, 2 * cv.k);
    fillRect(cv, cv.px(905), cv.py(615), cv.px(905) + lineW, cv.py(775), grey(16.0));
    for (int i = 0; i < 7; ++i) {
        const double x = 960 + 125 * i;
        // Doubles with each disc: i = 0 gives 2 and i = 6 gives 128.
        const double value = std::ldexp(1.0, i + 1);
        paintDisc(cv, cv.px(x), cv.py(670), std::max(0.75, 5 * cv.k), [&](double, double) { return grey(value); });
        const std::string label = std::to_string(static_cast<int>(value));
        // Centres the label: a cell is 2 * k wide, so half of the text's width is its column count
        // times k.
        text(cv, label, cv.px(x) - textColumns(label) * cv.k, cv.py(692), 2 * cv.k, grey(0.8));
    }
}

// 0.18 x 2^s for s from -8 to +8: a continuous ramp over the width and one
// labelled step per stop.
void drawRamp(Canvas& cv)
{
    const double x0 = cv.px(40), x1 = cv.px(1880);
    paintRect(cv, x0, cv.py(820), x1, cv.py(880), [&](double x, double) {
        // t = 0 gives 2^-8, t = 0.5 gives mid grey itself and t = 1 gives 2^8, or 0.18 * 256 =
        // 46.08.
        const double t = std::clamp((x - x0) / (x1 - x0), 0.0, 1.0);
        return grey(kMidGrey * std::exp2(-kRampStops + 2 * kRampStops * t));
    });
    constexpr int kSteps = 2 * kRampStops + 1;
    constexpr double kGap = 4;
    // 17 steps and 16 gaps of 4 share the 1840 units from 40 to 1880, the same span as the ramp
    // above: (1840 - 64) / 17 is about 104.5.
    const double stepW = (1840 - (kSteps - 1) * kGap) / kSteps;
    for (int i = 0; i < kSteps; ++i) {
        const int stop = i - kRampStops;
        const double x = 40 + i * (stepW + kGap);
        fillRect(cv, cv.px(x), cv.py(885), cv.px(x + stepW), cv.py(945), grey(kMidGrey * std::exp2(stop)));
        std::string label = std::to_string(stop);
        // std::to_string writes the minus sign itself but no plus; 0 stays unsigned.
        if (stop > 0) label.insert(label.begin(), '+');
        const double cx = cv.px(x + stepW / 2);
        text(cv, label, cx - textColumns(label) * cv.k, cv.py(952), 2 * cv.k, grey(0.8));
    }
}

// Fine detail: line pairs of 1, 2 and 3 pixels in both directions and small
// text (pixel sized, whatever the scale), a slanted edge and a star chart.
void drawDetail(Canvas& cv)
{
    const double top = cv.py(985);
    const Rgb bright = grey(0.6), dark = grey(0.02);
    double x = cv.px(40);
    for (int period = 1; period <= 3; ++period) {
        const int size = 36;
        // Whole pixel positions give each line full coverage. At a fractional start, a one pixel
        // line would be spread over two pixels and lose contrast.
        const double gx = std::round(x), gy = std::round(top);
        fillRect(cv, gx, gy, gx + size, gy + size, dark);
        // period is the width of one line, so a bright and dark pair takes twice that. The 36
        // pixel patch holds whole pairs for each width: 18, 9 and 6.
        for (int i = 0; i < size; i += 2 * period) fillRect(cv, gx + i, gy, gx + i + period, gy + size, bright);
        fillRect(cv, gx + size + 4, gy, gx + 2 * size + 4, gy + size, dark);
        for (int i = 0; i < size; i += 2 * period)
            fillRect(cv, gx + size + 4, gy + i, gx + 2 * size + 4, gy + i + period, bright);
        x += 2 * size + 16;
    }
    text(cv, "The quick brown fox jumps over the lazy dog 0123456789 (+-8 stops) & #%", std::round(cv.px(440)),
         std::round(top), 1, grey(0.8));
    text(cv, "Halvorn 0123456789 & #%", std::round(cv.px(440)), std::round(top) + 12, 2, grey(0.8));

    const double ex = cv.px(1600), ey = cv.py(1025), half = 30 * cv.k;
    const double angle = 5.0 * std::numbers::pi / 180.0, c = std::cos(angle), s = std::sin(angle);
    // The square is turned by 5 degrees, reaching about 1.08 * half from its centre along each
    // axis, so a box of 1.5 * half encloses it.
    paintShape(
        cv, ex - 1.5 * half, ey - 1.5 * half, ex + 1.5 * half, ey + 1.5 * half,
        [&](double px, double py) {
            // Turns the sample back into the square's own axes, where the test is a plain
            // comparison with half.
            const double u = (px - ex) * c + (py - ey) * s, v = -(px - ex) * s + (py - ey) * c;
            return std::abs(u) <= half && std::abs(v) <= half;
        },
        [&](double, double) { return grey(0.8); });

    const double sx = cv.px(1790), sy = cv.py(1025), r = 40 * cv.k;
    constexpr int kSpokes = 48;
    paintDisc(cv, sx, sy, r, [&](double, double) { return dark; });
    paintShape(
        cv, sx - r, sy - r, sx + r, sy + r,
        [&](double px, double py) {
            const double dx = px - sx, dy = py - sy;
            if (dx * dx + dy * dy > r * r) return false;
            // Shifted from -pi..pi to 0..2 pi, so the sector number is not negative. The 48
            // sectors alternate between bright and the dark disc beneath; an angle of exactly 2 pi
            // gives 48, which is even like sector 0 on the same ray.
            const double a = std::atan2(dy, dx) + std::numbers::pi;
            return static_cast<int>(a / (2 * std::numbers::pi) * kSpokes) % 2 == 0;
        },
        [&](double, double) { return bright; });
}

}  // namespace

LinearImage makeTestScene(int width, int height)
{
    Canvas cv(width, height);
    drawSky(cv);
    drawChart(cv);
    drawSkin(cv);
    drawHighlights(cv);
    drawRamp(cv);
    drawDetail(cv);
    return {width, height, std::move(cv.rgb)};
}

// Repeats the scale and offsets of Canvas without building one, so the two must change together.
// The fixed numbers frame the lamp, the neon line and the first specular of drawHighlights, and
// must follow if those move. At 960 x 540, k is 0.5 and the result is 385, 310 with a size of 120
// x 75. The size is kept at 1 or more for tiny scenes.
PixelRect sceneLampCrop(int width, int height)
{
    const double k = std::min(width / kDesignWidth, height / kDesignHeight);
    const double ox = (width - kDesignWidth * k) / 2, oy = (height - kDesignHeight * k) / 2;
    return {static_cast<int>(std::lround(ox + 770 * k)), static_cast<int>(std::lround(oy + 620 * k)),
            std::max(1, static_cast<int>(std::lround(240 * k))), std::max(1, static_cast<int>(std::lround(150 * k)))};
}

void encodeScene(const LinearImage& scene, sorvel::IOSpace space, SourceImage& into, double pixelAspect)
{
    const std::size_t n = static_cast<std::size_t>(scene.width) * scene.height;
    std::vector<float> r(n), g(n), b(n);
    // The encoder takes one array per channel and works in place, so the interleaved pixels are
    // split into copies first.
    for (std::size_t i = 0; i < n; ++i) {
        r[i] = scene.rgb[3 * i];
        g[i] = scene.rgb[3 * i + 1];
        b[i] = scene.rgb[3 * i + 2];
    }
    sorvel::encodeFromLinearAWG4(r.data(), g.data(), b.data(), 0, static_cast<std::int64_t>(n), space);

    const PixelRect frame{0, 0, scene.width, scene.height};
    // Starts from a fresh info, so nothing of an image held in into earlier remains.
    into.info = ImageFileInfo{};
    into.info.dataWindow = frame;
    into.info.displayWindow = frame;
    into.info.pixelAspect = pixelAspect;
    // Has to come before the buffer pointer is taken, as it sets up the storage for this frame
    // size. The loop below writes the rows without gaps, so it relies on a layout with no padding
    // at row ends.
    ensureLayout(into.pixels,
                 topDownLayout(toOfx(frame, frame), ofxhost::Components::RGB, kOfxImageOpaque, pixelAspect));
    // Top-down storage: the buffer's first pixel is the scene's top left.
    auto* out = reinterpret_cast<float*>(into.pixels.buffer().data());
    for (std::size_t i = 0; i < n; ++i) {
        out[3 * i] = r[i];
        out[3 * i + 1] = g[i];
        out[3 * i + 2] = b[i];
    }
}

}  // namespace halvorn_render
