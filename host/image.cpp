/*
 * Stores pixels as raw bytes and converts channels to and from double. The constructor settles the
 * row stride and the allocation; after that an address is data_, the first pixel of row y1, plus
 * signed steps by row, pixel and channel. data_ points into storage_, so code that replaces
 * storage_ or the layout must call rebase() afterwards. Channel access relies on pixel() and row()
 * for its bounds checks, and the comparisons at the end build on the same accessors.
 */
#include "host/image.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

namespace ofxhost {

const char* depthName(PixelDepth depth) noexcept
{
    switch (depth) {
    case PixelDepth::Byte: return kOfxBitDepthByte;
    case PixelDepth::Short: return kOfxBitDepthShort;
    case PixelDepth::Float: return kOfxBitDepthFloat;
    }
    return kOfxBitDepthNone;
}

const char* componentsName(Components components) noexcept
{
    switch (components) {
    case Components::RGBA: return kOfxImageComponentRGBA;
    case Components::RGB: return kOfxImageComponentRGB;
    case Components::Alpha: return kOfxImageComponentAlpha;
    }
    return kOfxImageComponentNone;
}

// Searches by way of depthName, so both directions share one set of strings. A new depth must also
// join the list in this loop or its name will not be found.
std::optional<PixelDepth> depthFromName(std::string_view name) noexcept
{
    for (PixelDepth d : {PixelDepth::Byte, PixelDepth::Short, PixelDepth::Float}) {
        if (name == depthName(d)) return d;
    }
    return std::nullopt;
}

std::optional<Components> componentsFromName(std::string_view name) noexcept
{
    for (Components c : {Components::RGBA, Components::RGB, Components::Alpha}) {
        if (name == componentsName(c)) return c;
    }
    return std::nullopt;
}

int bytesPerComponent(PixelDepth depth) noexcept
{
    switch (depth) {
    case PixelDepth::Byte: return 1;
    case PixelDepth::Short: return 2;
    case PixelDepth::Float: return 4;
    }
    return 0;
}

int componentCount(Components components) noexcept
{
    switch (components) {
    case Components::RGBA: return 4;
    case Components::RGB: return 3;
    case Components::Alpha: return 1;
    }
    return 0;
}

Image::Image(const ImageLayout& layout) : layout_(layout)
{
    const OfxRectI& b = layout_.bounds;
    // Subtracted in 64 bits: x1 = -2000000000 with x2 = 2000000000 would overflow an int.
    const std::int64_t w = std::int64_t{b.x2} - b.x1;
    const std::int64_t h = std::int64_t{b.y2} - b.y1;
    if (w < 0 || h < 0) throw std::invalid_argument("image bounds are inverted");
    constexpr std::int64_t kIntMax = std::numeric_limits<int>::max();
    if (w > kIntMax || h > kIntMax) throw std::invalid_argument("image bounds span more pixels than an int counts");
    const std::int64_t rowSize = w * pixelBytes();
    // Tight rows of 64 RGBA float pixels take 64 * 16 = 1024 bytes. A given stride keeps its sign,
    // so -1024 still means bottom-up.
    std::int64_t stride = layout_.rowBytes == 0 ? rowSize : layout_.rowBytes;
    // Only a computed stride can be this large, since a given one is already an int.
    if (stride > kIntMax) {
        throw std::invalid_argument("image rows of " + std::to_string(w) + " pixels take " + std::to_string(rowSize) +
                                    " bytes, more than an int row stride holds");
    }
    if (std::llabs(stride) < rowSize) throw std::invalid_argument("image row bytes cannot hold a row");
    layout_.rowBytes = static_cast<int>(stride);
    // The magnitude sizes the buffer: a stride of 1024 or -1024 over 32 rows takes 32768 bytes.
    // Without width or height nothing is allocated, whatever the stride.
    if (w > 0 && h > 0) storage_.resize(static_cast<std::size_t>(std::llabs(stride) * h));
    rebase();
}

// Derives data_ from storage_ and layout_, so both must have their final values before the call.
void Image::rebase() noexcept
{
    if (storage_.empty()) {
        data_ = nullptr;
        return;
    }
    // Bottom-up rows put row y1 at the end of the allocation.
    const std::size_t offset =
        layout_.rowBytes < 0 ? static_cast<std::size_t>(-std::int64_t{layout_.rowBytes}) * (height() - 1) : 0;
    // With rowBytes -1024 and 32 rows the offset is 1024 * 31 = 31744: row y1 fills the last 1024
    // bytes, and adding the negative stride for each further row walks back to the start.
    data_ = storage_.data() + offset;
}

Image::Image(const Image& other) : layout_(other.layout_), storage_(other.storage_)
{
    // A copied data_ would point into the other image's buffer.
    rebase();
}

Image& Image::operator=(const Image& other)
{
    if (this != &other) {
        layout_ = other.layout_;
        storage_ = other.storage_;
        rebase();
    }
    return *this;
}

Image::Image(Image&& other) noexcept : layout_(std::move(other.layout_)), storage_(std::move(other.storage_))
{
    rebase();
    // Emptied explicitly so that the next rebase() gives the source a null data() instead of an
    // address this image now owns.
    other.storage_.clear();
    other.rebase();
}

Image& Image::operator=(Image&& other) noexcept
{
    if (this != &other) {
        layout_ = std::move(other.layout_);
        storage_ = std::move(other.storage_);
        rebase();
        other.storage_.clear();
        other.rebase();
    }
    return *this;
}

const std::byte* Image::row(int y) const
{
    if (y < layout_.bounds.y1 || y >= layout_.bounds.y2) throw std::out_of_range("row outside the image bounds");
    // The step is signed and wider than an int, as the stride may be negative and the product may
    // pass the int range in a large image.
    return data_ + static_cast<std::ptrdiff_t>(y - layout_.bounds.y1) * layout_.rowBytes;
}

std::byte* Image::row(int y)
{
    // Dropping const is valid because this overload runs only on a non-const image.
    return const_cast<std::byte*>(std::as_const(*this).row(y));
}

const std::byte* Image::pixel(int x, int y) const
{
    // Only x is checked here; row() checks y before any address is formed.
    if (x < layout_.bounds.x1 || x >= layout_.bounds.x2) throw std::out_of_range("pixel outside the image bounds");
    return row(y) + static_cast<std::ptrdiff_t>(x - layout_.bounds.x1) * pixelBytes();
}

std::byte* Image::pixel(int x, int y)
{
    return const_cast<std::byte*>(std::as_const(*this).pixel(x, y));
}

namespace {

void checkChannel(int c, int count)
{
    if (c < 0 || c >= count) throw std::out_of_range("channel outside the image components");
}

// Channels go through memcpy: padded or odd row strides may misalign them.
double readChannel(const std::byte* p, PixelDepth depth)
{
    switch (depth) {
    case PixelDepth::Byte: return static_cast<double>(std::to_integer<unsigned>(*p)) / 255.0;
    case PixelDepth::Short: {
        std::uint16_t v;
        std::memcpy(&v, p, sizeof v);
        return v / 65535.0;
    }
    case PixelDepth::Float: {
        float v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    }
    return 0.0;
}

double quantise(double value, double maxCode)
{
    if (!(value > 0.0)) return 0.0;  // NaN too
    // Clamping first keeps the code within the integer type. For a byte, 0.5 gives 127.5, which
    // std::round takes away from zero to 128, and that reads back as about 0.502.
    return std::round(std::min(value, 1.0) * maxCode);
}

void writeChannel(std::byte* p, PixelDepth depth, double value)
{
    switch (depth) {
    case PixelDepth::Byte: *p = static_cast<std::byte>(quantise(value, 255.0)); return;
    case PixelDepth::Short: {
        const auto v = static_cast<std::uint16_t>(quantise(value, 65535.0));
        std::memcpy(p, &v, sizeof v);
        return;
    }
    case PixelDepth::Float: {
        // Nothing is clamped, so negative values, values above 1 and NaN survive, at float
        // precision.
        const auto v = static_cast<float>(value);
        std::memcpy(p, &v, sizeof v);
        return;
    }
    }
}

}  // namespace

double Image::channel(int x, int y, int c) const
{
    // pixel() vouches for the pixel but not the channel: channel 3 of an RGB image would land in
    // the next pixel.
    checkChannel(c, componentCount());
    return readChannel(pixel(x, y) + c * bytesPerComponent(), layout_.depth);
}

void Image::setChannel(int x, int y, int c, double value)
{
    checkChannel(c, componentCount());
    writeChannel(pixel(x, y) + c * bytesPerComponent(), layout_.depth, value);
}

std::array<double, 4> Image::getPixel(int x, int y) const
{
    std::array<double, 4> result{};
    const std::byte* p = pixel(x, y);
    for (int c = 0; c < componentCount(); ++c) result[c] = readChannel(p + c * bytesPerComponent(), layout_.depth);
    return result;
}

void Image::setPixel(int x, int y, std::span<const double> channels)
{
    // Both this test and the bounds check in pixel() come before the first write, so a refused
    // call leaves the pixel unchanged.
    if (channels.size() != static_cast<std::size_t>(componentCount())) {
        throw std::invalid_argument("pixel needs one value per component");
    }
    std::byte* p = pixel(x, y);
    for (int c = 0; c < componentCount(); ++c) writeChannel(p + c * bytesPerComponent(), layout_.depth, channels[c]);
}

void Image::setPixel(int x, int y, std::initializer_list<double> channels)
{
    setPixel(x, y, std::span<const double>(channels.begin(), channels.size()));
}

void Image::fill(const std::function<std::array<double, 4>(int x, int y)>& f)
{
    for (int y = layout_.bounds.y1; y < layout_.bounds.y2; ++y) {
        for (int x = layout_.bounds.x1; x < layout_.bounds.x2; ++x) {
            const std::array<double, 4> v = f(x, y);
            // Passes just the leading values, because setPixel refuses four values for an RGB or
            // Alpha image.
            setPixel(x, y, std::span<const double>(v.data(), static_cast<std::size_t>(componentCount())));
        }
    }
}

namespace {

bool contains(const OfxRectI& outer, const OfxRectI& inner)
{
    return inner.x1 >= outer.x1 && inner.y1 >= outer.y1 && inner.x2 <= outer.x2 && inner.y2 <= outer.y2;
}

// An inverted region is refused, while an empty one passes if its edges lie within both bounds.
void checkComparable(const Image& a, const Image& b, const OfxRectI& region)
{
    if (a.layout().depth != b.layout().depth || a.layout().components != b.layout().components) {
        throw std::invalid_argument("images of different depth or components");
    }
    if (region.x2 < region.x1 || region.y2 < region.y1 || !contains(a.bounds(), region) ||
        !contains(b.bounds(), region)) {
        throw std::invalid_argument("region not inside both images");
    }
}

}  // namespace

// Compares stored bytes, so 0.0 and -0.0 differ, while NaNs with equal bits match. Going row by
// row lets the two images have different strides and leaves padding out of the result.
bool samePixels(const Image& a, const Image& b, const OfxRectI& region)
{
    checkComparable(a, b, region);
    const auto bytes = static_cast<std::size_t>(region.x2 - region.x1) * a.pixelBytes();
    // A region of zero width may sit at the right edge, where pixel() would throw; the test on
    // bytes skips the loop and the answer is true.
    for (int y = region.y1; y < region.y2 && bytes > 0; ++y) {
        if (std::memcmp(a.pixel(region.x1, y), b.pixel(region.x1, y), bytes) != 0) return false;
    }
    return true;
}

double maxDifference(const Image& a, const Image& b, const OfxRectI& region)
{
    checkComparable(a, b, region);
    double worst = 0.0;
    for (int y = region.y1; y < region.y2; ++y) {
        for (int x = region.x1; x < region.x2; ++x) {
            for (int c = 0; c < a.componentCount(); ++c) {
                const double va = a.channel(x, y, c);
                const double vb = b.channel(x, y, c);
                if (std::isnan(va) != std::isnan(vb)) return std::numeric_limits<double>::infinity();
                // Two NaNs count as equal. Equal infinities subtract to NaN, which std::max drops
                // because worst is its first argument, so they add nothing either.
                if (!std::isnan(va)) worst = std::max(worst, std::fabs(va - vb));
            }
        }
    }
    return worst;
}

}  // namespace ofxhost
