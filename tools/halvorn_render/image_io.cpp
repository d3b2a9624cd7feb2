#include "tools/halvorn_render/image_io.h"

#include "tools/halvorn_render/output_file.h"

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imagebufalgo.h>
#include <OpenImageIO/imageio.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace halvorn_render {

namespace {

namespace fs = std::filesystem;
using ofxhost::Components;

// Scanline files are read and written this many rows at a time, so the
// libraries convert between the file's samples and float a strip at a time
// instead of through a copy of the whole image; a multiple of every EXR
// compression's block of rows, so each call still spreads over their
// threads.
constexpr int kStripRows = 256;

struct DepthName {
    SampleDepth depth;
    const char* text;
};
constexpr std::array<DepthName, 6> kDepthNames = {{
    {SampleDepth::UInt8, "8"},
    {SampleDepth::UInt10, "10"},
    {SampleDepth::UInt12, "12"},
    {SampleDepth::UInt16, "16"},
    {SampleDepth::Half, "half"},
    {SampleDepth::Float, "float"},
}};

// What each format stores, by increasing precision; a depth it cannot hold
// is kept as the first entry at least as precise, else the last.
enum class AlphaStore { Associated, Unassociated, Flagged, None };
struct FormatRule {
    const char* format;
    std::vector<SampleDepth> depths;  // ascending precision
    AlphaStore alpha;
};

const std::vector<FormatRule>& formatRules()
{
    using D = SampleDepth;
    static const std::vector<FormatRule> rules = {
        {"openexr", {D::Half, D::Float}, AlphaStore::Associated},
        {"dpx", {D::UInt8, D::UInt10, D::UInt12, D::UInt16}, AlphaStore::Unassociated},
        {"tiff", {D::UInt8, D::UInt16, D::Half, D::Float}, AlphaStore::Flagged},
        {"png", {D::UInt8, D::UInt16}, AlphaStore::Unassociated},
        {"jpeg", {D::UInt8}, AlphaStore::None},
    };
    return rules;
}

const FormatRule* ruleFor(const std::string& format)
{
    for (const FormatRule& r : formatRules())
        if (format == r.format) return &r;
    return nullptr;
}

// Significant bits of each depth: half holds 11, so 12- and 16-bit integers
// are kept as float, not half.
int precision(SampleDepth d)
{
    switch (d) {
    case SampleDepth::UInt8: return 8;
    case SampleDepth::UInt10: return 10;
    case SampleDepth::UInt12: return 12;
    case SampleDepth::UInt16: return 16;
    case SampleDepth::Half: return 11;
    case SampleDepth::Float: return 24;
    }
    return 24;
}

OIIO::TypeDesc typeFor(SampleDepth d)
{
    switch (d) {
    case SampleDepth::UInt8: return OIIO::TypeDesc::UINT8;
    case SampleDepth::UInt10:
    case SampleDepth::UInt12:
    case SampleDepth::UInt16: return OIIO::TypeDesc::UINT16;
    case SampleDepth::Half: return OIIO::TypeDesc::HALF;
    case SampleDepth::Float: return OIIO::TypeDesc::FLOAT;
    }
    return OIIO::TypeDesc::FLOAT;
}

SampleDepth depthOf(const OIIO::ImageSpec& imageSpec, int channel)
{
    const OIIO::TypeDesc t = imageSpec.channelformat(channel);
    const int bits = imageSpec.get_int_attribute("oiio:BitsPerSample", 0);
    if (t == OIIO::TypeDesc::UINT8) return SampleDepth::UInt8;
    if (t == OIIO::TypeDesc::UINT16) {
        if (bits == 10) return SampleDepth::UInt10;
        if (bits == 12) return SampleDepth::UInt12;
        return SampleDepth::UInt16;
    }
    if (t == OIIO::TypeDesc::HALF) return SampleDepth::Half;
    return SampleDepth::Float;
}

int findChannel(const OIIO::ImageSpec& imageSpec, std::initializer_list<const char*> names)
{
    for (const char* n : names) {
        const int i = imageSpec.channelindex(n);
        if (i >= 0) return i;
    }
    return -1;
}

// The file channel that fills each of R, G, B and A (-1: no alpha).
std::array<int, 4> channelMap(const OIIO::ImageSpec& imageSpec)
{
    int alpha = imageSpec.alpha_channel >= 0 ? imageSpec.alpha_channel : findChannel(imageSpec, {"A", "a", "Alpha"});
    const int r = findChannel(imageSpec, {"R", "r", "Red"});
    const int g = findChannel(imageSpec, {"G", "g", "Green"});
    const int b = findChannel(imageSpec, {"B", "b", "Blue"});
    if (r >= 0 && g >= 0 && b >= 0) return {r, g, b, alpha};
    const int colour = imageSpec.nchannels - (alpha >= 0 ? 1 : 0);
    if (colour >= 3) return {0, 1, 2, alpha};
    if (imageSpec.nchannels == 2 && alpha < 0) alpha = 1;
    const int grey = alpha == 0 ? 1 : 0;
    return {grey, grey, grey, alpha};
}

// The top row's first pixel and the step between rows, whatever the row order.
const std::byte* topLeft(const ofxhost::Image& image, int x)
{
    return image.pixel(x, image.bounds().y2 - 1);
}

OIIO::ImageBuf view(const ofxhost::Image& image, const PixelRect& display)
{
    const PixelRect data = fromOfx(image.bounds(), display);
    OIIO::ImageSpec imageSpec(data.width, data.height, image.componentCount(), OIIO::TypeDesc::FLOAT);
    imageSpec.x = data.x;
    imageSpec.y = data.y;
    imageSpec.full_x = display.x;
    imageSpec.full_y = display.y;
    imageSpec.full_width = display.width;
    imageSpec.full_height = display.height;
    imageSpec.alpha_channel = image.componentCount() == 4 ? 3 : -1;
    // ImageBuf takes a mutable pointer; wrapForReading's callers never write.
    auto* first = const_cast<std::byte*>(topLeft(image, image.bounds().x1));
    return OIIO::ImageBuf(imageSpec, first, image.pixelBytes(), -static_cast<OIIO::stride_t>(image.rowBytes()));
}

}  // namespace

