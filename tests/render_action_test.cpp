// The render action through the real bundle: every check of its failure
// table, images released on every way out, the copy road and tiles.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

#include "effect_fixture.h"

namespace {

using halvorn_test::EffectTest;
using halvorn_test::floatLayout;
using halvorn_test::switchEverythingOff;
using halvorn_test::testPixel;
using ofxhost::Image;
using ofxhost::PropertySet;

// The upper edges are exclusive: x runs from 0 to 23 and y from 0 to 15. The row byte cases below
// build on the width of 24 pixels.
constexpr OfxRectI kFrame{0, 0, 24, 16};
const double kNaN = std::numeric_limits<double>::quiet_NaN();

class RenderActionTest : public EffectTest {
protected:
    // The base set-up must come first, as attachFrame works on what it prepares. The images are
    // members, so they last as long as the renders of the test, and each test starts with a valid
    // source, output and arguments at time 5 that it then alters.
    void SetUp() override
    {
        EffectTest::SetUp();
        src.emplace(floatLayout(kFrame));
        dst.emplace(floatLayout(kFrame));
        src->fill(testPixel);
        args = attachFrame(*src, *dst, 5.0);
    }
    std::optional<Image> src, dst;
    ofxhost::RenderArgs args;
};

// One row of the table: setup breaks a single thing in the render arguments, in the images through
// the instance, or in the host's own functions, and status is what the render must then return.
struct FailureCase {
    const char* name;
    OfxStatus status;
    std::function<void(ofxhost::RenderArgs&, const ofxhost::PluginInstance&, ofxhost::Host&)> setup;
};

void editSource(const ofxhost::PluginInstance& i, std::function<void(PropertySet&)> edit)
{
    i.editImages("Source", std::move(edit));
}
void editOutput(const ofxhost::PluginInstance& i, std::function<void(PropertySet&)> edit)
{
    i.editImages("Output", std::move(edit));
}

TEST_F(RenderActionTest, FailureTable)
{
    using A = ofxhost::RenderArgs&;
    using I = const ofxhost::PluginInstance&;
    using H = ofxhost::Host&;
    // The first row changes nothing and shows that the base frame renders, so a later failure
    // comes from that row's own edit. A float RGBA row takes 24 * 16 = 384 bytes; the row byte
    // cases use 383 and -383, one byte less than a row needs in either direction.
    const FailureCase cases[] = {
        {"valid frame", kOfxStatOK, [](A, I, H) {}},
        {"time NaN", kOfxStatFailed, [](A a, I, H) { a.time = kNaN; }},
        {"time infinite", kOfxStatFailed, [](A a, I, H) { a.time = INFINITY; }},
        {"time missing", kOfxStatFailed,
         [](A a, I, H) { a.editInArgs = [](PropertySet& in) { in.erase(kOfxPropTime); }; }},
        {"render window missing", kOfxStatFailed,
         [](A a, I, H) { a.editInArgs = [](PropertySet& in) { in.erase(kOfxImageEffectPropRenderWindow); }; }},
        {"render scale missing", kOfxStatFailed,
         [](A a, I, H) { a.editInArgs = [](PropertySet& in) { in.erase(kOfxImageEffectPropRenderScale); }; }},
        {"render scale 80", kOfxStatFailed, [](A a, I, H) { a.scale = {80.0, 80.0}; }},
        {"render scale below 1e-6", kOfxStatFailed, [](A a, I, H) { a.scale = {1.0, 1e-7}; }},
        {"render scale NaN", kOfxStatFailed, [](A a, I, H) { a.scale = {kNaN, 1.0}; }},
        {"clip handle fails", kOfxStatFailed, [](A, I, H h) { h.failFunction("clipGetHandle"); }},
        {"output clip handle fails", kOfxStatFailed,
         [](A, I, H h) { h.failFunction("clipGetHandle", {.status = kOfxStatFailed, .after = 1}); }},
        {"source image fails", kOfxStatFailed, [](A, I, H h) { h.failFunction("clipGetImage", {.times = 1}); }},
        {"output image fails", kOfxStatFailed,
         [](A, I, H h) { h.failFunction("clipGetImage", {.status = kOfxStatFailed, .after = 1}); }},
        {"source data unreadable", kOfxStatFailed,
         [](A, I i, H) { editSource(i, [](PropertySet& p) { p.erase(kOfxImagePropData); }); }},
        {"output row bytes unreadable", kOfxStatFailed,
         [](A, I i, H) { editOutput(i, [](PropertySet& p) { p.erase(kOfxImagePropRowBytes); }); }},
        {"output bounds unreadable", kOfxStatFailed,
         [](A, I i, H) { editOutput(i, [](PropertySet& p) { p.erase(kOfxImagePropBounds); }); }},
        {"pixels 100 times wider than tall", kOfxStatErrUnsupported,
         [](A, I i, H) { editSource(i, [](PropertySet& p) { p.setDouble(kOfxImagePropPixelAspectRatio, 100.0); }); }},
        {"pixel aspect 0 counts as 1", kOfxStatOK,
         [](A, I i, H) { editSource(i, [](PropertySet& p) { p.setDouble(kOfxImagePropPixelAspectRatio, 0.0); }); }},
        {"pixel aspect NaN counts as 1", kOfxStatOK,
         [](A, I i, H) { editSource(i, [](PropertySet& p) { p.setDouble(kOfxImagePropPixelAspectRatio, kNaN); }); }},
        {"aspect pushes scaleX below 1e-6", kOfxStatFailed,
         [](A a, I i, H) {
             // A scale of 1e-5 is within the limit by itself. Divided by the pixel aspect of 20 it
             // becomes 5e-7 across, which is below 1e-6.
             a.scale = {1e-5, 1e-5};
             editSource(i, [](PropertySet& p) { p.setDouble(kOfxImagePropPixelAspectRatio, 20.0); });
         }},
        {"half-float depth", kOfxStatErrUnsupported,
         [](A, I i, H) {
             // Both images get the same depth, so the refusal comes from the depth itself and not
             // from a difference between source and output.
             editSource(i, [](PropertySet& p) { p.setString(kOfxImageEffectPropPixelDepth, "OfxBitDepthHalf"); });
             editOutput(i, [](PropertySet& p) { p.setString(kOfxImageEffectPropPixelDepth, "OfxBitDepthHalf"); });
         }},
        {"unknown components", kOfxStatErrUnsupported,
         [](A, I i, H) {
             editSource(i, [](PropertySet& p) { p.setString(kOfxImageEffectPropComponents, "OfxImageComponentYUVA"); });
         }},
        {"output depth differs", kOfxStatErrUnsupported,
         [](A, I i, H) {
             editOutput(i, [](PropertySet& p) { p.setString(kOfxImageEffectPropPixelDepth, kOfxBitDepthShort); });
         }},
        {"output components differ", kOfxStatErrUnsupported,
         [](A, I i, H) {
             editOutput(i, [](PropertySet& p) { p.setString(kOfxImageEffectPropComponents, kOfxImageComponentRGB); });
         }},
        {"empty output components", kOfxStatErrUnsupported,
         [](A, I i, H) { editOutput(i, [](PropertySet& p) { p.setString(kOfxImageEffectPropComponents, ""); }); }},
        {"null source data", kOfxStatErrUnsupported,
         [](A, I i, H) { editSource(i, [](PropertySet& p) { p.setPointer(kOfxImagePropData, nullptr); }); }},
        {"source row bytes one short", kOfxStatFailed,
         [](A, I i, H) { editSource(i, [](PropertySet& p) { p.setInt(kOfxImagePropRowBytes, 24 * 16 - 1); }); }},
        {"negative output row bytes one short", kOfxStatFailed,
         [](A, I i, H) { editOutput(i, [](PropertySet& p) { p.setInt(kOfxImagePropRowBytes, -(24 * 16 - 1)); }); }},
        {"inverted source bounds", kOfxStatFailed,
         [](A, I i, H) { editSource(i, [](PropertySet& p) { p.setInts(kOfxImagePropBounds, {0, 16, 24, 0}); }); }},
        {"empty output bounds", kOfxStatFailed,
         [](A, I i, H) { editOutput(i, [](PropertySet& p) { p.setInts(kOfxImagePropBounds, {5, 0, 5, 16}); }); }},
        {"2^31 source pixels", kOfxStatFailed,
         [](A, I i, H) {
             editSource(i, [](PropertySet& p) {
                 // 65536 * 32768 is 2^31, one more than a 32-bit int holds. The row bytes are
                 // enough for such a row, so the stride check cannot be what refuses it. The real
                 // buffer is still 24 x 16, so the render must fail before it reads pixels by
                 // these bounds.
                 p.setInts(kOfxImagePropBounds, {0, 0, 65536, 32768});
                 p.setInt(kOfxImagePropRowBytes, 65536 * 16);
             });
         }},
        {"Metal enabled: no Metal road on this platform", kOfxStatErrUnsupported, [](A a, I, H) { a.metalEnabled = 1; }},
        {"GPU flag 0 renders on the CPU", kOfxStatOK, [](A a, I, H) { a.metalEnabled = 0; }},
        {"parameter reads failing still render", kOfxStatOK,
         [](A, I, H h) { h.failFunction("paramGetValueAtTime"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Host failures and image edits outlive a render, so they are cleared before each row;
        // otherwise one row's fault would also decide the next row's status.
        host.clearFailures();
        inst().editImages("Source", {});
        inst().editImages("Output", {});
        // Setup works on a copy, so a NaN time or a removed property does not carry over to the
        // next row.
        ofxhost::RenderArgs a = args;
        c.setup(a, inst(), host);
        // The fetch counter runs on from row to row, so the rows compare its growth and not its
        // value.
        const auto fetchedBefore = host.imagesFetched();
        EXPECT_EQ(inst().render(a), c.status);
        // Checked for failing rows too: a source image already fetched must be given back even
        // when the output image then fails.
        EXPECT_EQ(host.liveImages(), 0u) << "an image was not released";
        if (c.status == kOfxStatOK) {
            // A successful render fetches the source and the output once each.
            EXPECT_EQ(host.imagesFetched() - fetchedBefore, 2u);
        }
    }
}

TEST_F(RenderActionTest, EmptyRenderWindowDoesNothing)
{
    // The first window has no width (x1 = x2 = 4) and the second is upside down (y1 = 9, y2 = 3).
    // Both count as success, and the fetch count of 0 shows that the render returns before it asks
    // for an image.
    args.window = {4, 0, 4, 16};
    EXPECT_EQ(inst().render(args), kOfxStatOK);
    EXPECT_EQ(host.imagesFetched(), 0u);
    args.window = {0, 9, 24, 3};
    EXPECT_EQ(inst().render(args), kOfxStatOK);
    EXPECT_EQ(host.imagesFetched(), 0u);
}

TEST_F(RenderActionTest, MissingSuiteAtRenderTimeIsABadHandle)
{
    // A host that drops its effect suite after load.
    PropertySet in;
    in.setDouble(kOfxPropTime, 0.0);
    // The first call passes null property sets to the instance. The second passes a property set
    // holding a time, but a null where the effect handle belongs. Both must come back with the bad
    // handle status and not crash.
    EXPECT_EQ(inst().action(kOfxImageEffectActionRender, nullptr, nullptr), kOfxStatErrBadHandle);
    EXPECT_EQ(plugin->action(kOfxImageEffectActionRender, nullptr, in.handle(), nullptr), kOfxStatErrBadHandle);
}

// Nothing to do: the window is copied byte for byte, whatever the space,
// NaNs included, and nothing outside the window is written.
TEST_F(RenderActionTest, PassThroughCopiesTheWindowBitExactly)
{
    switchEverythingOff(inst());
    src->setPixel(3, 3, {kNaN, INFINITY, -INFINITY, 2.0});
    // The window leaves a border on all four sides of the frame, so a write past any edge has
    // pixels to show up in.
    const OfxRectI window{5, 2, 19, 11};
    for (int io = 0; io < 17; ++io) {
        SCOPED_TRACE(io);
        inst().setParam("ioSpace", io);
        // The output is refilled on each pass. Without this, the correct copy left by the pass
        // before would hide a render that writes nothing. -7 is the mark of an untouched pixel.
        dst->fill([](int, int) { return std::array<double, 4>{-7, -7, -7, -7}; });
        args.window = window;
        ASSERT_EQ(inst().render(args), kOfxStatOK);
        EXPECT_TRUE(ofxhost::samePixels(*src, *dst, window));
        for (int y = kFrame.y1; y < kFrame.y2; ++y)
            for (int x = kFrame.x1; x < kFrame.x2; ++x)
                if (x < window.x1 || x >= window.x2 || y < window.y1 || y >= window.y2) {
                    // The first channel stands for the pixel: any write outside the window that
                    // changes it from -7 fails here.
                    ASSERT_EQ(dst->channel(x, y, 0), -7.0) << x << "," << y;
                }
    }
}

// Alpha-only images always take the copy road.
TEST_F(RenderActionTest, AlphaImagesAreCopied)
{
    Image a(floatLayout(kFrame, ofxhost::Components::Alpha)), b(floatLayout(kFrame, ofxhost::Components::Alpha));
    a.fill([](int x, int y) { return std::array<double, 4>{0.01 * (x + y), 0, 0, 0}; });
    // The returned arguments are not needed: the images have the bounds of the fixture's frame, so
    // the window in args still fits. The effects are not switched off here, so it is the alpha
    // layout that must lead to a copy.
    attachFrame(a, b);
    ASSERT_EQ(inst().render(args), kOfxStatOK);
    EXPECT_TRUE(ofxhost::samePixels(a, b, kFrame));
}

// Source and output with different bounds: only the overlap of the window
// and both images is written.
TEST_F(RenderActionTest, DifferentBoundsWriteOnlyTheOverlap)
{
    switchEverythingOff(inst());
    // The two images stick out past each other on different sides, so each edge of the overlap is
    // set by one rectangle alone.
    Image s(floatLayout({-4, 3, 20, 30})), d(floatLayout({0, 0, 16, 12}));
    s.fill(testPixel);
    d.fill([](int, int) { return std::array<double, 4>{-1, -1, -1, -1}; });
    attachFrame(s, d);
    args.window = {2, 1, 30, 30};
    ASSERT_EQ(inst().render(args), kOfxStatOK);
    // Left is max(-4, 0, 2) = 2, bottom max(3, 0, 1) = 3, right min(20, 16, 30) = 16 and top
    // min(30, 12, 30) = 12.
    const OfxRectI overlap{2, 3, 16, 12};
    EXPECT_TRUE(ofxhost::samePixels(s, d, overlap));
    // (1, 5) lies in both images but left of the window. (5, 2) on the next line lies in the
    // window and the output, but below the source's first row at y = 3. Both must keep the fill
    // value.
    EXPECT_EQ(d.channel(1, 5, 0), -1.0);
    EXPECT_EQ(d.channel(5, 2, 0), -1.0);
}

// The host labels frames and images with the standard's field strings, and
// the plug-in renders every one of them alike: fields change nothing here.
TEST_F(RenderActionTest, EveryStandardFieldRendersTheSameFrame)
{
    std::string toRender, imageField;
    // The two edits change nothing in this first render; they read the field strings that the host
    // sets by itself, so the checks below cover the host's defaults.
    args.editInArgs = [&](PropertySet& in) { toRender = in.getString(kOfxImageEffectPropFieldToRender); };
    editSource(inst(), [&](PropertySet& p) { imageField = p.getString(kOfxImagePropField); });
    ASSERT_EQ(inst().render(args), kOfxStatOK);
    EXPECT_EQ(toRender, "OfxFieldNone");
    EXPECT_EQ(imageField, "OfxFieldNone");
    // This has to be a copy, because dst is overwritten for each field in the loop.
    const Image reference(*dst);

    for (const char* field : {"OfxFieldBoth", "OfxFieldLower", "OfxFieldUpper"}) {
        SCOPED_TRACE(field);
        args.field = field;
        // The lambda takes the pointer by value, as it runs later, inside render. The render
        // argument and the source image are labelled alike, as a host would do for one field.
        editSource(inst(), [field](PropertySet& p) { p.setString(kOfxImagePropField, field); });
        dst->fill([](int, int) { return std::array<double, 4>{-7, -7, -7, -7}; });
        ASSERT_EQ(inst().render(args), kOfxStatOK);
        EXPECT_TRUE(ofxhost::samePixels(reference, *dst, kFrame));
    }
}

}  // namespace
