// Images in host memory. An Image owns its buffer and lays its rows out as an
// OpenFX host does: data() points at the first pixel of row bounds.y1, and
// row y starts at data() + (y - bounds.y1) * rowBytes. Rows may be padded,
// and a negative row stride stores them bottom-up (row y1 last in memory).
// Pixel accessors convert channel values as the depth stores them: byte and
// short channels are unsigned normalised (value / 255 or / 65535, writes
// clamped to [0, 1] and rounded), float channels are stored as they are.
#pragma once

#include "openfx/ofx_api.h"

#include <array>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ofxhost {

enum class PixelDepth { Byte, Short, Float };
enum class Components { RGBA, RGB, Alpha };

// The OpenFX strings ("OfxBitDepthFloat", "OfxImageComponentRGBA", ...).
const char* depthName(PixelDepth depth) noexcept;
const char* componentsName(Components components) noexcept;
std::optional<PixelDepth> depthFromName(std::string_view name) noexcept;
std::optional<Components> componentsFromName(std::string_view name) noexcept;
int bytesPerComponent(PixelDepth depth) noexcept;
int componentCount(Components components) noexcept;

// Designated initialisers must follow this member order.
struct ImageLayout {
    OfxRectI bounds{0, 0, 0, 0};  // pixel coordinates, x2 and y2 exclusive, any origin
    Components components = Components::RGBA;
    PixelDepth depth = PixelDepth::Float;
    // Bytes from the start of one row to the next: 0 means tight rows; its
    // magnitude must hold a row; negative stores the rows bottom-up.
    int rowBytes = 0;
    std::string premultiplication = kOfxImageOpaque;
    double pixelAspectRatio = 1.0;
    // In pixels; the bounds when not given.
    std::optional<OfxRectI> regionOfDefinition{};
};

class Image {
public:
    // Zero-filled pixels. Throws std::invalid_argument for inverted bounds or
    // row bytes that cannot hold a row or do not fit an int.
    explicit Image(const ImageLayout& layout);

    // The layout with rowBytes resolved (never 0 unless the image is empty).
    const ImageLayout& layout() const noexcept { return layout_; }
    const OfxRectI& bounds() const noexcept { return layout_.bounds; }
    int width() const noexcept { return layout_.bounds.x2 - layout_.bounds.x1; }
    int height() const noexcept { return layout_.bounds.y2 - layout_.bounds.y1; }
    int componentCount() const noexcept { return ofxhost::componentCount(layout_.components); }
    int bytesPerComponent() const noexcept { return ofxhost::bytesPerComponent(layout_.depth); }
    int pixelBytes() const noexcept { return componentCount() * bytesPerComponent(); }
    int rowBytes() const noexcept { return layout_.rowBytes; }
    OfxRectI regionOfDefinition() const noexcept { return layout_.regionOfDefinition.value_or(layout_.bounds); }

    // The first pixel of row bounds.y1 (what "OfxImagePropData" carries);
    // null for an empty image.
    std::byte* data() noexcept { return data_; }
    const std::byte* data() const noexcept { return data_; }
    // Raw addresses; throw std::out_of_range outside the bounds.
    std::byte* row(int y);
    const std::byte* row(int y) const;
    std::byte* pixel(int x, int y);
    const std::byte* pixel(int x, int y) const;

    // Channel c (0-based in storage order R, G, B, A) of pixel (x, y).
    double channel(int x, int y, int c) const;
    void setChannel(int x, int y, int c, double value);
    // All channels; entries past componentCount() are 0.
    std::array<double, 4> getPixel(int x, int y) const;
    // Exactly componentCount() values, else std::invalid_argument.
    void setPixel(int x, int y, std::span<const double> channels);
    void setPixel(int x, int y, std::initializer_list<double> channels);
    // Sets every pixel to f(x, y); the first componentCount() values are used.
    void fill(const std::function<std::array<double, 4>(int x, int y)>& f);

    // The whole allocation, padding included, for tests of writes off the rows.
    std::span<std::byte> buffer() noexcept { return storage_; }
    std::span<const std::byte> buffer() const noexcept { return storage_; }

    // Copies get their own buffer with the same bytes.
    Image(const Image& other);
    Image& operator=(const Image& other);
    Image(Image&& other) noexcept;
    Image& operator=(Image&& other) noexcept;
    ~Image() = default;

private:
    void rebase() noexcept;

    ImageLayout layout_;
    std::vector<std::byte> storage_;
    std::byte* data_ = nullptr;
};

// Whether both images hold the same bytes for every pixel of `region`. The
// images must share depth and components and contain the region, else
// std::invalid_argument.
bool samePixels(const Image& a, const Image& b, const OfxRectI& region);
// Largest channel difference over `region` (same preconditions); infinity
// where exactly one of the two values is NaN.
double maxDifference(const Image& a, const Image& b, const OfxRectI& region);

}  // namespace ofxhost