std::optional<SampleDepth> depthFromText(std::string_view text)
{
    for (const DepthName& d : kDepthNames)
        if (text == d.text) return d.depth;
    return std::nullopt;
}

const char* depthText(SampleDepth depth)
{
    for (const DepthName& d : kDepthNames)
        if (d.depth == depth) return d.text;
    return "float";
}

ofxhost::ImageLayout topDownLayout(const OfxRectI& bounds, Components components, const std::string& premultiplication,
                                   double pixelAspect)
{
    ofxhost::ImageLayout layout;
    layout.bounds = bounds;
    layout.components = components;
    layout.depth = ofxhost::PixelDepth::Float;
    // A host passes row strides as an int: wider rows cannot be handed over.
    const int64_t width = int64_t{bounds.x2} - bounds.x1;
    const int64_t rowBytes = width * ofxhost::componentCount(components) * 4;
    if (rowBytes > std::numeric_limits<int>::max())
        throw std::length_error("an image " + std::to_string(width) + " pixels wide is too wide: its rows take " +
                                std::to_string(rowBytes) + " bytes, more than the " +
                                std::to_string(std::numeric_limits<int>::max()) + " an OpenFX image row may hold");
    layout.rowBytes = -static_cast<int>(rowBytes);
    layout.premultiplication = premultiplication;
    layout.pixelAspectRatio = pixelAspect;
    return layout;
}

void ensureLayout(ofxhost::Image& image, const ofxhost::ImageLayout& layout)
{
    const ofxhost::ImageLayout& have = image.layout();
    const bool same = have.bounds.x1 == layout.bounds.x1 && have.bounds.y1 == layout.bounds.y1 &&
                      have.bounds.x2 == layout.bounds.x2 && have.bounds.y2 == layout.bounds.y2 &&
                      have.components == layout.components && have.depth == layout.depth &&
                      have.rowBytes == layout.rowBytes && have.premultiplication == layout.premultiplication &&
                      have.pixelAspectRatio == layout.pixelAspectRatio && !have.regionOfDefinition &&
                      !layout.regionOfDefinition;
    if (!same) image = ofxhost::Image(layout);
}

