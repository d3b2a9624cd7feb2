/*
 * Turns the command line into an Options value, or throws std::invalid_argument with a message
 * that names the offending option. One table holds each option's spelling, whether it takes a
 * value, and a function that checks the value and stores it. parseOptions matches each word
 * against that table, finds the value and calls the function, then refuses combinations that
 * exclude each other. Nothing here touches files or the plug-in, so names, paths and frame ranges
 * are stored as text for later code to judge.
 */
#include "tools/halvorn_render/options.h"

#include <charconv>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <string_view>

namespace halvorn_render {

namespace {

// Being noreturn lets keyword() end in a call to it without returning a value. main() turns the
// exception into exit status 2.
[[noreturn]] void bad(const std::string& option, const std::string& why)
{
    throw std::invalid_argument(option + ": " + why);
}

// The whole text must be consumed, so "0.5x" and an empty string are refused. from_chars ignores
// the locale, so the decimal separator is a point everywhere.
double number(const std::string& option, const std::string& text)
{
    double v = 0.0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // from_chars also accepts "inf" and "nan", which the range checks of the callers should not
    // have to handle.
    if (ec != std::errc{} || ptr != text.data() + text.size() || !std::isfinite(v))
        bad(option, "\"" + text + "\" is not a number");
    return v;
}

// Both bounds are inclusive. A number too large for int fails in from_chars and is reported as not
// a whole number, before the range is looked at.
int integer(const std::string& option, const std::string& text, int min, int max)
{
    int v = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc{} || ptr != text.data() + text.size()) bad(option, "\"" + text + "\" is not a whole number");
    if (v < min || v > max) bad(option, text + " is outside " + std::to_string(min) + " to " + std::to_string(max));
    return v;
}

// Maps a word to its enum value by exact, case-sensitive match. The list of valid words grows as
// the loop passes them, so it is complete by the time no word has matched and the message needs
// it.
template <class E>
E keyword(const std::string& option, const std::string& text,
          std::initializer_list<std::pair<std::string_view, E>> words)
{
    std::string valid;
    for (const auto& [word, value] : words) {
        if (text == word) return value;
        valid += valid.empty() ? "" : ", ";
        valid += word;
    }
    bad(option, "\"" + text + "\" is not one of " + valid);
}

// The counterpart of keyword() for options that stay text in Options, such as --depth, which
// chooseOutputFormat interprets once the output format and the source are known.
void oneOf(const std::string& option, const std::string& text, std::initializer_list<std::string_view> words)
{
    std::string valid;
    for (std::string_view word : words) {
        if (text == word) return;
        valid += valid.empty() ? "" : ", ";
        valid += word;
    }
    bad(option, "\"" + text + "\" is not one of " + valid);
}

// One row of the option table. Names are stored without their dashes.
struct OptionDef {
    std::string_view longName;
    // 0 when the option has only a long form.
    char shortName;
    bool takesValue;
    // Gets the option as the user typed it ("-j" or "--jobs") for use in messages, and an empty
    // value for options that take none.
    std::function<void(Options&, const std::string& name, const std::string& value)> apply;
    // The value may be left out: the next word is taken only when it is not an option.
    bool valueOptional = false;
};

const std::vector<OptionDef>& optionTable()
{
    // Built on the first call and kept for the life of the program, so the pointers parseOptions
    // takes to its rows stay valid.
    static const std::vector<OptionDef> table = {
        {"help", 'h', false, [](Options& o, auto&, auto&) { o.help = true; }},
        {"list", 0, false, [](Options& o, auto&, auto&) { o.list = true; }},
        {"write-view-lut", 0, true, [](Options& o, auto&, const std::string& v) { o.writeViewLut = v; }},
        {"bundle", 0, true, [](Options& o, auto&, const std::string& v) { o.bundle = v; }},
        {"input", 'i', true, [](Options& o, auto&, const std::string& v) { o.input = v; }},
        {"output", 'o', true, [](Options& o, auto&, const std::string& v) { o.output = v; }},
        {"frames", 0, true, [](Options& o, auto&, const std::string& v) { o.frames = v; }},
        {"depth", 0, true,
         [](Options& o, const std::string& n, const std::string& v) {
             // The same words must be understood by chooseOutputFormat, which receives the text
             // unchanged.
             oneOf(n, v, {"8", "10", "12", "16", "half", "float", "keep"});
             o.depth = v;
         }},
        {"channels", 0, true,
         [](Options& o, const std::string& n, const std::string& v) {
             oneOf(n, v, {"rgb", "rgba", "keep"});
             o.channels = v;
         }},
        {"compression", 0, true, [](Options& o, auto&, const std::string& v) { o.compression = v; }},
        {"scene-size", 0, true,
         [](Options& o, const std::string& n, const std::string& v) {
             PixelRect r;
             try {
                 r = parseGeometry(v);
             } catch (const std::invalid_argument& e) {
                 // Thrown again through bad() so that the message names the option; --window and
                 // --crop do the same.
                 bad(n, e.what());
             }
             // The parser is shared with --window and --crop, which take an offset; a scene has
             // only a size, so an offset other than zero is refused here.
             if (r.x != 0 || r.y != 0 || r.width < 16 || r.height < 16 || r.width > 16384 || r.height > 16384)
                 bad(n, "give WIDTHxHEIGHT, each 16 to 16384");
             o.sceneWidth = r.width;
             o.sceneHeight = r.height;
         }},
        {"set", 0, true,
         [](Options& o, const std::string& n, const std::string& v) {
             // The search for '=' comes first, so front() is not reached with an empty string.
             // "=0.5" is refused for its missing name, while "name=" passes with an empty value.
             if (v.find('=') == std::string::npos || v.front() == '=')
                 bad(n, "\"" + v + "\" is not NAME=VALUE (e.g. --set grainIntensity=0.5)");
             // Repeated --set options add up in command-line order, where a repeated option of
             // another kind replaces the earlier value.
             o.sets.push_back(v);
         }},
        {"render-scale", 0, true,
         [](Options& o, const std::string& n, const std::string& v) {
             o.renderScale = number(n, v);
             if (!renderScaleInRange(o.renderScale)) bad(n, v + " is outside " + renderScaleRange());
         }},
        {"window", 0, true,
         [](Options& o, const std::string& n, const std::string& v) {
             try {
                 o.window = parseGeometry(v);
             } catch (const std::invalid_argument& e) {
                 bad(n, e.what());
             }
         }},
        {"pixel-aspect", 0, true,
         [](Options& o, const std::string& n, const std::string& v) {
             // Stored as an optional, so that leaving the option out differs from giving 1:
             // without it the file's own ratio applies.
             o.pixelAspect = number(n, v);
             if (!pixelAspectInRange(*o.pixelAspect)) bad(n, v + " is outside " + pixelAspectRange());
         }},
        {"max-pixels", 0, true,
         [](Options& o, const std::string& n, const std::string& v) {
             // Parsed here and not by integer(), because a pixel count may exceed the range of
             // int.
             std::int64_t pixels = 0;
             auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), pixels);
             if (ec != std::errc{} || ptr != v.data() + v.size() || pixels < 1)
                 bad(n, "\"" + v + "\" is not a count of pixels (a whole number above 0)");
             o.maxPixels = pixels;
         }},
        {"jobs", 'j', true,
         [](Options& o, const std::string& n, const std::string& v) { o.jobs = integer(n, v, 1, 256); }},
        {"skip-existing", 0, false, [](Options& o, auto&, auto&) { o.skipExisting = true; }},
        {"view", 0, true,
         [](Options& o, const std::string& n, const std::string& v) {
             o.view = keyword<ViewMode>(n, v, {{"auto", ViewMode::Auto}, {"on", ViewMode::On}, {"off", ViewMode::Off}});
         }},
        {"compare", 0, false, [](Options& o, auto&, auto&) { o.compare = true; }},
        {"split", 0, true,
         [](Options& o, const std::string& n, const std::string& v) {
             o.split = number(n, v);
             // Both ends are allowed: 0 and 1 put the split at an edge of the picture.
             if (o.split < 0.0 || o.split > 1.0) bad(n, "the split must lie between 0 and 1");
         }},
        {"contact-sheet", 0, true,
         [](Options& o, const std::string& n, const std::string& v) {
             o.sheet = keyword<SheetKind>(n, v, {{"looks", SheetKind::Looks}, {"stocks", SheetKind::Stocks}});
         }},
        {"tile-width", 0, true,
         [](Options& o, const std::string& n, const std::string& v) { o.tileWidth = integer(n, v, 32, 8192); }},
        {"columns", 0, true,
         [](Options& o, const std::string& n, const std::string& v) { o.columns = integer(n, v, 1, 64); }},
        {"crop", 0, true,
         [](Options& o, const std::string& n, const std::string& v) {
             try {
                 o.crop = parseGeometry(v);
             } catch (const std::invalid_argument& e) {
                 bad(n, e.what());
             }
         }},
        {"zoom", 0, true,
         [](Options& o, const std::string& n, const std::string& v) { o.zoom = integer(n, v, 1, 16); }},
        {"font", 0, true, [](Options& o, auto&, const std::string& v) { o.font = v; }},
        {"progress", 0, true,
         [](Options& o, const std::string& n, const std::string& v) {
             o.progress = keyword<ProgressMode>(n, v,
                                                {{"auto", ProgressMode::Auto},
                                                 {"bar", ProgressMode::Bar},
                                                 {"lines", ProgressMode::Lines},
                                                 {"off", ProgressMode::Off}});
         }},
        {"gpu", 0, true, [](Options& o, auto&, const std::string& v) { o.gpu = v; }, true},
        {"list-devices", 0, false, [](Options& o, auto&, auto&) { o.listDevices = true; }},
    };
    return table;
}

}  // namespace

