// Images in and out through OpenImageIO. Every image of this program is an
// ofxhost::Image of float RGB or RGBA pixels stored top row first (negative
// row bytes), so its buffer is in the scanline order of the files and
// OpenImageIO reads and writes it in place. Its bounds are the file's data
// window in OpenFX coordinates (see geometry.h).
//
// Alpha: EXR stores premultiplied colour by convention, PNG, DPX and JPEG
// store straight colour, TIFF says which it holds. Files are read as they are
// stored and the image's premultiplication tells the plug-in which it got;
// writing converts to what the output format expects.
#pragma once

#include "host/image.h"
#include "tools/halvorn_render/geometry.h"

#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/paramlist.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace halvorn_render {

class OutputFile;

enum class SampleDepth { UInt8, UInt10, UInt12, UInt16, Half, Float };

// "8", "10", "12", "16", "half", "float"; nullopt for anything else ("keep").
std::optional<SampleDepth> depthFromText(std::string_view text);
const char* depthText(SampleDepth depth);

// What a file said about its pixels, kept so results are written alike.
struct ImageFileInfo {
    std::string format;  // OpenImageIO's format name, empty for the built-in scene
    SampleDepth depth = SampleDepth::Float;
    PixelRect dataWindow;
    PixelRect displayWindow;
    double pixelAspect = 1.0;
    std::string compression;
    OIIO::ParamValueList metadata;  // the file's own attributes
};

struct SourceImage {
    ofxhost::Image pixels{ofxhost::ImageLayout{}};
    ImageFileInfo info;
};

ofxhost::ImageLayout topDownLayout(const OfxRectI& bounds, ofxhost::Components components,
                                   const std::string& premultiplication, double pixelAspect);
// Gives `image` the layout, keeping its buffer (and old pixels) when the
// layout is already the same.
void ensureLayout(ofxhost::Image& image, const ofxhost::ImageLayout& layout);

// The image's pixels as an OpenImageIO buffer, without a copy, with the data
// window and display window in file coordinates.
OIIO::ImageBuf wrap(ofxhost::Image& image, const PixelRect& display);
// The same for algorithms that only read their source.
OIIO::ImageBuf wrapForReading(const ofxhost::Image& image, const PixelRect& display);

// What rendering a frame holds per pixel of its source, measured with every
// effect on: source and result as float RGBA, the plug-in's working planes.
inline constexpr std::int64_t kFrameBytesPerPixel = 88;

// The largest image read by default: as many pixels as a frame of them
// holds in this machine's physical memory.
std::int64_t defaultMaxPixels();

// OpenImageIO and OpenEXR each start a pool of one thread per core on first
// use, beside the plug-in's own pool: `threads` for each instead. Call
// before the first image is read or written.
void limitImageThreads(int threads);

// Reads the first subimage as float RGB or RGBA (grey becomes RGB), reusing
// into.pixels' buffer when the layout is the same; the pixel aspect ratio is
// the file's unless one is given. An image of more than maxPixels pixels is
// refused before anything is allocated. Throws std::runtime_error naming the
// file.
void readImage(const std::string& path, SourceImage& into, std::int64_t maxPixels,
               std::optional<double> pixelAspect = {});
// The same description without reading the pixels.
ImageFileInfo probeImage(const std::string& path, std::int64_t maxPixels);

// How results are stored; chosen once for a whole run so that a depth the
// format cannot hold is refused before anything renders.
struct OutputFormat {
    std::string format;  // OpenImageIO's format name
    SampleDepth depth = SampleDepth::Float;
    std::optional<int> channels;  // 3 or 4; nullopt: as the pixels have them
    std::string compression;      // empty: the format's default
};

// depth and channels as --depth and --channels take them ("keep" or a
// value). Throws std::invalid_argument for an unknown extension, a depth
// the format cannot store or alpha in a format without it.
OutputFormat chooseOutputFormat(const std::string& path, const std::string& depth, const std::string& channels,
                                const std::string& compression, const ImageFileInfo& source);

// Writes `region` (OpenFX coordinates) of the image, with the display window
// and metadata of `like`, under a hidden temporary name in the same folder
// that is renamed to `path` once the file is complete. Throws
// std::runtime_error; on failure nothing is left behind.
void writeImage(const std::string& path, const ofxhost::Image& pixels, const OfxRectI& region,
                const ImageFileInfo& like, const OutputFormat& format);

// The same, stopped before the flush and rename: the file complete under its
// temporary name, on its way to the disk. Committing it puts it in place;
// dropping it removes it.
std::unique_ptr<OutputFile> encodeImage(const std::string& path, const ofxhost::Image& pixels,
                                        const OfxRectI& region, const ImageFileInfo& like,
                                        const OutputFormat& format);

}  // namespace halvorn_render