OIIO::ImageBuf wrap(ofxhost::Image& image, const PixelRect& display)
{
    return view(image, display);
}

OIIO::ImageBuf wrapForReading(const ofxhost::Image& image, const PixelRect& display)
{
    return view(image, display);
}

namespace {

[[noreturn]] void cannotRead(const std::string& path, const std::string& why)
{
    // Libraries give several lines for one failure; the first says what it was.
    const std::string first = why.substr(0, why.find('\n'));
    throw std::runtime_error("cannot read \"" + path + "\": " +
                             (first.empty() ? "the file is damaged or cut short" : first));
}

// A DPX header states the whole file's size (bytes 16 to 19, in the byte
// order its magic number shows); OpenImageIO reads the rows missing from a
// shorter file as garbage, or fails without a message.
void checkDpxLength(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    unsigned char head[20] = {};
    if (!in.read(reinterpret_cast<char*>(head), sizeof head)) cannotRead(path, "the DPX header is cut short");
    const bool big = head[0] == 'S';  // "SDPX" big-endian, "XPDS" little-endian
    std::uint32_t stated = 0;
    for (int i = 0; i < 4; ++i) stated |= static_cast<std::uint32_t>(head[16 + (big ? i : 3 - i)]) << (24 - 8 * i);
    if (stated == 0 || stated == 0xffffffffu) return;  // not filled in
    std::error_code ec;
    const std::uintmax_t actual = fs::file_size(path, ec);
    if (!ec && actual < stated)
        cannotRead(path, "the file is cut short (" + std::to_string(actual) + " of the " + std::to_string(stated) +
                             " bytes its header states)");
}

std::string megapixels(std::int64_t pixels)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f Mpx", static_cast<double>(pixels) / 1e6);
    return text;
}

std::unique_ptr<OIIO::ImageInput> openInput(const std::string& path, std::int64_t maxPixels)
{
    // Ask for alpha as stored; the image's premultiplication says which it is.
    OIIO::ImageSpec config;
    config.attribute("oiio:UnassociatedAlpha", 1);
    auto in = OIIO::ImageInput::open(path, &config);
    if (!in) {
        std::string why = OIIO::geterror();
        if (!fs::exists(path)) why = "no such file";
        cannotRead(path, why);
    }
    const OIIO::ImageSpec& imageSpec = in->spec();
    if (imageSpec.deep) cannotRead(path, "deep images are not supported");
    if (imageSpec.depth > 1) cannotRead(path, "volume images are not supported");
    if (imageSpec.width < 1 || imageSpec.height < 1) cannotRead(path, "the image is empty");
    // Before any allocation: a header can claim any size.
    const std::int64_t pixels = static_cast<std::int64_t>(imageSpec.width) * imageSpec.height;
    if (pixels > maxPixels)
        cannotRead(path, "the image is " + std::to_string(imageSpec.width) + "x" + std::to_string(imageSpec.height) +
                             " pixels (" + megapixels(pixels) + "), more than the " + megapixels(maxPixels) +
                             " a frame may have here (--max-pixels; by default what this machine's memory holds)");
    if (std::string_view(in->format_name()) == "dpx") checkDpxLength(path);
    return in;
}

ImageFileInfo describe(const OIIO::ImageInput& in, const std::array<int, 4>& map)
{
    const OIIO::ImageSpec& imageSpec = in.spec();
    ImageFileInfo info;
    info.format = in.format_name();
    info.depth = depthOf(imageSpec, map[0]);
    info.dataWindow = {imageSpec.x, imageSpec.y, imageSpec.width, imageSpec.height};
    info.displayWindow = {imageSpec.full_x, imageSpec.full_y, imageSpec.full_width, imageSpec.full_height};
    if (info.displayWindow.empty()) info.displayWindow = info.dataWindow;
    const float aspect = imageSpec.get_float_attribute("PixelAspectRatio", 1.0f);
    info.pixelAspect = aspect > 0.0f ? aspect : 1.0;
    info.compression = imageSpec.get_string_attribute("compression");
    info.metadata = imageSpec.extra_attribs;
    return info;
}

}  // namespace