// Stops at the first error. --help only sets a flag, so a bad option beside it is still refused
// before any help is printed.
Options parseOptions(int argc, const char* const* argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const OptionDef* option = nullptr;
        std::string name = arg;
        std::optional<std::string> value;
        // A bare "--" is too short for this branch and matches no short name below, so it ends as
        // an unknown option.
        if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
            const std::size_t eq = arg.find('=');
            // Without '=' the count is npos and the rest of the word is the name. For "--jobs=4",
            // eq is 6 and the count 4, which leaves "jobs".
            const std::string_view longName = std::string_view(arg).substr(2, eq == std::string::npos ? eq : eq - 2);
            name = "--" + std::string(longName);
            // Split at the first '=' only, so "--set=grainIntensity=0.5" keeps
            // "grainIntensity=0.5" as its value. "--font=" gives an empty value, which still
            // counts as given.
            if (eq != std::string::npos) value = arg.substr(eq + 1);
            for (const OptionDef& s : optionTable())
                if (s.longName == longName) option = &s;
        } else if (arg.size() == 2 && arg[0] == '-') {
            // Short options are exactly two characters: "-j 4" works, while "-j4" and "-j=4" are
            // unknown options. Rows without a short name hold 0 and are skipped.
            for (const OptionDef& s : optionTable())
                if (s.shortName != 0 && s.shortName == arg[1]) option = &s;
        }
        // Also reached by words without a dash, since there are no positional arguments: paths
        // need -i or -o.
        if (!option) {
            throw std::invalid_argument("unknown option \"" + arg + "\" (see --help)");
        }
        if (option->takesValue && !value) {
            if (option->valueOptional) {
                // In "--gpu -o out.exr" the next word starts with a dash, so it is left for the
                // next turn of the loop and the value is empty. In "--gpu 1" the word is consumed
                // by advancing i. A value that itself starts with a dash has to be written as
                // --gpu=VALUE.
                value = i + 1 < argc && argv[i + 1][0] != '-' ? argv[++i] : "";
            } else {
                if (i + 1 >= argc) bad(name, "needs a value");
                // A required value is the next word whatever it starts with, so "--split -1"
                // reaches the range check instead of being read as an option.
                value = argv[++i];
            }
        }
        // Catches forms such as "--compare=1"; a separate word after a flag is read as an option
        // of its own.
        if (!option->takesValue && value) bad(name, "takes no value");
        option->apply(o, name, value.value_or(""));
    }
    // Combinations are checked after the loop, so the order of the options on the command line
    // makes no difference.
    if (o.compare && o.sheet != SheetKind::None)
        throw std::invalid_argument("--compare and --contact-sheet exclude each other");
    if (o.sheet != SheetKind::None && o.window)
        throw std::invalid_argument("--window does not apply to contact sheets");
    if (o.sheet != SheetKind::None && o.skipExisting)
        throw std::invalid_argument("--skip-existing applies to frames, not to contact sheets");
    // Only the value is compared, so an explicit "--render-scale 1" is accepted with a contact
    // sheet.
    if (o.sheet != SheetKind::None && o.renderScale != 1.0)
        throw std::invalid_argument(
            "--render-scale does not apply to contact sheets (--tile-width sets the looks' scale)");
    return o;
}

