/*
 * Renders one tile per menu entry and pastes the tiles into a labelled grid. The source, scale and
 * window are settled first, then a batch of workers fills one tile slot per item. Each worker
 * reuses its own effect instance and output image, so a tile is cut out before that worker takes
 * another item. The sheet is assembled on the calling thread, once the whole batch has finished.
 */
#include "tools/halvorn_render/contact_sheet.h"

#include "tools/halvorn_render/batch.h"
#include "tools/halvorn_render/interrupt.h"
#include "tools/halvorn_render/job_limit.h"
#include "tools/halvorn_render/labels.h"
#include "tools/halvorn_render/progress.h"

#include <OpenImageIO/imagebufalgo.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace halvorn_render {

namespace {

// Sheet colours as code values: they read as dark and light in any space.
constexpr float kBackground = 0.1f;
constexpr float kText = 0.9f;

// The rendered region as its own buffer with its origin at 0, 0.
OIIO::ImageBuf cutTile(const ofxhost::Image& output, const PixelRect& display, const OfxRectI& region, int zoom)
{
    const PixelRect r = fromOfx(region, display);
    const OIIO::ImageBuf whole = wrapForReading(output, display);
    OIIO::ImageBuf tile = OIIO::ImageBufAlgo::cut(whole, OIIO::ROI(r.x, r.x + r.width, r.y, r.y + r.height));
    if (zoom > 1) {
        OIIO::ImageBuf big(OIIO::ImageSpec(r.width * zoom, r.height * zoom, tile.nchannels(), OIIO::TypeDesc::FLOAT));
        // Interpolation is off, so each source pixel becomes a zoom x zoom block and grain keeps
        // its hard edges.
        OIIO::ImageBufAlgo::resample(big, tile, false);
        tile = std::move(big);
    }
    if (tile.has_error()) throw std::runtime_error("cutting a sheet tile failed: " + tile.geterror());
    return tile;
}

// Needs at least one tile and a label for each. The cell size comes from the first tile, so all
// tiles must be equally large.
void writeSheet(const SheetJob& job, const std::vector<OIIO::ImageBuf>& tiles, const std::vector<std::string>& labels,
                const ofxhost::ImageLayout& like)
{
    const int n = static_cast<int>(tiles.size());
    const int tileW = tiles.front().spec().width, tileH = tiles.front().spec().height;
    // Without a requested column count the grid is close to square: 17 tiles give ceil(4.12) = 5
    // columns and, rounding up, 4 rows.
    const int columns =
        job.columns > 0 ? std::min(job.columns, n) : static_cast<int>(std::ceil(std::sqrt(static_cast<double>(n))));
    const int rows = (n + columns - 1) / columns;
    // Spacing and text follow the tile width. For 480 pixels the padding is 8 and the text 20, so
    // a label strip takes 28, and five columns need 5 x 480 + 6 x 8 = 2448 pixels.
    const int pad = std::max(4, tileW / 60);
    const int textH = std::clamp(tileW / 24, 11, 36);
    const int labelH = textH + pad;
    const int width = columns * tileW + (columns + 1) * pad;
    const int height = rows * (tileH + labelH) + (rows + 1) * pad;
    const PixelRect frame{0, 0, width, height};

    ofxhost::Image sheet(topDownLayout(toOfx(frame, frame), like.components, like.premultiplication, 1.0));
    OIIO::ImageBuf buf = wrap(sheet, frame);
    const int nc = sheet.componentCount();
    std::vector<float> background(static_cast<std::size_t>(nc), kBackground), text(static_cast<std::size_t>(nc), kText);
    // Alpha must be opaque, not the grey code value.
    if (nc == 4) background[3] = text[3] = 1.0f;
    OIIO::ImageBufAlgo::fill(buf, background);

    const LabelFont font(job.font);
    for (int i = 0; i < n; ++i) {
        const int x = pad + (i % columns) * (tileW + pad);
        const int y = pad + (i / columns) * (tileH + labelH + pad);
        OIIO::ImageBufAlgo::paste(buf, x, y, 0, 0, tiles[static_cast<std::size_t>(i)]);
        // The number shown is the menu index that was set for this tile, counted from 0.
        std::string label = std::to_string(i) + "  " + labels[static_cast<std::size_t>(i)];
        font.draw(buf, x, y + tileH + pad / 2, label, textH, text);
    }
    // Errors from the fill and paste calls above collect in the buffer, so one check covers them.
    if (buf.has_error()) throw std::runtime_error("assembling the sheet failed: " + buf.geterror());

    ImageFileInfo info;
    info.format = job.source->info.format;
    info.depth = job.source->info.depth;
    info.dataWindow = frame;
    info.displayWindow = frame;
    writeImage(job.output, sheet, sheet.bounds(), info, job.format);
}

}  // namespace

bool renderContactSheet(const RunContext& context, const SheetJob& job)
{
    const bool looks = job.kind == SheetKind::Looks;
    const char* param = looks ? kLookParam : kStockParam;
    const std::vector<std::string> labels = menuLabels(context.session.description(), param);
    // Also guarantees writeSheet a first tile to measure.
    if (labels.empty()) throw std::runtime_error(std::string("the plug-in describes no menu for ") + param);
    const int count = static_cast<int>(labels.size());

    // Looks: a proxy render at the tile's scale. Stocks: full resolution,
    // only the crop rendered.
    SourceImage& full = *job.source;
    // Never above 1, so a small image is not enlarged: width 1920 with 480-pixel tiles gives 0.25,
    // while width 300 stays at 1.
    const double s = looks ? std::min(1.0, double(job.tileWidth) / full.info.dataWindow.width) : 1.0;
    SourceImage store;
    SourceImage& source = atScale(full, s, store);
    const OfxRectI bounds = source.pixels.bounds();
    OfxRectI window = bounds;
    if (!looks) {
        // A crop that sticks out of the image is trimmed to it; only one that misses it entirely
        // is refused.
        window = intersect(toOfx(job.crop, source.info.displayWindow), bounds);
        if (isEmpty(window)) throw std::invalid_argument("--crop: the region lies outside the image");
    }

    const long long pixels = static_cast<long long>(source.info.dataWindow.width) * source.info.dataWindow.height;
    // The same number sizes the workers and the batch, which keeps every worker index within the
    // vector.
    const int jobs = boundJobs(context.jobs, count, frameBytes(pixels, source.pixels.componentCount(), pixels));
    std::vector<RenderWorker> workers = makeWorkers(context, jobs, false);
    // Sized in advance so that each item writes only its own slot, without a lock and in menu
    // order whatever order the items finish in.
    std::vector<OIIO::ImageBuf> tiles(static_cast<std::size_t>(count));
    Progress progress(count, "tile", context.progress);
    const int done = runBatch(
        count, jobs,
        [&](int item, int w) {
            RenderWorker& worker = workers[static_cast<std::size_t>(w)];
            applySettings(worker.instance, {{param, std::vector<int>{item}}});
            renderImage(worker.instance, source.pixels, worker.output, window, job.time, window, s,
                        context.session.gpu());
            tiles[static_cast<std::size_t>(item)] =
                cutTile(worker.output, source.info.displayWindow, window, looks ? 1 : job.zoom);
            progress.itemDone(labels[static_cast<std::size_t>(item)]);
        },
        [] { return stopRequested(); });
    progress.finish();
    // A stopped batch leaves some tiles empty, so the sheet must not be assembled. A failed item
    // does not reach this line, because runBatch rethrows.
    if (done < count) return false;
    writeSheet(job, tiles, labels, source.pixels.layout());
    return true;
}

}  // namespace halvorn_render