std::int64_t defaultMaxPixels()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageBytes = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageBytes <= 0) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(pages) * pageBytes / kFrameBytesPerPixel;
}

void limitImageThreads(int threads)
{
    OIIO::attribute("threads", threads);
    OIIO::attribute("exr_threads", threads);
}

ImageFileInfo probeImage(const std::string& path, std::int64_t maxPixels)
{
    auto in = openInput(path, maxPixels);
    return describe(*in, channelMap(in->spec()));
}

void readImage(const std::string& path, SourceImage& into, std::int64_t maxPixels, std::optional<double> pixelAspect)
{
    auto in = openInput(path, maxPixels);
    const OIIO::ImageSpec& imageSpec = in->spec();
    const std::array<int, 4> map = channelMap(imageSpec);
    const bool alpha = map[3] >= 0;
    // The format's convention where it has one, else what the file says.
    const FormatRule* rule = ruleFor(in->format_name());
    bool straight = imageSpec.get_int_attribute("oiio:UnassociatedAlpha", 0) != 0;
    if (rule && rule->alpha == AlphaStore::Associated) straight = false;
    if (rule && rule->alpha == AlphaStore::Unassociated) straight = true;
    const std::string premultiplication =
        !alpha ? kOfxImageOpaque : (straight ? kOfxImageUnPreMultiplied : kOfxImagePreMultiplied);
    into.info = describe(*in, map);
    if (pixelAspect) into.info.pixelAspect = *pixelAspect;
    if (!pixelAspectInRange(into.info.pixelAspect)) {
        char ratio[32];
        std::snprintf(ratio, sizeof ratio, "%g", into.info.pixelAspect);
        cannotRead(path, std::string("its pixel aspect ratio ") + ratio + " is outside " + pixelAspectRange() +
                             "; --pixel-aspect gives another");
    }
    const ImageFileInfo& info = into.info;
    ensureLayout(into.pixels,
                 topDownLayout(toOfx(info.dataWindow, info.displayWindow), alpha ? Components::RGBA : Components::RGB,
                               premultiplication, info.pixelAspect));
    ofxhost::Image& image = into.pixels;
    auto* first = const_cast<std::byte*>(topLeft(image, image.bounds().x1));
    const OIIO::stride_t xstride = image.pixelBytes();
    const OIIO::stride_t ystride = -static_cast<OIIO::stride_t>(image.rowBytes());
    // Runs of slots fed by consecutive file channels are read in one call;
    // the common R, G, B, A in file order is a single read into place.
    const int slots = image.componentCount();
    const bool strips = imageSpec.tile_width == 0;
    for (int s = 0; s < slots;) {
        int e = s + 1;
        while (e < slots && map[e] == map[e - 1] + 1) ++e;
        const int chBegin = map[s], chEnd = map[s] + (e - s);
        // A short TIFF strip or a JPEG that ends early reads "successfully"
        // with the rest left as garbage; only the recorded error tells.
        auto check = [&](bool ok) {
            if (!ok || in->has_error()) cannotRead(path, in->geterror());
        };
        if (!strips) {
            check(in->read_image(0, 0, chBegin, chEnd, OIIO::TypeDesc::FLOAT, first + s * 4, xstride, ystride));
        } else {
            for (int y = imageSpec.y, end = imageSpec.y + imageSpec.height; y < end; y += kStripRows)
                check(in->read_scanlines(0, 0, y, std::min(y + kStripRows, end), 0, chBegin, chEnd,
                                         OIIO::TypeDesc::FLOAT, first + (y - imageSpec.y) * ystride + s * 4, xstride,
                                         ystride));
        }
        s = e;
    }
}