// Written by hand, apart from the option table: a new option, or a changed range, default or
// keyword, has to be entered in both places. main's run() prints it to standard output as it
// stands.
std::string usageText()
{
    return R"(Usage: halvorn-render [options]
Renders images and sequences through the Halvorn OpenFX bundle. Without an
input it renders a built-in scene-linear test scene.

Input and output
  -i, --input PATH         an image, or a numbered sequence: shot.%04d.exr, shot.####.exr
  -o, --output PATH        the image or numbered sequence to write (EXR, DPX, TIFF, PNG, JPEG)
      --frames RANGE       12, 1-100, 1-100x5 or lists like 1,5,10-20; the frame number is
                           the render time (default: the input's frames on disk, else 1)
      --depth D            8, 10, 12, 16, half, float or keep (default keep: the input's
                           depth, or the nearest the output format stores)
      --channels C         rgb, rgba or keep (default keep)
      --compression NAME   output compression, e.g. zip, piz, dwaa for EXR
      --scene-size WxH     size of the built-in scene (default 1920x1080)

The effect
      --set NAME=VALUE     a parameter by script name; choices by label or menu index:
                           --set negStock="Portra 400" --set colorProcess="Kodak 2383"
      --list               print every parameter as the plug-in describes it
      --bundle PATH        the bundle to load (default: Halvorn.ofx.bundle beside this
                           program, then in $OFX_PLUGIN_PATH, then /usr/OFX/Plugins)

Rendering
      --render-scale S     proxy render: the source is resized by S (1e-6 <= S <= 1)
      --window WxH+X+Y     render only this region, in full-resolution file pixels from
                           the top left (EXR keeps its place in the display window)
      --pixel-aspect R     pixel aspect ratio, 1/64 to 64 (default: the file's, else 1)
  -j, --jobs N             frames (or sheet tiles) in flight at once (default 1; lowered
                           to the cores and the memory this process may use)
      --skip-existing      leave frames whose output file is there and complete (resume)
      --max-pixels N       refuse input images of more than N pixels (default: as many as
                           a frame of them holds in this machine's memory)

Looking
      --view auto|on|off   show through the generated LogC4-to-Rec.709 view; auto: on for
                           PNG and JPEG output unless outputLutPath is set or the I/O space
                           is Rec709 G2.4
      --write-view-lut PATH  write that view as a .cube file and exit
      --compare            write a before/after split; before has every effect off
      --split F            where the split sits, 0 to 1 of the width (default 0.5)
      --contact-sheet looks|stocks
                           one labelled grid of every look, or of every stock's grain and
                           halation (a crop, enlarged)
      --tile-width N       width of a sheet tile in pixels (default 480)
      --columns N          sheet columns (default: about square)
      --crop WxH+X+Y       stocks sheet: the region shown (default: the scene's lamp, or
                           the centre of the input)
      --zoom N             stocks sheet: enlargement of the crop (default 2)
      --font NAME|PATH     label font (default DejaVuSans; a built-in bitmap font when
                           no font is found)

GPU
      --gpu [DEVICE]       render on the GPU road through OpenCL, on the device of that
                           index or name part (default: the first GPU, else device 0);
                           frames the GPU road does not take render on the CPU
      --list-devices       list the OpenCL devices and exit

Other
      --progress auto|bar|lines|off   (auto: a bar on a terminal, lines otherwise)
  -h, --help
)";
}

}  // namespace halvorn_render