namespace {

// OpenImageIO's writers reach the file only through this, so every write is
// checked whatever the format's library does with a failure (the PNG writer
// ignores it; libjpeg would exit()). Not a "file" proxy: the JPEG writer then
// encodes into memory and hands over the whole file in one write.
class CheckedWriter final : public OIIO::Filesystem::IOProxy {
public:
    CheckedWriter(OutputFile& file, const std::string& name) : IOProxy(name, Write), file_(file) {}
    const char* proxytype() const override { return "halvorn-render"; }
    size_t write(const void* buf, size_t size) override
    {
        const size_t n = pwrite(buf, size, m_pos);
        m_pos += static_cast<int64_t>(n);
        return n;
    }
    size_t pwrite(const void* buf, size_t size, int64_t offset) override
    {
        return file_.writeAt(buf, size, offset) ? size : 0;
    }
    size_t read(void* buf, size_t size) override
    {
        const size_t n = pread(buf, size, m_pos);
        m_pos += static_cast<int64_t>(n);
        return n;
    }
    size_t pread(void* buf, size_t size, int64_t offset) override { return file_.readAt(buf, size, offset); }
    size_t size() const override { return static_cast<size_t>(file_.size()); }

private:
    OutputFile& file_;
};

}  // namespace

OutputFormat chooseOutputFormat(const std::string& path, const std::string& depth, const std::string& channels,
                                const std::string& compression, const ImageFileInfo& source)
{
    auto out = OIIO::ImageOutput::create(path);
    if (!out) {
        OIIO::geterror();
        throw std::invalid_argument("cannot write \"" + path +
                                    "\": no image format for that name (use .exr, .dpx, .tif, .png or .jpg)");
    }
    OutputFormat f;
    f.format = out->format_name();
    f.compression = compression;
    if (compression.empty() && source.format == f.format) f.compression = source.compression;
    const FormatRule* rule = ruleFor(f.format);

    if (channels == "rgba") {
        if (!out->supports("alpha") || (rule && rule->alpha == AlphaStore::None))
            throw std::invalid_argument("cannot write \"" + path + "\": " + f.format + " files hold no alpha");
        f.channels = 4;
    } else if (channels == "rgb" || !out->supports("alpha") || (rule && rule->alpha == AlphaStore::None)) {
        f.channels = 3;
    }

    const std::optional<SampleDepth> asked = depthFromText(depth);
    if (!rule) {
        f.depth = asked.value_or(source.depth);
        return f;
    }
    if (asked) {
        bool ok = false;
        std::string valid;
        for (SampleDepth d : rule->depths) {
            ok = ok || d == *asked;
            valid += valid.empty() ? "" : ", ";
            valid += depthText(d);
        }
        if (!ok)
            throw std::invalid_argument("cannot write \"" + path + "\" at depth " + depth + ": " + f.format +
                                        " stores " + valid);
        f.depth = *asked;
        return f;
    }
    f.depth = rule->depths.back();
    for (SampleDepth d : rule->depths) {
        if (precision(d) >= precision(source.depth)) {
            f.depth = d;
            break;
        }
    }
    return f;
}

void writeImage(const std::string& path, const ofxhost::Image& pixels, const OfxRectI& region,
                const ImageFileInfo& like, const OutputFormat& format)
{
    encodeImage(path, pixels, region, like, format)->commit();
}

std::unique_ptr<OutputFile> encodeImage(const std::string& path, const ofxhost::Image& pixels,
                                        const OfxRectI& region, const ImageFileInfo& like,
                                        const OutputFormat& format)
{
    const PixelRect display = like.displayWindow;
    const OfxRectI area = intersect(region, pixels.bounds());
    if (isEmpty(area)) throw std::runtime_error("cannot write \"" + path + "\": nothing was rendered");
    const PixelRect rect = fromOfx(area, display);

    auto out = OIIO::ImageOutput::create(path);
    if (!out) throw std::runtime_error("cannot write \"" + path + "\": " + OIIO::geterror());
    const FormatRule* rule = ruleFor(format.format);
    const int have = pixels.componentCount();
    const int channels = format.channels.value_or(have);

    OIIO::ImageSpec imageSpec(rect.width, rect.height, channels, typeFor(format.depth));
    for (const OIIO::ParamValue& p : like.metadata) {
        const std::string name = p.name().string();
        if (name.rfind("oiio:", 0) == 0 || name == "compression" || name == "PixelAspectRatio") continue;
        imageSpec.extra_attribs.push_back(p);
    }
    if (out->supports("displaywindow")) {
        imageSpec.x = rect.x;
        imageSpec.y = rect.y;
        imageSpec.full_x = display.x;
        imageSpec.full_y = display.y;
        imageSpec.full_width = display.width;
        imageSpec.full_height = display.height;
    }
    imageSpec.alpha_channel = channels == 4 ? 3 : -1;
    if (format.depth == SampleDepth::UInt10) imageSpec.attribute("oiio:BitsPerSample", 10);
    if (format.depth == SampleDepth::UInt12) imageSpec.attribute("oiio:BitsPerSample", 12);
    if (!format.compression.empty()) imageSpec.attribute("compression", format.compression);
    imageSpec.attribute("PixelAspectRatio", static_cast<float>(like.pixelAspect));
    imageSpec.attribute("Software", "halvorn-render");
    // Two runs must write the same bytes (farms compare checksums): the
    // writers stamp the time of writing where this is missing, and an empty
    // one writes none. A time the input carried was copied above.
    if (!imageSpec.find_attribute("DateTime")) imageSpec.attribute("DateTime", "");

    // Convert only what the file needs differently from the pixels: an added
    // opaque alpha, or colour premultiplied the other way.
    const std::string& premult = pixels.layout().premultiplication;
    const bool straight = premult == kOfxImageUnPreMultiplied;
    bool writeStraight = straight;
    if (rule && rule->alpha == AlphaStore::Associated) writeStraight = false;
    if (rule && rule->alpha == AlphaStore::Unassociated) writeStraight = true;
    if (channels == 4) imageSpec.attribute("oiio:UnassociatedAlpha", writeStraight ? 1 : 0);

    const OIIO::ImageBuf source = wrapForReading(pixels, display);
    OIIO::ImageBuf converted;
    const OIIO::ImageBuf* from = &source;
    const OIIO::ROI roi(rect.x, rect.x + rect.width, rect.y, rect.y + rect.height, 0, 1, 0, channels);
    if (channels == 4 && have == 3) {
        const int order[4] = {0, 1, 2, -1};
        const float fill[4] = {0, 0, 0, 1};
        converted = OIIO::ImageBufAlgo::channels(source, 4, order, fill, {}, false, 0);
        from = &converted;
    } else if (channels == 4 && premult != kOfxImageOpaque && writeStraight != straight) {
        converted =
            writeStraight ? OIIO::ImageBufAlgo::unpremult(source, roi) : OIIO::ImageBufAlgo::premult(source, roi);
        from = &converted;
    }
    if (from->has_error()) throw std::runtime_error("cannot write \"" + path + "\": " + from->geterror());

    auto file = std::make_unique<OutputFile>(path);
    CheckedWriter writer(*file, path);
    const char* pixel = static_cast<const char*>(from->pixeladdr(rect.x, rect.y));
    // The bytes go through the proxy; the name is what DPX records as the
    // image's file name, so only the file's own, not the folder it went to.
    bool written = out->set_ioproxy(&writer) && out->open(fs::path(path).filename().string(), imageSpec);
    // Rows in the file's own coordinates: a format without a data window
    // starts at 0.
    for (int y = imageSpec.y, end = imageSpec.y + rect.height; written && y < end; y += kStripRows)
        written = out->write_scanlines(y, std::min(y + kStripRows, end), 0, OIIO::TypeDesc::FLOAT,
                                       pixel + (y - imageSpec.y) * from->scanline_stride(), from->pixel_stride(),
                                       from->scanline_stride());
    // Closed now, after a failure too, while the proxy it writes through
    // lives: its destructor would close it through a dangling one.
    const bool ok = out->close() && written;
    // Only the calls' results count: the TIFF writer records an error for a
    // file without Exif data and still writes it whole.
    const std::string why = out->geterror();
    out.reset();
    // The file's own failure first: a writer's message for it is vaguer.
    if (!file->error().empty()) throw std::runtime_error("cannot write \"" + path + "\": " + file->error());
    if (!ok) throw std::runtime_error("cannot write \"" + path + "\": " + (why.empty() ? "the write failed" : why));
    file->startFlush();
    return file;
}

}  // namespace halvorn_render
