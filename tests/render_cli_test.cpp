// End-to-end tests of halvorn-render: the built program runs as a
// subprocess on the real bundle, and its files are checked with
// OpenImageIO. Where pixels must be exact, the reference is the same bundle
// rendered in this process through our host with the layout the file
// implies, so orientation, windows and alpha handling are what is tested.
#include "colour/colorspace.h"
#include "host/ofx_host.h"

#include <gtest/gtest.h>

#include <OpenImageIO/imageio.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// POSIX leaves this declaration to the program. It is handed to posix_spawnp below, so a variable
// changed with setenv in a test reaches the program started after it.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// ---- Running the program --------------------------------------------------

struct ToolRun {
    // -1 stays when the program could not be started or waited for, so such a run matches none of
    // the statuses the tests expect.
    int status = -1;  // exit status, or 128 + the signal that ended it
    std::string out;
    std::string err;
};

// A file that is missing or cannot be opened gives an empty string and no error, so callers that
// compare two files must first check that one of them holds something.
std::string slurp(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The constructor starts the program and returns at once, so a test can watch it or send it
// signals through pid(). wait() then collects the exit status and the logs, and is to be called
// once per object: the second call would find no child to wait for.
class Subprocess {
public:
    // `launcher` runs the program (e.g. prlimit with its options) when given.
    Subprocess(const std::vector<std::string>& args, const fs::path& logs,
               const std::vector<std::string>& launcher = {})
        : out_(logs / "stdout"), err_(logs / "stderr")
    {
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // Output goes to files and not to pipes. A pipe that nobody reads fills up and blocks the
        // program, while tests here read the output after the program has ended.
        posix_spawn_file_actions_addopen(&fa, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&fa, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<std::string> all = launcher;
        all.push_back(HALVORN_RENDER_BINARY);
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        // argv points into the strings of `all`, so `all` must be complete before this loop and
        // stay unchanged until the spawn; a later push_back could move the strings.
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        // The variant ending in p looks the name up in PATH, which a launcher given as plain
        // "prlimit" needs.
        if (posix_spawnp(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
    }

    pid_t pid() const { return pid_; }

    ToolRun wait()
    {
        ToolRun r;
        int st = 0;
        // The shell's convention makes both ways of ending comparable: a program that exits with
        // 130 and one killed by SIGINT, signal 2, both give 130.
        if (pid_ > 0 && waitpid(pid_, &st, 0) == pid_) r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        // The logs are read after waitpid, when the program can no longer add to them.
        r.out = slurp(out_);
        r.err = slurp(err_);
        return r;
    }

private:
    pid_t pid_ = -1;
    fs::path out_, err_;
};

// ---- A small full disk ------------------------------------------------------

// What a run on a small file system left behind.
struct DiskRun {
    ToolRun tool;
    std::map<std::string, std::string> files;  // every file of the folder: name -> bytes
};

void writeBytes(const fs::path& path, const std::string& bytes)
{
    // The stream is a temporary, so it is flushed and closed at the end of this statement, and the
    // bytes are in place for whatever the caller does next.
    std::ofstream(path, std::ios::binary) << bytes;
}

// In a child process with a mount namespace of its own (and a user namespace
// when not root), mounts a tmpfs of `bytes` on `folder`, puts `seed` in it,
// runs the program and copies what the folder holds to `logs`. nullopt when
// the system allows neither namespace nor mount.
std::optional<DiskRun> runOnSmallDisk(const fs::path& folder, std::size_t bytes,
                                      const std::map<std::string, std::string>& seed,
                                      const std::vector<std::string>& args, const fs::path& logs)
{
    // An exit code of the child set aside for "the system does not allow this". The program's own
    // status travels in a file, so the two cannot be mixed up.
    constexpr int kRefused = 77;
    // The tmpfs can be seen only inside the child's namespace and goes away with it. What it holds
    // must therefore be copied to a folder outside it before the child ends.
    const fs::path left = logs / "disk";
    fs::create_directories(left);
    // Both ids are read before the namespace changes. In a new user namespace without maps the
    // process sees a placeholder id, and the maps written below need the real ones.
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    const pid_t child = ::fork();
    if (child == 0) {
        const bool root = uid == 0;
        // A mount namespace takes a privilege that an ordinary user lacks. Creating a user
        // namespace in the same call grants it inside that namespace. _exit leaves without running
        // the exit handlers and buffers that the forked child shares with the test program.
        if (::unshare(CLONE_NEWNS | (root ? 0 : CLONE_NEWUSER)) != 0) ::_exit(kRefused);
        if (!root) {
            // The order matters: the kernel lets an unprivileged process write gid_map only after
            // setgroups has been denied. A map such as "0 1000 1" makes user 1000 outside root
            // inside, for a range of one id.
            writeBytes("/proc/self/setgroups", "deny");
            writeBytes("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
            writeBytes("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
        }
        const std::string size = "size=" + std::to_string(bytes);
        // Mounts may be shared with the parent namespace, in which case the tmpfs would appear on
        // the real system. Making the whole tree private first keeps it in this child.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", folder.c_str(), "tmpfs", 0, size.c_str()) != 0)
            ::_exit(kRefused);
        // The seed is written after the mount; files put in the folder earlier would be hidden
        // under the tmpfs. They also take up part of its size.
        for (const auto& [name, content] : seed) writeBytes(folder / name, content);
        // The program is a child of this process, so it inherits the namespace and sees the small
        // disk at `folder`.
        const ToolRun r = Subprocess(args, logs).wait();
        // copy_file does not overwrite by default, so `left` has to start empty: each call needs a
        // log folder of its own.
        for (const auto& e : fs::directory_iterator(folder)) fs::copy_file(e.path(), left / e.path().filename());
        writeBytes(logs / "status", std::to_string(r.status));
        ::_exit(0);
    }
    int st = 0;
    // A child that was ended by a signal is also reported as nullopt, as it has no exit status to
    // read.
    if (child < 0 || ::waitpid(child, &st, 0) != child || !WIFEXITED(st) || WEXITSTATUS(st) == kRefused)
        return std::nullopt;
    DiskRun run;
    run.tool.status = std::stoi(slurp(logs / "status"));
    run.tool.out = slurp(logs / "stdout");
    run.tool.err = slurp(logs / "stderr");
    for (const auto& e : fs::directory_iterator(left)) run.files[e.path().filename().string()] = slurp(e.path());
    return run;
}

// "prefix.0007.exr" for frame 7.
std::string frameName(const char* prefix, int frame)
{
    char name[64];
    std::snprintf(name, sizeof name, "%s.%04d.exr", prefix, frame);
    return name;
}

// The resident memory of a running process in kB; 0 once it has ended.
long residentKb(pid_t pid)
{
    // A process that has ended but has not been waited for still has a status file, without a
    // VmRSS line. The loop then falls through to 0, which lets a caller poll until the end before
    // it calls wait(). stol skips the blanks before the number and stops at " kB".
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

// ---- Images ---------------------------------------------------------------

struct Picture {
    OIIO::ImageSpec imageSpec;
    std::vector<float> px;  // imageSpec.nchannels per pixel, top row first

    float at(int x, int y, int c) const  // file coordinates
    {
        // The origin of the data window is subtracted first. With the origin at (6, 4), a width of
        // 48 and 4 channels, at(7, 5, 2) reads element (1 * 48 + 1) * 4 + 2 = 198. Coordinates
        // outside the data window are not checked.
        return px[(static_cast<std::size_t>(y - imageSpec.y) * imageSpec.width + (x - imageSpec.x)) * imageSpec.nchannels + c];
    }
};

Picture readPicture(const fs::path& path, bool asStored = false)
{
    OIIO::ImageSpec config;
    // OpenImageIO multiplies colour by alpha on reading when a file stores straight alpha. This
    // hint turns that off, so a test can see the values the file really holds.
    if (asStored) config.attribute("oiio:UnassociatedAlpha", 1);
    auto in = OIIO::ImageInput::open(path.string(), &config);
    if (!in) {
        // A non-fatal failure, because ASSERT cannot be used in a function that returns a value.
        // The caller goes on with an empty picture, but the test is already marked as failed.
        ADD_FAILURE() << "cannot read " << path << ": " << OIIO::geterror();
        return {};
    }
    Picture p;
    p.imageSpec = in->spec();
    p.px.resize(static_cast<std::size_t>(p.imageSpec.width) * p.imageSpec.height * p.imageSpec.nchannels);
    // Reads all channels of the first subimage at full size, turned into float: a 16-bit 65535
    // becomes 1.0.
    EXPECT_TRUE(in->read_image(0, 0, 0, p.imageSpec.nchannels, OIIO::TypeDesc::FLOAT, p.px.data())) << in->geterror();
    return p;
}

void writePicture(const fs::path& path, OIIO::ImageSpec imageSpec, const std::vector<float>& px)
{
    auto out = OIIO::ImageOutput::create(path.string());
    // The steps are chained so that each runs only if the one before succeeded. close is checked
    // as well, since a writer may put out its last data there. px must hold width * height *
    // channels values.
    ASSERT_TRUE(out && out->open(path.string(), imageSpec) && out->write_image(OIIO::TypeDesc::FLOAT, px.data()) &&
                out->close())
        << OIIO::geterror();
}

// Varied, smooth values; every pixel and channel differs.
float pattern(int x, int y, int c)
{
    // For c from 0 to 2 the values run from 0.04 to 0.74, so they stay below 1 in integer formats.
    // At (6, 4) with c = 0 the sum is 42 + 52 = 94, giving 0.04 + 0.5 * 94 / 96, about 0.53.
    // Neighbours in x and y differ, which makes a shifted or flipped image show.
    return 0.04f + 0.5f * static_cast<float>(((x * (7 + c) + y * (13 - 2 * c)) % 97) / 96.0) +
           0.3f * static_cast<float>(c) / 3.0f;
}

float alphaPattern(int x, int y)
{
    // Five steps from 0.25 to 1: 0.25, 0.4375, 0.625, 0.8125 and 1. Alpha is never 0, so no pixel
    // loses its colour when it is premultiplied.
    return 0.25f + 0.75f * static_cast<float>((x + 2 * y) % 5) / 4.0f;
}

// An EXR with a data window inside a larger display window.
struct ExrSource {
    fs::path path;
    OIIO::ImageSpec imageSpec;
    std::vector<float> px;
};

ExrSource makeExr(const fs::path& path, int channels, OIIO::TypeDesc depth, int frameValue = 0)
{
    ExrSource s{path, OIIO::ImageSpec(48, 32, channels, depth), {}};
    // The data window covers x from 6 to 53 and y from 4 to 35 of a 60 x 40 display window. Code
    // that takes the first stored pixel for (0, 0) is off by (6, 4).
    s.imageSpec.x = 6;
    s.imageSpec.y = 4;
    s.imageSpec.full_x = 0;
    s.imageSpec.full_y = 0;
    s.imageSpec.full_width = 60;
    s.imageSpec.full_height = 40;
    if (channels == 4) s.imageSpec.alpha_channel = 3;
    s.px.resize(static_cast<std::size_t>(48) * 32 * channels);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 48; ++x) {
            // The patterns are evaluated in file coordinates, offset included, so a pixel's value
            // tells its place in the display window.
            const int fx = x + s.imageSpec.x, fy = y + s.imageSpec.y;
            const float a = channels == 4 ? alphaPattern(fx, fy) : 1.0f;
            float* p = &s.px[(static_cast<std::size_t>(y) * 48 + x) * channels];
            // frameValue lifts the colour by 0.01 per frame before alpha is applied. Frame 12 is
            // thus 0.02 brighter than frame 10 where alpha is 1, so inputs that get mixed up do
            // not compare equal.
            for (int c = 0; c < 3; ++c) p[c] = (pattern(fx, fy, c) + 0.01f * frameValue) * a;  // premultiplied
            if (channels == 4) p[3] = a;
        }
    writePicture(path, s.imageSpec, s.px);
    // What the file now holds (half rounds).
    s.px = readPicture(path).px;
    return s;
}

// ---- The bundle in this process -------------------------------------------

class Reference {
public:
    Reference()
    {
        // The bundle is set up in the order the OFX standard asks for: load, describe, then
        // describe in a context. Instances can be created after that. host_ is declared before
        // plugin_, so the plug-in is destroyed first and never outlives its host.
        plugin_.emplace(host_.loadPlugin(HALVORN_BUNDLE_DIR, 0));
        EXPECT_EQ(plugin_->load(), kOfxStatOK);
        EXPECT_EQ(plugin_->describe(), kOfxStatOK);
        EXPECT_EQ(plugin_->describeInContext(kOfxImageEffectContextFilter), kOfxStatOK);
    }
    ~Reference()
    {
        // Unloading happens in the destructor's body, while both members are still alive.
        if (plugin_) plugin_->unload();
    }

    ofxhost::ParamSet& description() { return plugin_->contextDescriptor(kOfxImageEffectContextFilter).params(); }

    // Turns a menu label into its index, so tests need not fix the order of the menu. An unknown
    // label fails the test without stopping it, and the returned index is then one past the last
    // entry.
    int menuIndex(const std::string& param, const std::string& label)
    {
        const auto labels = description().param(param).properties().getStrings(kOfxParamPropChoiceOption);
        const auto it = std::find(labels.begin(), labels.end(), label);
        EXPECT_NE(it, labels.end()) << label;
        return static_cast<int>(it - labels.begin());
    }

    // Renders file pixels as a host would: bounds from the data window with
    // rows flipped inside the display window. Returns the result in file
    // order.
    std::vector<float> render(const OIIO::ImageSpec& imageSpec, const std::vector<float>& px, double time,
                              const std::function<void(const ofxhost::PluginInstance&)>& setParams)
    {
        const int n = imageSpec.nchannels;
        // A file counts rows from the top and a host from the bottom. `flip - 1 - y` converts
        // either way: with a display window of 40 rows from 0, flip is 40, file row 4 becomes host
        // row 35, and 35 turns back into 4. The exclusive edges use flip without the 1, so rows 4
        // to 35 become bounds 4 to 36.
        const int flip = 2 * imageSpec.full_y + imageSpec.full_height;
        ofxhost::ImageLayout layout;
        layout.bounds = {imageSpec.x, flip - imageSpec.y - imageSpec.height, imageSpec.x + imageSpec.width, flip - imageSpec.y};
        // Three channels are taken as RGB and four as RGBA; other counts are not handled here.
        layout.components = n == 4 ? ofxhost::Components::RGBA : ofxhost::Components::RGB;
        layout.premultiplication = n == 4 ? kOfxImagePreMultiplied : kOfxImageOpaque;
        ofxhost::Image src(layout), dst(layout);
        src.fill([&](int x, int y) {
            // fill asks in host coordinates, so the row is turned back into a file row before px
            // is indexed.
            const int fy = flip - 1 - y;
            std::array<double, 4> v{};
            for (int c = 0; c < n; ++c)
                v[c] = px[(static_cast<std::size_t>(fy - imageSpec.y) * imageSpec.width + (x - imageSpec.x)) * n + c];
            return v;
        });
        // Each render gets a new instance, so parameters start from their defaults and nothing set
        // by an earlier call remains.
        ofxhost::PluginInstance inst = plugin_->createInstance(kOfxImageEffectContextFilter);
        setParams(inst);
        inst.attach("Source", src);
        inst.attach("Output", dst);
        ofxhost::RenderArgs args;
        args.time = time;
        // The whole data window is rendered, in host coordinates like the bounds.
        args.window = layout.bounds;
        EXPECT_EQ(inst.render(args), kOfxStatOK);
        std::vector<float> out(px.size());
        // The same mapping as for the source puts the result back in file order, so it can be
        // compared element by element with what readPicture returns.
        for (int y = layout.bounds.y1; y < layout.bounds.y2; ++y)
            for (int x = layout.bounds.x1; x < layout.bounds.x2; ++x)
                for (int c = 0; c < n; ++c)
                    out[(static_cast<std::size_t>(flip - 1 - y - imageSpec.y) * imageSpec.width + (x - imageSpec.x)) * n + c] =
                        static_cast<float>(dst.channel(x, y, c));
        return out;
    }

private:
    ofxhost::Host host_;
    std::optional<ofxhost::Plugin> plugin_;
};

// ---- Fixture --------------------------------------------------------------

// Every effect off and no view table: frames are copies.
const std::vector<std::string> kEverythingOff = {
    "--set",  "negStock=Off",
    "--set",  "colorProcess=Off",
    "--set",  "halationIntensity=0",
    "--set",  "ioSpace=Linear/AWG4",
    "--view", "off",
};

// Gives each test an empty work folder and runs the program in it. Logs go to a sibling folder, so
// filesLeft() lists what the test and the program put there and nothing of the harness.
class RenderCli : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The process id and the test name make the folder distinct, so tests run in parallel
        // processes do not delete each other's files. Process ids come round again, which is why
        // an old folder of the same name is removed first.
        root_ = fs::temp_directory_path() / ("halvorn_render_cli_" + std::to_string(::getpid()) + "_" + info->name());
        fs::remove_all(root_);
        fs::create_directories(dir());
        fs::create_directories(root_ / "logs");
    }
    void TearDown() override
    {
        std::error_code ec;
        // After a failure the folder stays for a look at the images and logs. The error code
        // version does not throw, so a folder that cannot be removed does not fail a good test.
        if (!HasFailure()) fs::remove_all(root_, ec);
    }

    fs::path dir() const { return root_ / "work"; }
    fs::path file(const std::string& name) const { return dir() / name; }

    ToolRun run(std::vector<std::string> args, const std::vector<std::string>& launcher = {})
    {
        // Added after the caller's own arguments. Tests that start a Subprocess themselves do not
        // get it and pass their own --progress.
        args.insert(args.end(), {"--progress", "lines"});
        return Subprocess(args, root_ / "logs", launcher).wait();
    }

    // Runs and expects success, with stderr in the failure message.
    void runOk(const std::vector<std::string>& args)
    {
        // ASSERT leaves this helper and not the calling test. The test goes on and meets missing
        // files, so the first failure in the log is the one to read.
        const ToolRun r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
    }

    std::vector<std::string> filesLeft() const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir())) names.push_back(e.path().filename().string());
        // A directory iterator gives names in no set order; sorting makes the list comparable with
        // a literal. Subfolders are listed by name but not entered.
        std::sort(names.begin(), names.end());
        return names;
    }

    // `a` is taken by value and extended, so shared lists such as kEverythingOff can be combined
    // without being changed.
    static std::vector<std::string> cat(std::vector<std::string> a, const std::vector<std::string>& b)
    {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }

    fs::path root_;
};

// ---- Pixels through files -------------------------------------------------

TEST_F(RenderCli, ExrRenderMatchesTheHostRenderOfTheSamePixelsAndKeepsItsWindows)
{
    const ExrSource in = makeExr(file("in.exr"), 4, OIIO::TypeDesc::FLOAT);
    runOk({"-i", in.path, "-o", file("out.exr"), "--frames", "7", "--set", "ioSpace=Linear/AWG4", "--set",
           "negStock=Portra 400", "--set", "colorProcess=Kodak 2383", "--set", "gateWeave=0.6"});

    const Picture out = readPicture(file("out.exr"));
    EXPECT_EQ(out.imageSpec.format, OIIO::TypeDesc::FLOAT);
    EXPECT_EQ(out.imageSpec.nchannels, 4);
    // Comparing tuples checks the four numbers of the data window at once; the next statement does
    // the same for the display window.
    EXPECT_EQ(std::tie(out.imageSpec.x, out.imageSpec.y, out.imageSpec.width, out.imageSpec.height),
              std::tie(in.imageSpec.x, in.imageSpec.y, in.imageSpec.width, in.imageSpec.height));
    EXPECT_EQ(std::tie(out.imageSpec.full_x, out.imageSpec.full_y, out.imageSpec.full_width, out.imageSpec.full_height),
              std::tie(in.imageSpec.full_x, in.imageSpec.full_y, in.imageSpec.full_width, in.imageSpec.full_height));

    // Grain and weave depend on position and time: a flipped, shifted or
    // re-timed frame cannot match.
    Reference ref;
    // The settings repeat those of the command line, and the time of 7 is its --frames 7. A
    // setting changed in one place must be changed in the other.
    const std::vector<float> expected = ref.render(in.imageSpec, in.px, 7.0, [&](const ofxhost::PluginInstance& inst) {
        inst.setParam("ioSpace", ref.menuIndex("ioSpace", "Linear/AWG4"));
        inst.setParam("negStock", ref.menuIndex("negStock", "Portra 400"));
        inst.setParam("colorProcess", ref.menuIndex("colorProcess", "Kodak 2383"));
        inst.setParam("gateWeave", 0.6);
    });
    // The sizes must agree before the loop below indexes three arrays with one counter.
    ASSERT_EQ(out.px.size(), expected.size());
    std::size_t mismatches = 0, changed = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        mismatches += out.px[i] != expected[i];
        changed += out.px[i] != in.px[i];
    }
    EXPECT_EQ(mismatches, 0u);
    // Guards against an empty success: if the effects did nothing, both renders would be plain
    // copies and match. More than half of the values must differ from the input.
    EXPECT_GT(changed, expected.size() / 2);
}

TEST_F(RenderCli, CopiesKeepPixelsDepthAndAlphaAsEachFormatStoresIt)
{
    // Straight alpha in a 16-bit PNG, on the 16-bit grid so it survives.
    OIIO::ImageSpec pngSpec(24, 16, 4, OIIO::TypeDesc::UINT16);
    pngSpec.alpha_channel = 3;
    // States that the buffer holds straight colour, so the writer stores it as it is and does not
    // divide by alpha.
    pngSpec.attribute("oiio:UnassociatedAlpha", 1);
    std::vector<float> straight(24 * 16 * 4);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 24; ++x)
            for (int c = 0; c < 4; ++c)
                straight[(y * 24 + x) * 4 + c] =
                    std::round((c == 3 ? alphaPattern(x, y) : std::min(1.0f, pattern(x, y, c))) * 65535.0f) / 65535.0f;
    writePicture(file("straight.png"), pngSpec, straight);
    // Reading back gives the floats that the file decodes to. These are the expected values for
    // the exact comparisons below.
    straight = readPicture(file("straight.png"), true).px;
    const ExrSource half = makeExr(file("half.exr"), 4, OIIO::TypeDesc::HALF);

    struct Case {
        const char* name;
        fs::path input;
        const char* output;
        OIIO::TypeDesc depth;  // the input's, or the nearest the output stores
        std::function<float(int x, int y, int c)> expected;
    };
    // Builds an expected-value function from a buffer of four channels and its origin. The buffer
    // is captured by reference, so it must outlive the table; `straight` and `half` do.
    auto same = [](const std::vector<float>& px, int width, int x0, int y0) {
        return [&px, width, x0, y0](int x, int y, int c) {
            return px[(static_cast<std::size_t>(y - y0) * width + (x - x0)) * 4 + c];
        };
    };
    const Case cases[] = {
        {"png to png stays straight", file("straight.png"), "a.png", OIIO::TypeDesc::UINT16, same(straight, 24, 0, 0)},
        {"png to tiff stays straight", file("straight.png"), "b.tif", OIIO::TypeDesc::UINT16, same(straight, 24, 0, 0)},
        {"png to dpx stays straight", file("straight.png"), "e.dpx", OIIO::TypeDesc::UINT16, same(straight, 24, 0, 0)},
        {"png to exr is premultiplied", file("straight.png"), "c.exr", OIIO::TypeDesc::FLOAT,
         [&](int x, int y, int c) {
             // The product is formed in float from the stored values, and the output must equal it
             // exactly, not just closely.
             const float* p = &straight[(y * 24 + x) * 4];
             return c == 3 ? p[3] : p[c] * p[3];
         }},
        {"dpx (written above) to exr is premultiplied", file("e.dpx"), "f.exr", OIIO::TypeDesc::FLOAT,
         [&](int x, int y, int c) {
             const float* p = &straight[(y * 24 + x) * 4];
             return c == 3 ? p[3] : p[c] * p[3];
         }},
        {"half exr to exr", half.path, "d.exr", OIIO::TypeDesc::HALF, same(half.px, 48, 6, 4)},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        runOk(cat({"-i", tc.input, "-o", file(tc.output)}, kEverythingOff));
        // Reading as stored matters for the formats that keep straight alpha: a normal read would
        // premultiply them and hide a wrong conversion.
        const Picture out = readPicture(file(tc.output), true);
        EXPECT_EQ(out.imageSpec.format, tc.depth);
        ASSERT_EQ(out.imageSpec.nchannels, 4);
        int bad = 0;
        // The loop runs over the output's own data window, so the EXR case starts at (6, 4), the
        // origin given to its expected values.
        for (int y = out.imageSpec.y; y < out.imageSpec.y + out.imageSpec.height; ++y)
            for (int x = out.imageSpec.x; x < out.imageSpec.x + out.imageSpec.width; ++x)
                for (int c = 0; c < 4; ++c) bad += out.at(x, y, c) != tc.expected(x, y, c);
        EXPECT_EQ(bad, 0);
    }
}

// ---- Reproducible files -----------------------------------------------------

// Farms compare checksums of frames rendered on different machines and at
// different times: the files must have the same bytes, not only the pixels.
TEST_F(RenderCli, TwoRunsWriteTheSameBytesAndAStampTheInputCarriedIsKept)
{
    const std::vector<std::string> names = {"scene.exr", "scene.tif", "scene.dpx", "scene.png"};
    // The two runs write the same file names into different folders, so the names themselves give
    // the files no reason to differ.
    fs::create_directories(file("one"));
    fs::create_directories(file("two"));
    for (const std::string& name : names) runOk({"--scene-size", "64x36", "-o", file("one") / name});
    // Past the next second, so a time of writing would show.
    const auto second = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    while (std::chrono::system_clock::now() < second + std::chrono::seconds(1))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (const std::string& name : names) runOk({"--scene-size", "64x36", "-o", file("two") / name});
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string a = slurp(file("one") / name), b = slurp(file("two") / name);
        // Two missing or empty files would compare equal, so one is checked for content first.
        ASSERT_FALSE(a.empty());
        // EXPECT_TRUE on the comparison, where EXPECT_EQ would print both binary files on failure.
        EXPECT_TRUE(a == b) << "the files differ";
    }

    ExrSource in = makeExr(file("stamped.exr"), 3, OIIO::TypeDesc::FLOAT);
    in.imageSpec.attribute("DateTime", "2001:02:03 04:05:06");
    in.imageSpec.attribute("HostComputer", "scan-station-3");
    // Writes the same pixels to the same path again, now with the two attributes in the header.
    writePicture(in.path, in.imageSpec, in.px);
    for (const char* name : {"stamped-out.exr", "stamped-out.tif"}) {
        SCOPED_TRACE(name);
        runOk(cat({"-i", in.path, "-o", file(name)}, kEverythingOff));
        const Picture out = readPicture(file(name));
        EXPECT_EQ(out.imageSpec.get_string_attribute("DateTime"), "2001:02:03 04:05:06");
        EXPECT_EQ(out.imageSpec.get_string_attribute("HostComputer"), "scan-station-3");
    }
}

// ---- Sequences --------------------------------------------------------------

TEST_F(RenderCli, SequenceFramesDifferWhereGrainMovesAndAgreeWhereNothingMoves)
{
    const ExrSource still = makeExr(file("still.exr"), 3, OIIO::TypeDesc::FLOAT);
    const std::vector<std::string> base = {"-i",       still.path,
                                           "--frames", "1-3",
                                           "--set",    "ioSpace=Linear/AWG4",
                                           "--set",    "colorProcess=Off",
                                           "--set",    "halationIntensity=0",
                                           "-j",       "3"};
    runOk(cat(base, {"-o", file("grain.%04d.exr"), "--set", "negStock=Portra 400"}));
    // "####" here and "%04d" above are two spellings of the same four-digit number, as the file
    // names read below show.
    runOk(cat(base, {"-o", file("none.####.exr"), "--set", "negStock=Off"}));

    std::vector<Picture> grain, none;
    for (const char* f : {"0001", "0002", "0003"}) {
        grain.push_back(readPicture(file(std::string("grain.") + f + ".exr")));
        none.push_back(readPicture(file(std::string("none.") + f + ".exr")));
    }
    const std::size_t n = still.px.size();
    for (int f = 0; f < 3; ++f) {
        SCOPED_TRACE("frame " + std::to_string(f + 1));
        ASSERT_EQ(grain[f].px.size(), n);
        ASSERT_EQ(none[f].px.size(), n);
        // With the effects off the frames must equal the source exactly, which also shows that the
        // differences in the other sequence come from the grain.
        EXPECT_EQ(none[f].px, still.px) << "without grain every frame is the source";
        std::size_t moved = 0;
        double drift = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            // Each frame is compared with the next in a ring: 1 with 2, 2 with 3 and 3 with 1.
            moved += grain[f].px[i] != grain[(f + 1) % 3].px[i];
            // The differences keep their signs, so noise above and below the picture cancels out
            // in the sum, while a change of brightness adds up.
            drift += grain[f].px[i] - still.px[i];
        }
        EXPECT_GT(moved, n * 9 / 10) << "grain must change from frame to frame";
        EXPECT_LT(std::abs(drift / n), 0.02) << "grain is noise around the picture, not a shift";
    }

    // The frame number is the render time: frame 2 alone, one job, is the
    // same as frame 2 of the sequence rendered three at a time.
    runOk({"-i", still.path, "--frames", "2", "--set", "ioSpace=Linear/AWG4", "--set", "colorProcess=Off", "--set",
           "halationIntensity=0", "--set", "negStock=Portra 400", "-o", file("two.exr")});
    // grain[1] holds frame 2, as the list starts with frame 1.
    EXPECT_EQ(readPicture(file("two.exr")).px, grain[1].px);
}

TEST_F(RenderCli, NumberedInputRendersTheFramesOnDiskEachAtItsOwnTime)
{
    // Frame 11 is left out on purpose of the gap: no --frames is given below, so the program must
    // find the numbers on disk and not fill in the missing one.
    for (int f : {9, 10, 12})
        makeExr(file("in." + std::string(f < 10 ? "000" : "00") + std::to_string(f) + ".exr"), 3, OIIO::TypeDesc::FLOAT,
                f);
    runOk(cat({"-i", file("in.%04d.exr"), "-o", file("out.#.exr")}, kEverythingOff));
    // The names are in text order, which puts "out.10.exr" before "out.9.exr". The single "#" pads
    // to one digit, so frame 9 has no leading zeros.
    EXPECT_EQ(filesLeft(), (std::vector<std::string>{"in.0009.exr", "in.0010.exr", "in.0012.exr", "out.10.exr",
                                                     "out.12.exr", "out.9.exr"}));
    // The inputs differ in brightness by their frame number, so a wrong input under the right name
    // would fail.
    EXPECT_EQ(readPicture(file("out.12.exr")).px, readPicture(file("in.0012.exr")).px);
}

TEST_F(RenderCli, InterruptStopsAfterTheFramesInFlightAndLeavesNoPartialFile)
{
    // Started directly and not through run(), because the signal has to arrive while the program
    // is working.
    Subprocess tool(
        {"-o", file("seq.%04d.exr"), "--frames", "1-400", "--scene-size", "480x270", "-j", "2", "--progress", "lines"},
        root_ / "logs");
    ASSERT_GT(tool.pid(), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The second file on disk shows that the run is well under way. The deadline keeps a program
    // that hangs from blocking the test for ever.
    while (!fs::exists(file("seq.0002.exr")) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(fs::exists(file("seq.0002.exr")));
    kill(tool.pid(), SIGINT);
    const ToolRun r = tool.wait();
    // wait() gives this same number whether the program catches the signal and exits with 130 or
    // is ended by the signal.
    EXPECT_EQ(r.status, 128 + SIGINT) << r.err;

    const std::vector<std::string> left = filesLeft();
    // Fewer than 400 files shows that the run really stopped early; otherwise the checks below
    // would say nothing about an interrupt.
    EXPECT_LT(left.size(), 400u);
    for (const std::string& name : left) {
        SCOPED_TRACE(name);
        EXPECT_EQ(name.find("partial"), std::string::npos);
        // readPicture reads all pixels, so a file cut short under its final name fails here.
        const Picture p = readPicture(file(name));
        EXPECT_EQ(p.imageSpec.width, 480);
    }
}

// Every buffer of a sequence is reused frame after frame: once the first
// frames have taken what they need, the rest of 500 frames read, rendered
// and written take no more memory. Small frames: a buffer kept per frame
// still adds up to tens of megabytes.
TEST_F(RenderCli, LongSequenceTakesNoMoreMemoryThanItsFirstFrames)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitized program holds freed memory back on purpose";
#endif
    // Frames up to 100 set the level and the other 400 must stay within 4 MB of it. Keeping just
    // one float RGB buffer of 160 x 90 per frame, about 169 kB, would add some 66 MB over 400
    // frames.
    constexpr int kFrames = 500, kWarm = 100;
    constexpr long kSlackKb = 4096;
    runOk({"--scene-size", "160x90", "-o", file("src.0001.exr"), "--progress", "off"});
    // One rendered frame is copied 499 times, so all inputs are alike and memory cannot grow
    // because of their content.
    for (int f = 2; f <= kFrames; ++f) fs::copy_file(file("src.0001.exr"), file(frameName("src", f)));
    fs::create_directories(root_ / "logs");
    Subprocess tool({"-i", file("src.%04d.exr"), "-o", file("out.%04d.exr"), "-j", "2", "--progress", "off"},
                    root_ / "logs");
    ASSERT_GT(tool.pid(), 0);
    const fs::path warmed = file(frameName("out", kWarm));
    long warm = 0, late = 0;
    // The loop ends when residentKb returns 0, which happens as soon as the program has ended,
    // before wait() collects it.
    for (long kb = residentKb(tool.pid()); kb > 0; kb = residentKb(tool.pid())) {
        // The reference picks which peak this sample belongs to: samples taken before frame 100 is
        // on disk count as warm-up, later ones as the rest.
        long& peak = fs::exists(warmed) ? late : warm;
        peak = std::max(peak, kb);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const ToolRun r = tool.wait();
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(fs::exists(file(frameName("out", kFrames))));
    // If no sample fell in the later part, late would be 0 and the comparison below would pass
    // without having measured anything.
    ASSERT_GT(late, 0) << "the run ended before its later frames could be watched";
    EXPECT_LE(late, warm + kSlackKb) << "peak " << warm << " kB over the first " << kWarm << " frames, " << late
                                     << " kB over the rest";
}

// ---- Jobs -------------------------------------------------------------------

// Frames in flight are bounded by the memory the process may take: under
// an address-space limit that holds a few 1280x720 frames, 64 jobs (which
// used to abort or fail for want of memory) are lowered with a message, and
// the frames are those of a single job.
TEST_F(RenderCli, JobsAreLoweredToWhatAMemoryLimitHoldsAndRenderTheSameFrames)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitized program cannot start under an address-space limit";
#endif
    constexpr int kFrames = 12;
    const std::vector<std::string> frames = {"--scene-size", "1280x720", "--frames", "1-" + std::to_string(kFrames),
                                             "--set", "gateWeave=0.5"};
    const ToolRun limited =
        run(cat({"-o", file("many.%04d.exr"), "-j", "64"}, frames), {"prlimit", "--as=1300000000", "--"});
    ASSERT_EQ(limited.status, 0) << limited.err;
    // The text stops before the new number, as that depends on how much memory the program finds
    // within the limit.
    EXPECT_NE(limited.err.find("--jobs 64 lowered to "), std::string::npos) << limited.err;
    runOk(cat({"-o", file("one.%04d.exr"), "-j", "1"}, frames));
    for (int f = 1; f <= kFrames; ++f) {
        SCOPED_TRACE(f);
        char name[32];
        std::snprintf(name, sizeof name, "%04d.exr", f);
        // Fewer jobs may change the order of the work, but not the pixels: each frame must equal
        // the one from a single job.
        EXPECT_EQ(readPicture(file(std::string("many.") + name)).px, readPicture(file(std::string("one.") + name)).px);
    }
    for (const std::string& name : filesLeft()) EXPECT_EQ(name.find("partial"), std::string::npos) << name;
}

// ---- Farms ------------------------------------------------------------------

// A resumed run leaves complete frames as they are and renders the missing
// ones, those that do not read to the end, and those of which only a killed
// run's temporary file is there; the sequence is then the full run's.
TEST_F(RenderCli, SkipExistingKeepsCompleteFramesAndRendersTheRest)
{
    const std::vector<std::string> seq = {"--scene-size", "160x90",          "--frames", "1-8", "--set",
                                          "gateWeave=0.5", "--set", "flicker=0.5", "-j",       "3"};
    runOk(cat({"-o", file("full.%04d.exr")}, seq));
    // Two complete sequences with the same settings: "full" is left alone as the reference and
    // "part" is damaged below.
    runOk(cat({"-o", file("part.%04d.exr")}, seq));
    // A time one day back serves as a mark. A frame written again would get the current time, even
    // if its bytes came out the same.
    const auto kept = fs::file_time_type::clock::now() - std::chrono::hours(24);
    for (const char* f : {"part.0001.exr", "part.0002.exr", "part.0003.exr", "part.0004.exr"})
        fs::last_write_time(file(f), kept);
    // Four kinds of damage: frame 5 is emptied, frame 6 is cut to half its bytes, frame 7 exists
    // just under a temporary name and frame 8 is gone. That leaves 4 of 8 complete.
    std::ofstream(file("part.0005.exr"), std::ios::trunc);
    fs::resize_file(file("part.0006.exr"), fs::file_size(file("part.0006.exr")) / 2);
    fs::rename(file("part.0007.exr"), file(".part.0007.exr.partial-99999"));
    fs::remove(file("part.0008.exr"));

    const ToolRun r = run(cat({"-o", file("part.%04d.exr"), "--skip-existing"}, seq));
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* m : {"4 of 8 frames are complete already", "rendering \"", "part.0005.exr\" again",
                          "part.0006.exr\" again"})
        EXPECT_NE(r.err.find(m), std::string::npos) << m << "\n" << r.err;
    // A complete frame must not be named in the messages; frame 3 stands for the four.
    EXPECT_EQ(r.err.find("part.0003.exr"), std::string::npos) << r.err;
    for (const char* f : {"part.0001.exr", "part.0002.exr", "part.0003.exr", "part.0004.exr"})
        EXPECT_EQ(fs::last_write_time(file(f)), kept) << f << " was written again";
    for (const char* f : {"0005", "0006", "0007", "0008"}) {
        SCOPED_TRACE(f);
        // The frames made again must fit the sequence exactly, including the weave and flicker
        // that vary with the frame number.
        EXPECT_EQ(readPicture(file(std::string("part.") + f + ".exr")).px,
                  readPicture(file(std::string("full.") + f + ".exr")).px);
    }
}

TEST_F(RenderCli, ProgressCountsOneFrameInTheSingular)
{
    struct Case {
        const char* frames;
        std::vector<std::string> said, notSaid;
    };
    // "frame " with a blank does not occur inside "frames ", so the plural row can forbid the
    // singular word. The singular row forbids "frames" anywhere on stderr.
    const Case cases[] = {
        {"3", {"1/1 frame  ", "1 frame in "}, {"frames"}},
        {"3-4", {"1/2 frames  ", "2/2 frames  ", "2 frames in "}, {"frame "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames);
        const ToolRun r = run({"--scene-size", "32x18", "--frames", c.frames, "-o", file("p.%04d.exr")});
        ASSERT_EQ(r.status, 0) << r.err;
        for (const std::string& m : c.said) EXPECT_NE(r.err.find(m), std::string::npos) << m << "\n" << r.err;
        for (const std::string& m : c.notSaid) EXPECT_EQ(r.err.find(m), std::string::npos) << m << "\n" << r.err;
    }
    // Puts a complete frame under the name the next run would write, so that run has one frame and
    // nothing to render.
    std::ofstream(file("q.0001.exr")) << slurp(file("p.0003.exr"));
    const ToolRun r =
        run({"--scene-size", "32x18", "--frames", "1", "-o", file("q.%04d.exr"), "--skip-existing"});
    EXPECT_NE(r.err.find("1 of 1 frame is complete already"), std::string::npos) << r.err;
}

// A frame is a function of its number alone: a sequence rendered in chunks
// by separate processes, as a farm hands it out, and one rendered four frames
// at a time are bit for bit the single run's, with grain, weave and flicker
// all moving from frame to frame.
TEST_F(RenderCli, ChunksOnSeparateProcessesAndFramesInFlightEqualOneRunBitForBit)
{
    constexpr int kFrames = 10;
    auto name = [](const char* stem, int f) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%s.%04d.exr", stem, f);
        return std::string(buf);
    };
    for (int f = 1; f <= kFrames; ++f) makeExr(file(name("in", f)), 4, OIIO::TypeDesc::FLOAT, f);
    const std::vector<std::string> moving = {"-i",    file("in.%04d.exr"), "--set", "ioSpace=Linear/AWG4",
                                             "--set", "gateWeave=0.6",     "--set", "flicker=0.6"};
    runOk(cat({"-o", file("one.%04d.exr"), "--frames", "1-10"}, moving));
    // Four processes cover frames 1 to 10 without overlap: 3 + 3 + 3 + 1. State carried from one
    // frame to the next would be lost at the chunk borders and show as a difference at frames 4, 7
    // and 10.
    for (const char* chunk : {"1-3", "4-6", "7-9", "10"})
        runOk(cat({"-o", file("chunk.%04d.exr"), "--frames", chunk}, moving));
    runOk(cat({"-o", file("jobs.%04d.exr"), "--frames", "1-10", "-j", "4"}, moving));

    auto sameBits = [](const Picture& a, const Picture& b) {
        // memcmp compares the bits: it tells -0 from 0, which == does not, and accepts equal NaN
        // patterns, which == refuses. The size is compared first, so memcmp stays inside both
        // buffers.
        return a.px.size() == b.px.size() && std::memcmp(a.px.data(), b.px.data(), a.px.size() * sizeof(float)) == 0;
    };
    for (int f = 1; f <= kFrames; ++f) {
        SCOPED_TRACE(f);
        const Picture one = readPicture(file(name("one", f)));
        EXPECT_TRUE(sameBits(one, readPicture(file(name("chunk", f)))));
        EXPECT_TRUE(sameBits(one, readPicture(file(name("jobs", f)))));
        // Shows that the effects did something; three sets of plain copies would also agree with
        // each other.
        EXPECT_FALSE(sameBits(one, readPicture(file(name("in", f)))));
    }
}

// ---- Geometry -------------------------------------------------------------

TEST_F(RenderCli, WindowRendersOnlyItsRegionWithTheFullFramesPixels)
{
    const ExrSource in = makeExr(file("in.exr"), 3, OIIO::TypeDesc::FLOAT);
    const std::vector<std::string> grain = {"--set", "ioSpace=Linear/AWG4", "--set", "negStock=Portra 400"};
    runOk(cat({"-i", in.path, "-o", file("full.exr")}, grain));
    runOk(cat({"-i", in.path, "-o", file("part.exr"), "--window", "20x10+15+12"}, grain));

    const Picture full = readPicture(file("full.exr")), part = readPicture(file("part.exr"));
    // The window is given as width x height + x + y in file coordinates, so "20x10+15+12" starts
    // at (15, 12).
    EXPECT_EQ(std::tie(part.imageSpec.x, part.imageSpec.y, part.imageSpec.width, part.imageSpec.height), std::make_tuple(15, 12, 20, 10));
    EXPECT_EQ(part.imageSpec.full_width, 60);
    int bad = 0;
    // Both pictures are read at the same file coordinates; at() takes off each one's own origin.
    for (int y = 12; y < 22; ++y)
        for (int x = 15; x < 35; ++x)
            for (int c = 0; c < 3; ++c) bad += part.at(x, y, c) != full.at(x, y, c);
    EXPECT_EQ(bad, 0) << "grain is anchored to the image, not to the window";
}

// The GPU road through the command line: the device list, a frame on the
// device agreeing with the CPU road's, and a partial window (which the GPU
// road does not take) rendered on the CPU exactly, with a word on stderr.
TEST_F(RenderCli, GpuRendersThroughOpenCLAndHandsWhatItCannotTakeToTheCpu)
{
    const ToolRun list = run({"--list-devices"});
    ASSERT_EQ(list.status, 0) << list.err;
    // rfind with position 0 tests for a prefix. A machine without a device skips the test, as
    // there is nothing to compare.
    if (list.out.rfind("no OpenCL devices", 0) == 0) GTEST_SKIP() << "no OpenCL device on this machine";
    EXPECT_EQ(list.out.rfind("0  ", 0), 0u) << list.out;

    const ExrSource in = makeExr(file("in.exr"), 4, OIIO::TypeDesc::FLOAT);
    // The stock is off, so grain plays no part in the comparison between the two roads.
    const std::vector<std::string> look = {"--set", "ioSpace=Linear/AWG4", "--set", "negStock=Off", "--set",
                                           "colorProcess=Kodak 2383", "--set", "halationIntensity=0.7"};
    const ToolRun gpu = run(cat({"-i", in.path, "-o", file("gpu.exr"), "--gpu", "0"}, look));
    // Just this message leads to a skip. Any other failure with status 1 goes on to the assertion
    // and fails the test.
    if (gpu.status == 1 && gpu.err.find("has no OpenCL road") != std::string::npos)
        GTEST_SKIP() << "this bundle declares no OpenCL road";
    ASSERT_EQ(gpu.status, 0) << gpu.err;
    runOk(cat({"-i", in.path, "-o", file("cpu.exr")}, look));
    const Picture g = readPicture(file("gpu.exr")), c = readPicture(file("cpu.exr"));
    ASSERT_EQ(g.px.size(), c.px.size());
    double worst = 0;
    for (std::size_t i = 0; i < g.px.size(); ++i) worst = std::max(worst, double(std::fabs(g.px[i] - c.px[i])));
    // The roads compute in different ways, so the largest difference is bounded by 1e-3 and
    // equality is not asked for.
    EXPECT_LT(worst, 1e-3);

    const ToolRun part = run(cat({"-i", in.path, "-o", file("gpu-part.exr"), "--gpu", "--window", "20x10+15+12"}, look));
    ASSERT_EQ(part.status, 0) << part.err;
    EXPECT_NE(part.err.find("render on the CPU"), std::string::npos) << part.err;
    runOk(cat({"-i", in.path, "-o", file("cpu-part.exr"), "--window", "20x10+15+12"}, look));
    // Here equality is right: the partial window falls back to the CPU, so both files come from
    // the same road.
    EXPECT_EQ(readPicture(file("gpu-part.exr")).px, readPicture(file("cpu-part.exr")).px);
}

TEST_F(RenderCli, RenderScaleAndPixelAspectReachTheFile)
{
    const ExrSource in = makeExr(file("in.exr"), 3, OIIO::TypeDesc::FLOAT);
    runOk({"-i", in.path, "-o", file("proxy.exr"), "--render-scale", "0.5", "--pixel-aspect", "2"});
    const Picture p = readPicture(file("proxy.exr"));
    // At half scale the data window at (6, 4) of 48 x 32 becomes (3, 2) of 24 x 16, and the 60 x
    // 40 display window becomes 30 x 20.
    EXPECT_EQ(std::tie(p.imageSpec.x, p.imageSpec.y, p.imageSpec.width, p.imageSpec.height), std::make_tuple(3, 2, 24, 16));
    EXPECT_EQ(std::tie(p.imageSpec.full_width, p.imageSpec.full_height), std::make_tuple(30, 20));
    EXPECT_FLOAT_EQ(p.imageSpec.get_float_attribute("PixelAspectRatio"), 2.0f);
}

TEST_F(RenderCli, ScalesAndPixelShapesThePluginCannotRenderAreRefusedWithTheRange)
{
    OIIO::ImageSpec wide(16, 16, 3, OIIO::TypeDesc::HALF);
    // The ratio is in the file's header, so the refusal must come from reading the file and not
    // from an option. The last case shows that --pixel-aspect overrides it.
    wide.attribute("PixelAspectRatio", 100.0f);
    writePicture(file("wide.exr"), wide, std::vector<float>(16 * 16 * 3, 0.25f));
    const std::string out = file("out.exr");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    // The limits themselves must be accepted: 0.015625 is exactly 1/64, and the smallest scale
    // works together with the largest aspect. A bad option gives status 2, a bad file status 1.
    const Case cases[] = {
        {{"--render-scale", "1e-9"}, 2, "--render-scale: 1e-9 is outside 1e-06 to 1"},
        {{"--render-scale", "0"}, 2, "--render-scale: 0 is outside 1e-06 to 1"},
        {{"--pixel-aspect", "100"}, 2, "--pixel-aspect: 100 is outside 1/64 to 64"},
        {{"--pixel-aspect", "0.01"}, 2, "--pixel-aspect: 0.01 is outside 1/64 to 64"},
        {{"-i", file("wide.exr")}, 1, "its pixel aspect ratio 100 is outside 1/64 to 64"},
        {{"--render-scale", "1e-6", "--pixel-aspect", "64"}, 0, ""},
        {{"--pixel-aspect", "0.015625"}, 0, ""},
        {{"-i", file("wide.exr"), "--pixel-aspect", "2"}, 0, ""},
    };
    for (const Case& tc : cases) {
        // args[1] is the value after the first option and serves as the label, so each row needs
        // at least two arguments.
        SCOPED_TRACE(tc.args[1]);
        const ToolRun r = run(cat(cat({"--scene-size", "64x36", "-o", out}, tc.args), kEverythingOff));
        EXPECT_EQ(r.status, tc.status) << r.err;
        // For the rows that succeed the message is empty; find then returns 0 and the check
        // passes.
        EXPECT_NE(r.err.find(tc.message), std::string::npos) << r.err;
        EXPECT_EQ(fs::exists(out), tc.status == 0);
        // The next row checks whether the file exists, so this one's must be gone. Removing a file
        // that is not there is not an error.
        fs::remove(out);
    }
}

// ---- The built-in scene and the view ---------------------------------------

TEST_F(RenderCli, BuiltInSceneIsDeliveredInTheChosenIoSpace)
{
    const std::vector<std::string> scene = {"--scene-size", "192x108",          "--set", "negStock=Off",
                                            "--set",        "colorProcess=Off", "--set", "halationIntensity=0"};
    runOk(cat(scene, {"-o", file("linear.exr"), "--set", "ioSpace=Linear/AWG4"}));
    // No ioSpace is given, so this file is in the program's default space, which the loop below
    // takes to be LogC4.
    runOk(cat(scene, {"-o", file("logc4.exr")}));
    const Picture lin = readPicture(file("linear.exr")), log = readPicture(file("logc4.exr"));
    ASSERT_EQ(lin.imageSpec.nchannels, 3);
    ASSERT_EQ(lin.px.size(), log.px.size());

    float lowest = 1e9f, highest = 0.0f;
    double worst = 0.0;
    for (std::size_t i = 0; i < lin.px.size(); ++i) {
        // Zeros are left out, as they would hide how far down the ramp goes. Eight stops under
        // 0.18 is 0.18 / 256, about 0.0007, and the check below allows 5 % above that.
        if (lin.px[i] > 0) lowest = std::min(lowest, lin.px[i]);
        highest = std::max(highest, lin.px[i]);
        // Encoding the linear value must give the other file's value at the same place, so the
        // scene is the same and just its encoding differs.
        worst = std::max(worst, std::abs(log.px[i] - sorvel::logc4::encode(lin.px[i])));
    }
    EXPECT_LT(worst, 1e-6);
    // The grey ramp reaches 8 stops under 0.18; speculars go far above it.
    EXPECT_LE(lowest, 0.18f * std::exp2(-8.0f) * 1.05f);
    EXPECT_GE(highest, 64.0f);
}

struct Cube {
    int size = 0;
    std::vector<std::array<double, 3>> rows;  // red fastest
    // Red moves by 1, green by size and blue by size squared. In a table of size 17, at(2, 1, 0)
    // is row 17 + 2 = 19.
    const std::array<double, 3>& at(int r, int g, int b) const { return rows[(b * size + g) * size + r]; }
};

Cube readCube(const fs::path& path)
{
    Cube cube;
    std::istringstream in(slurp(path));
    std::string line;
    while (std::getline(in, line)) {
        // 11 is the length of the keyword; stoi skips the blank after it.
        if (line.rfind("LUT_3D_SIZE", 0) == 0) cube.size = std::stoi(line.substr(11));
        // Data rows are known by their first character, a digit or a minus sign. This passes over
        // comments and keywords, the size line included.
        if (line.empty() || !(std::isdigit(static_cast<unsigned char>(line[0])) || line[0] == '-')) continue;
        std::istringstream row(line);
        std::array<double, 3> v{};
        row >> v[0] >> v[1] >> v[2];
        cube.rows.push_back(v);
    }
    return cube;
}

TEST_F(RenderCli, ViewTableKeepsGreysNeutralAndPutsMiddleGreyWhereDesigned)
{
    runOk({"--write-view-lut", file("view.cube")});
    const Cube cube = readCube(file("view.cube"));
    // The size must be known and large enough before the table is indexed, up to four steps above
    // grey at the end of the test. The row count is checked next, since at() has no bounds check.
    ASSERT_GE(cube.size, 17);
    ASSERT_EQ(cube.rows.size(), static_cast<std::size_t>(cube.size) * cube.size * cube.size);
    double previous = -1.0;
    // Walks the grey diagonal from black to white: the three channels must agree, and the value
    // may stay level but never fall.
    for (int i = 0; i < cube.size; ++i) {
        const auto& v = cube.at(i, i, i);
        EXPECT_NEAR(v[0], v[1], 1e-5) << "code " << i;
        EXPECT_NEAR(v[2], v[1], 1e-5) << "code " << i;
        EXPECT_GE(v[1], previous);
        previous = v[1];
        for (double c : v) EXPECT_TRUE(c >= 0.0 && c <= 1.0);
    }
    EXPECT_LT(cube.at(0, 0, 0)[1], 0.01);
    EXPECT_GT(cube.at(cube.size - 1, cube.size - 1, cube.size - 1)[1], 0.99);
    // Middle grey sits between grid points; the neighbours bracket the
    // designed display value 0.12^(1/2.4).
    const double grey = sorvel::logc4::encode(0.18) * (cube.size - 1);
    // Cutting off the fraction gives the grid point below grey, so `below` and `below + 1` enclose
    // it. The designed value 0.12^(1/2.4) is about 0.413.
    const int below = static_cast<int>(grey);
    const double designed = std::pow(0.12, 1 / 2.4);
    EXPECT_LT(cube.at(below, below, below)[1], designed);
    EXPECT_GT(cube.at(below + 1, below + 1, below + 1)[1], designed);
    // Two stops more red than grey stays red.
    const auto& red = cube.at(below + 4, below, below);
    // Red is four grid steps above the other two channels here, and must stay the largest after
    // the table.
    EXPECT_GT(red[0], red[1]);
    EXPECT_GT(red[0], red[2]);
}

TEST_F(RenderCli, ViewTableForPngAndJpegStaysOutOfTheFileSystem)
{
    // With TMPDIR naming no folder, a table written to a temporary folder
    // cannot be; the PNG is the plug-in's render through the very table
    // --write-view-lut writes.
    runOk({"--write-view-lut", file("view.cube")});
    const std::vector<std::string> scene = {"--scene-size", "96x54"};
    const char* tmpdir = std::getenv("TMPDIR");
    // The value is copied, since the pointer from getenv may no longer be valid after setenv.
    // tmpdir itself is later used just to tell whether the variable was set.
    const std::string saved = tmpdir ? tmpdir : "";
    ::setenv("TMPDIR", file("no-such-folder").c_str(), 1);
    const ToolRun r = run(cat(scene, {"-o", file("auto.png")}));
    // The variable is put back before the first assertion after the run, because a failing ASSERT
    // leaves the test at once and would pass the bad folder on to later tests.
    if (tmpdir)
        ::setenv("TMPDIR", saved.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
    ASSERT_EQ(r.status, 0) << r.err;
    runOk(cat(scene, {"-o", file("explicit.png"), "--set", "outputLutPath=" + file("view.cube").string(), "--set",
                      "outputLutDomain=LogC4"}));
    runOk(cat(scene, {"-o", file("off.png"), "--view", "off"}));
    const Picture viewed = readPicture(file("auto.png"));
    // The built-in path and the explicit table must give the same pixels; the next line shows that
    // the table has an effect at all.
    EXPECT_EQ(viewed.px, readPicture(file("explicit.png")).px);
    EXPECT_NE(viewed.px, readPicture(file("off.png")).px);
}

TEST_F(RenderCli, UnusableOutputLutIsRefusedWithTheReadersReason)
{
    // A folder with the name of a table: it exists and has the right ending, so the check has to
    // look at the kind of file.
    fs::create_directories(file("folder.cube"));
    writeBytes(file("text.cube"), "not a table\n");
    writeBytes(file("huge.cube"), "LUT_3D_SIZE 130\n");
    // A table of size 2 needs 2 * 2 * 2 = 8 rows and gets 2. The "huge" table above asks for 130,
    // one more than the largest size of 129.
    writeBytes(file("short.cube"), "LUT_3D_SIZE 2\n0 0 0\n1 0 0\n");
    writeBytes(file("locked.cube"), "LUT_3D_SIZE 2\n");
    fs::permissions(file("locked.cube"), fs::perms::none);
    struct Case {
        const char* name;
        const char* reason;
    };
    std::vector<Case> cases = {
        {"missing.cube", "No such file or directory"},
        {"folder.cube", "not a regular file"},
        {"text.cube", "line 1: a data row (or an unknown keyword) before LUT_3D_SIZE"},
        {"huge.cube", "line 1: LUT_3D_SIZE must be a whole number from 2 to 129"},
        {"short.cube", "2 data rows where the size needs 8"},
    };
    if (::geteuid() != 0) cases.push_back({"locked.cube", "Permission denied"});  // root reads it anyway
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        const ToolRun r = run({"--scene-size", "64x36", "-o", file("out.exr"), "--set",
                               std::string("outputLutPath=") + file(tc.name).string()});
        EXPECT_EQ(r.status, 2) << r.err;
        // The message must hold the parameter, the full path and the reason in one piece, so the
        // three are joined before the search.
        EXPECT_NE(r.err.find("outputLutPath: cannot use \"" + file(tc.name).string() + "\": " + tc.reason),
                  std::string::npos)
            << r.err;
        EXPECT_FALSE(fs::exists(file("out.exr")));
    }
}

// ---- Looking ----------------------------------------------------------------

TEST_F(RenderCli, CompareSplitsTheEffectsOffFrameFromTheRenderedOne)
{
    const std::vector<std::string> scene = {"--scene-size", "128x72", "--set", "negStock=Portra 400"};
    runOk(cat(scene, {"-o", file("split.exr"), "--compare"}));
    runOk(cat(scene, {"-o", file("after.exr")}));
    // Builds by hand what the left half should show: the same scene with each effect turned off by
    // its own parameter.
    runOk(cat(scene, {"-o", file("before.exr"), "--set", "negStock=Off", "--set", "colorProcess=Off", "--set",
                      "grainIntensity=0", "--set", "halationIntensity=0", "--set", "colorIntensity=0"}));
    const Picture split = readPicture(file("split.exr")), after = readPicture(file("after.exr")),
                  before = readPicture(file("before.exr"));
    // Below the labels, left of the line is before, right of it after.
    int bad = 0;
    // Rows 0 to 23 hold the labels and are left out.
    for (int y = 24; y < 72; ++y)
        for (int x = 0; x < 128; ++x) {
            // Columns 62 to 65 belong to the dividing line at the middle of 128 and match neither
            // picture.
            if (x >= 62 && x <= 65) continue;
            const Picture& want = x < 64 ? before : after;
            for (int c = 0; c < 3; ++c) bad += split.at(x, y, c) != want.at(x, y, c);
        }
    EXPECT_EQ(bad, 0);
    // If the two pictures were the same, the split could not be told from either one.
    EXPECT_NE(before.px, after.px);
}

TEST_F(RenderCli, LooksSheetHoldsOneProxyRenderPerLookInMenuOrder)
{
    runOk({"--scene-size", "192x108", "--contact-sheet", "looks", "--tile-width", "96", "-j", "4", "-o",
           file("sheet.exr")});
    // A half-scale render of the 192 x 108 scene is 96 x 54, exactly one tile, so it can be
    // compared with the sheet pixel by pixel.
    runOk({"--scene-size", "192x108", "--render-scale", "0.5", "--set", "colorProcess=Off", "-o", file("off.exr")});
    const Picture sheet = readPicture(file("sheet.exr")), off = readPicture(file("off.exr"));
    // 16 looks in 4 x 4 tiles of 96 x 54, 4-pixel gaps and 15-pixel label rows.
    EXPECT_EQ(std::tie(sheet.imageSpec.width, sheet.imageSpec.height), std::make_tuple(4 * 96 + 5 * 4, 4 * (54 + 15) + 5 * 4));
    ASSERT_EQ(std::tie(off.imageSpec.width, off.imageSpec.height), std::make_tuple(96, 54));
    auto tileDiffers = [&](int tile) {
        // The step is 96 + 4 = 100 across and 54 + 15 + 4 = 73 down, after a first gap of 4. Tile
        // 15 is in column 3 and row 3, so it starts at (304, 223).
        const int x0 = 4 + (tile % 4) * 100, y0 = 4 + (tile / 4) * 73;
        int differ = 0;
        for (int y = 0; y < 54; ++y)
            for (int x = 0; x < 96; ++x)
                for (int c = 0; c < 3; ++c) differ += sheet.at(x0 + x, y0 + y, c) != off.at(x, y, c);
        return differ;
    };
    // Equality to the last bit shows that a tile is a real render at reduced scale and not a
    // shrunken full-size picture.
    EXPECT_EQ(tileDiffers(15), 0) << "the last entry is \"Off\"";
    // More than 5184 of a tile's 15552 values, a third, must differ from the plain picture, so an
    // entry whose look was not applied is noticed.
    for (int tile = 0; tile < 15; ++tile) EXPECT_GT(tileDiffers(tile), 96 * 54) << "look " << tile;
}

TEST_F(RenderCli, StocksSheetEnlargesTheCropOfEveryStock)
{
    // A 40 x 30 crop enlarged twice makes tiles of 80 x 60.
    runOk({"--scene-size", "192x108", "--contact-sheet", "stocks", "--crop", "40x30+70+55", "--zoom", "2", "--columns",
           "6", "-o", file("stocks.exr")});
    const Picture sheet = readPicture(file("stocks.exr"));
    // 17 entries in 6 columns: 3 rows of 80 x 60 tiles.
    const int pad = 4, label = 11 + pad;
    // With 4-pixel gaps and 15-pixel label rows the sheet is 480 + 28 = 508 wide and 3 * 75 + 16 =
    // 241 high.
    EXPECT_EQ(std::tie(sheet.imageSpec.width, sheet.imageSpec.height),
              std::make_tuple(6 * 80 + 7 * pad, 3 * (60 + label) + 4 * pad));
    // Whole-pixel enlargement: every 2 x 2 block of a tile is one value.
    int broken = 0;
    // Looks at the first tile. Opposite corners of each 2 x 2 block are compared in the green
    // channel; smooth scaling would make them differ.
    for (int y = 0; y < 60; y += 2)
        for (int x = 0; x < 80; x += 2)
            broken += sheet.at(pad + x, pad + y, 1) != sheet.at(pad + x + 1, pad + y + 1, 1);
    EXPECT_EQ(broken, 0);
}

// ---- The description --------------------------------------------------------

std::string shortest(double v)
{
    char buf[64];
    // to_chars writes the shortest text that reads back as the same double, such as 0.1 and not
    // 0.10000000000000001. It writes no closing zero, so the string is built from the range.
    return std::string(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

TEST_F(RenderCli, ListPrintsEveryParameterAsTheBundleDescribesIt)
{
    const ToolRun r = run({"--list"});
    ASSERT_EQ(r.status, 0) << r.err;
    // One block per parameter: a header line, then indented detail lines.
    std::map<std::string, std::vector<std::string>> blocks;
    std::vector<std::string> order;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        // A line that does not start with a blank opens a new block named by its first word; other
        // lines join the latest block. Text before the first header belongs to no parameter and is
        // passed over.
        if (!line.empty() && line[0] != ' ') {
            order.push_back(line.substr(0, line.find(' ')));
            blocks[order.back()].push_back(line);
        } else if (!order.empty()) {
            blocks[order.back()].push_back(line);
        }
    }

    Reference ref;
    const ofxhost::ParamSet& params = ref.description();
    // The whole list is compared, so a missing, extra or moved parameter fails here.
    EXPECT_EQ(order, params.names());
    for (const std::string& name : params.names()) {
        SCOPED_TRACE(name);
        const ofxhost::Param& p = params.param(name);
        const ofxhost::PropertySet& props = p.properties();
        // operator[] creates an empty block for a name that was not printed, which the assertion
        // below then catches.
        const std::vector<std::string>& block = blocks[name];
        ASSERT_FALSE(block.empty());
        const std::string& head = block[0];
        // Cuts off the common prefix and lowers the rest: "OfxParamTypeDouble" becomes "double".
        std::string type = p.type().substr(std::string("OfxParamType").size());
        std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::tolower(c); });
        EXPECT_EQ(head.rfind(name + "  " + type, 0), 0u) << head;
        if (p.type() == kOfxParamTypeDouble) {
            // The blank at the end makes the number stop there; without it a default of 0.5 would
            // also be found in 0.55.
            EXPECT_NE(head.find("default " + shortest(props.getDouble(kOfxParamPropDefault)) + " "), std::string::npos)
                << head;
            EXPECT_NE(head.find("range " + shortest(props.getDouble(kOfxParamPropMin)) + " to " +
                                shortest(props.getDouble(kOfxParamPropMax))),
                      std::string::npos)
                << head;
        }
        const std::vector<std::string> menu = props.has(kOfxParamPropChoiceOption)
                                                  ? props.getStrings(kOfxParamPropChoiceOption)
                                                  : std::vector<std::string>{};
        if (p.type() == kOfxParamTypeChoice) {
            const int d = props.getInt(kOfxParamPropDefault);
            // at() throws for a default outside the menu, which fails the test and does not read
            // past the list.
            EXPECT_NE(head.find("default " + std::to_string(d) + " \"" + menu.at(d) + "\""), std::string::npos) << head;
        }
        std::vector<std::string> listed;
        for (const std::string& l : block) {
            const std::size_t q = l.find('"');
            // The first menu entry stands on the line headed "menu", and later ones on deeper
            // indented lines that must contain a quote. The entry is the text from the first quote
            // to the last, so quotes inside a label survive.
            if (l.rfind("    menu   ", 0) == 0 || (l.rfind("           ", 0) == 0 && q != std::string::npos)) {
                listed.push_back(l.substr(q + 1, l.rfind('"') - q - 1));
            }
        }
        // Parameters without a menu have two empty lists here, so a menu printed for one of them
        // is also an error.
        EXPECT_EQ(listed, menu);
        EXPECT_NE(std::find(block.begin(), block.end(), "    label  \"" + props.getString(kOfxPropLabel) + "\""),
                  block.end());
    }
}

// ---- Writing -----------------------------------------------------------------

TEST_F(RenderCli, FullDiskFailsTheFrameAndKeepsTheFileThatWasThere)
{
    // A small frame already on the disk; the new one does not fit beside it.
    const char* const formats[] = {"png", "jpg", "exr", "tif", "dpx"};
    for (const char* ext : formats) runOk({"--scene-size", "64x36", "-o", file(std::string("old.") + ext)});
    const fs::path disk = root_ / "disk";
    fs::create_directories(disk);
    for (const char* ext : formats) {
        SCOPED_TRACE(ext);
        const std::string name = std::string("out.") + ext;
        // The bytes of the small frame are both the seed for the disk and the expected content
        // afterwards.
        const std::string good = slurp(file(std::string("old.") + ext));
        // Each format gets its own log folder, because the copies of the disk's files must land in
        // an empty one.
        const fs::path logs = root_ / ext;
        fs::create_directories(logs);
        // The disk has 64 KiB in all and already holds the old frame under the output's own name.
        // The new frame has a hundred times as many pixels.
        const auto r = runOnSmallDisk(disk, 64 * 1024, {{name, good}},
                                      {"--scene-size", "640x360", "-o", disk / name, "--progress", "off"}, logs);
        if (!r) GTEST_SKIP() << "no mount namespace or tmpfs here: cannot make a small disk";
        EXPECT_EQ(r->tool.status, 1) << r->tool.err;
        EXPECT_NE(r->tool.err.find("cannot write \"" + (disk / name).string() + "\": No space left on device"),
                  std::string::npos)
            << r->tool.err;
        // One file rules out a temporary file left behind, and the count by name rules out that
        // the one file is such a leftover.
        ASSERT_EQ(r->files.size(), 1u) << "the old frame, and no partial file";
        ASSERT_EQ(r->files.count(name), 1u);
        EXPECT_TRUE(r->files.at(name) == good) << "the old frame is kept as it was";
    }
}

// A disk that fills mid-sequence, over the files of an earlier run: the
// frames before the first that does not fit are in place, that one and those
// after keep the files that were there, and nothing half-written is left.
TEST_F(RenderCli, FullDiskMidSequencePutsTheFramesBeforeInPlaceAndKeepsTheRest)
{
    constexpr int kFrames = 24;
    const std::vector<std::string> frames = {"--frames", "1-" + std::to_string(kFrames), "--progress", "off"};
    runOk(cat({"--scene-size", "64x36", "-o", file("old.%04d.exr")}, frames));
    const std::vector<std::string> big = cat({"--scene-size", "192x108", "-j", "2"}, frames);
    // The same frames rendered with enough room: they give both the size of a frame and the exact
    // bytes that a frame put in place must have.
    runOk(cat({"-o", file("new.%04d.exr")}, big));
    const auto name = frameName;
    std::map<std::string, std::string> seed;
    // The old frames are added up, while for the new ones the largest counts. The room is the old
    // sum plus 33 / 2 = 16.5 times that largest frame, rounded up to whole blocks of 4096 bytes.
    std::size_t oldBytes = 0, newBytes = 0;
    for (int f = 1; f <= kFrames; ++f) {
        seed[name("out", f)] = slurp(file(name("old", f)));
        oldBytes += seed[name("out", f)].size();
        newBytes = std::max(newBytes, std::size_t(fs::file_size(file(name("new", f)))));
    }
    const fs::path disk = root_ / "disk";
    fs::create_directories(disk);
    // Room for the old frames and sixteen and a half new ones: more than the
    // frames written and waiting for their turn to be put in place can take
    // at once, however the threads run, so the first always fits; fewer than
    // the sequence needs.
    const std::size_t room = (oldBytes + newBytes * 33 / 2 + 4095) / 4096 * 4096;
    const auto r = runOnSmallDisk(disk, room, seed, cat({"-o", (disk / "out.%04d.exr").string()}, big),
                                  root_ / "logs");
    if (!r) GTEST_SKIP() << "no mount namespace or tmpfs here: cannot make a small disk";
    EXPECT_EQ(r->tool.status, 1) << r->tool.err;
    EXPECT_NE(r->tool.err.find("No space left on device"), std::string::npos) << r->tool.err;
    EXPECT_EQ(r->files.size(), std::size_t(kFrames)) << "every frame's name, and no partial file";
    int placed = 0;
    // Set at the first frame that still has its old bytes. From there on no new frame may follow,
    // so the result is one run of new frames and then one of old ones.
    bool kept = false;
    for (int f = 1; f <= kFrames; ++f) {
        SCOPED_TRACE(f);
        const auto it = r->files.find(name("out", f));
        ASSERT_NE(it, r->files.end());
        if (it->second == seed.at(it->first)) {
            kept = true;
            continue;
        }
        EXPECT_FALSE(kept) << "put in place after a frame that failed";
        // A frame that is not the old one must be the complete new one; a mixture or a cut file
        // equals neither.
        EXPECT_TRUE(it->second == slurp(file(name("new", f)))) << "not the frame a full disk gives";
        ++placed;
    }
    // Both ends are checked: at least one frame went in before the disk filled up, and at least
    // one did not.
    EXPECT_GT(placed, 0) << r->tool.err;
    EXPECT_LT(placed, kFrames);
}

// ---- Reading and where results go ---------------------------------------------

TEST_F(RenderCli, TruncatedInputsFailWithTheFileAndTheReason)
{
    const ExrSource src = makeExr(file("src.exr"), 3, OIIO::TypeDesc::FLOAT);
    struct Case {
        const char* name;
        OIIO::TypeDesc depth;
        int bits;  // 0: the depth's own
        const char* compression;
        const char* reason;
    };
    const Case cases[] = {
        {"plain.tif", OIIO::TypeDesc::UINT16, 0, "none", "Read error"},
        {"cut.jpg", OIIO::TypeDesc::UINT8, 0, "", "Premature end of JPEG file"},
        {"ten.dpx", OIIO::TypeDesc::UINT16, 10, "", "cut short"},
        {"eight.dpx", OIIO::TypeDesc::UINT8, 0, "", "cut short"},
        {"sixteen.dpx", OIIO::TypeDesc::UINT16, 0, "", "cut short"},
        {"cut.exr", OIIO::TypeDesc::HALF, 0, "none", "end of file"},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        OIIO::ImageSpec imageSpec(src.imageSpec.width, src.imageSpec.height, 3, tc.depth);
        // Ten-bit samples are handed over as 16-bit, and this attribute tells the writer to pack
        // them. With 0 the depth is left to the type.
        if (tc.bits) imageSpec.attribute("oiio:BitsPerSample", tc.bits);
        // Tests the first character, so an empty string leaves the writer's own compression.
        if (*tc.compression) imageSpec.attribute("compression", tc.compression);
        const fs::path path = file(tc.name);
        writePicture(path, imageSpec, src.px);
        // The whole file must render first. That ties the failure below to the cut and not to a
        // format that cannot be read.
        runOk(cat({"-i", path, "-o", file("whole.exr")}, kEverythingOff));
        // Keeping 6 tenths leaves the header in place, so the file opens and the error comes while
        // its pixels are read.
        fs::resize_file(path, fs::file_size(path) * 6 / 10);

        const ToolRun r = run(cat({"-i", path, "-o", file("out.exr")}, kEverythingOff));
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("cannot read \"" + path.string() + "\": "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(tc.reason), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(file("out.exr")));
    }
}

TEST_F(RenderCli, ImagesTooLargeToRenderAreRefusedBeforeTheyAreRead)
{
    // A small DPX whose header claims 100000 x 100000 pixels (120 GB as
    // float RGB): pixels per line at byte 772, lines at 776.
    OIIO::ImageSpec imageSpec(8, 8, 3, OIIO::TypeDesc::UINT16);
    imageSpec.attribute("oiio:BitsPerSample", 10);
    writePicture(file("small.dpx"), imageSpec, std::vector<float>(8 * 8 * 3, 0.5f));
    std::string dpx = slurp(file("small.dpx"));
    ASSERT_EQ(dpx.compare(0, 4, "XPDS"), 0) << "little-endian DPX";
    // Writes 100000, hexadecimal 186A0, lowest byte first: A0 86 01 00. The check above made sure
    // that the file has this byte order.
    for (int field : {772, 776})
        for (int i = 0; i < 4; ++i) dpx[field + i] = static_cast<char>((100000u >> (8 * i)) & 0xff);
    writeBytes(file("claims.dpx"), dpx);
    const ExrSource exr = makeExr(file("in.exr"), 3, OIIO::TypeDesc::FLOAT);  // 48 x 32

    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::vector<std::string> message;
    };
    // The 48 x 32 image has 1536 pixels. A limit of 1535 refuses it here, and the run after the
    // loop shows that 1536 lets it through. In Mpx it rounds to 0.0, as the message says.
    const Case cases[] = {
        {"a header claiming more than memory holds",
         {"-i", file("claims.dpx"), "-o", file("out.exr")},
         1,
         {"claims.dpx", "100000x100000 pixels (10000.0 Mpx)", "--max-pixels"}},
        {"an image above --max-pixels",
         {"-i", exr.path, "-o", file("out.exr"), "--max-pixels", "1535"},
         1,
         {"48x32 pixels", "0.0 Mpx"}},
        {"a sequence's first frame above it",
         {"-i", file("in.%d.exr"), "--frames", "7", "-o", file("out.%d.exr"), "--max-pixels", "100"},
         1,
         {"in.7.exr", "48x32 pixels"}},
        {"not a count", {"-i", exr.path, "-o", file("out.exr"), "--max-pixels", "lots"}, 2, {"--max-pixels", "lots"}},
    };
    // Gives the sequence row its frame 7; the pattern "%d" adds no zeros, so the name is in.7.exr.
    fs::copy_file(exr.path, file("in.7.exr"));
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        const ToolRun r = run(tc.args);
        EXPECT_EQ(r.status, tc.status) << r.err;
        for (const std::string& m : tc.message) EXPECT_NE(r.err.find(m), std::string::npos) << m << "\n" << r.err;
        EXPECT_FALSE(fs::exists(file("out.exr")));
    }
    runOk(cat({"-i", exr.path, "-o", file("out.exr"), "--max-pixels", "1536"}, kEverythingOff));
}

TEST_F(RenderCli, OutputThatIsAnInputIsRefusedWhateverItsPath)
{
    makeExr(file("in.exr"), 3, OIIO::TypeDesc::FLOAT);
    makeExr(file("seq.0001.exr"), 3, OIIO::TypeDesc::FLOAT);
    // The target of a symbolic link is read from the link's own folder, so the bare name points to
    // the in.exr beside it.
    fs::create_symlink("in.exr", file("link.exr"));
    fs::create_hard_link(file("in.exr"), file("hard.exr"));
    // Kept to show that the refusal comes before anything is written to the input.
    const std::string original = slurp(file("in.exr"));
    struct Case {
        const char* name;
        std::string input, output;
    };
    // Comparing path strings would catch just the first case. The others reach the same file by a
    // detour, a symbolic link, a second directory entry, or two spellings of a frame pattern.
    const Case cases[] = {
        {"the same path", file("in.exr"), file("in.exr")},
        {"another spelling", file("in.exr"), (dir() / ".." / "work" / "in.exr").string()},
        {"a link to it", file("in.exr"), file("link.exr")},
        {"a hard link", file("in.exr"), file("hard.exr")},
        {"a frame of the sequence", file("seq.%04d.exr"), file("seq.####.exr")},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        const ToolRun r = run(cat({"-i", tc.input, "-o", tc.output, "--frames", "1"}, kEverythingOff));
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find("is the input"), std::string::npos) << r.err;
        EXPECT_TRUE(slurp(file("in.exr")) == original);
    }
}

TEST_F(RenderCli, OutputThroughALinkReplacesTheFileItPointsTo)
{
    fs::create_directories(file("takes"));
    makeExr(file("takes/target.exr"), 3, OIIO::TypeDesc::FLOAT);
    fs::create_symlink("takes/target.exr", file("link.exr"));
    runOk({"--scene-size", "64x36", "-o", file("link.exr")});
    // Finishing a file by renaming it onto the link would replace the link itself. The link must
    // remain, and its target must hold the new picture, 64 pixels wide where the old one had 48.
    EXPECT_TRUE(fs::is_symlink(file("link.exr")));
    EXPECT_EQ(readPicture(file("takes/target.exr")).imageSpec.width, 64);
    // No temporary file may be left beside the link; "takes" is listed as a folder.
    EXPECT_EQ(filesLeft(), (std::vector<std::string>{"link.exr", "takes"}));
}

TEST_F(RenderCli, LongestLegalNameIsWritten)
{
    // 251 letters and the 4 of ".exr" make 255. A temporary name that simply adds to this one
    // would be too long for the file system.
    const std::string name = std::string(251, 'a') + ".exr";  // 255 bytes, the usual limit
    runOk({"--scene-size", "64x36", "-o", file(name)});
    EXPECT_EQ(filesLeft(), std::vector<std::string>{name});
}

TEST_F(RenderCli, PartialFilesOfKilledRunsAreRemovedAndThoseOfLiveOnesKept)
{
    // Large frames take longer to write, which gives the loop below a fair chance to catch a
    // temporary file.
    Subprocess killed({"--scene-size", "1920x1080", "-o", file("seq.%04d.exr"), "--frames", "1-400", "--set",
                       "negStock=Off", "--progress", "off"},
                      root_ / "logs");
    auto partial = [&] {
        for (const std::string& name : filesLeft())
            if (name.find(".partial-") != std::string::npos) return name;
        return std::string();
    };
    // Stopped while a frame is written, then killed.
    std::string stale;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (stale.empty() && std::chrono::steady_clock::now() < deadline) {
        if (partial().empty()) continue;
        int st = 0;
        // A frame may be finished between seeing its temporary file and stopping the program. The
        // signal is only a request, so waitpid with WUNTRACED waits until the process has really
        // stopped; then the folder is read again, and if the file is gone the program goes on.
        kill(killed.pid(), SIGSTOP);
        waitpid(killed.pid(), &st, WUNTRACED);
        stale = partial();
        if (stale.empty()) kill(killed.pid(), SIGCONT);
    }
    // SIGKILL also ends a stopped process and cannot be caught, so the program has no chance to
    // clean up after itself.
    kill(killed.pid(), SIGKILL);
    // Until it is waited for, a dead process keeps its entry in the process table and its number
    // looks alive.
    killed.wait();
    ASSERT_FALSE(stale.empty()) << "no partial file was seen";

    // ".NAME.partial-TAG-PID-N": the same name owned by this live process,
    // and by a process of another machine.
    const std::size_t tag = stale.rfind(".partial-") + 9, pid = stale.find('-', tag) + 1, n = stale.find('-', pid);
    // `tag`, `pid` and `n` mark where the parts start: in ".partial-ab-123-0" they point at "ab",
    // "123" and "-0". Putting this test's own number in the middle makes a file whose owner is
    // certainly running.
    const std::string live = stale.substr(0, pid) + std::to_string(::getpid()) + stale.substr(n);
    std::string foreign = stale;
    // Changes one character of the tag to something it was not, so the name has another tag but
    // the same dead process number.
    foreign[tag] = foreign[tag] == '0' ? '1' : '0';
    for (const std::string& keep : {live, foreign}) writeBytes(file(keep), "in flight");

    runOk({"--scene-size", "64x36", "-o", file("seq.%04d.exr"), "--frames", "1"});
    // The three names differ in tag or process number alone, so the run must tell them apart by
    // these: just the one with this machine's tag and a dead process may go.
    EXPECT_FALSE(fs::exists(file(stale)));
    EXPECT_TRUE(fs::exists(file(live)));
    EXPECT_TRUE(fs::exists(file(foreign)));
}

// ---- Errors -----------------------------------------------------------------

TEST_F(RenderCli, ErrorsExplainThemselvesFailAndLeaveNoOutput)
{
    std::ofstream(file("garbage.exr")) << "this is not an image\n";
    std::ofstream(file("wide.ppm")) << "P6\n180000000 1\n255\n";  // a header alone: the layout fails first
    makeExr(file("seq.0001.exr"), 3, OIIO::TypeDesc::FLOAT);
    makeExr(file("seq.0003.exr"), 3, OIIO::TypeDesc::FLOAT);
    const std::string out = file("out.exr");
    const std::vector<std::string> scene = {"--scene-size", "64x36"};

    struct Case {
        const char* name;
        std::vector<std::string> args;
        // In this table 2 goes with arguments that are refused as given, and 1 with a file, folder
        // or device that fails when it is used.
        int status;
        std::vector<std::string> message;  // each must appear
        std::vector<std::string> absent;   // files that must not exist
    };
    // All rows share one folder and the files made above, so a row that wrote out.exr by mistake
    // would also fail the rows after it. The row with a missing frame 2 checks that frames 2 and 3
    // are absent and leaves open whether frame 1 was written.
    const Case cases[] = {
        {"missing input", {"-i", file("nope.exr"), "-o", out}, 1, {"nope.exr", "no such file"}, {"out.exr"}},
        {"unreadable input", {"-i", file("garbage.exr"), "-o", out}, 1, {"cannot read", "garbage.exr"}, {"out.exr"}},
        {"rows wider than an image row may hold",
         {"-i", file("wide.ppm"), "-o", out},
         1,
         {"180000000 pixels wide", "too wide"},
         {"out.exr"}},
        {"unknown parameter",
         cat(scene, {"--set", "grainIntensty=0.5", "-o", out}),
         2,
         {"unknown parameter \"grainIntensty\"", "grainIntensity", "negStock"},
         {"out.exr"}},
        {"unknown menu label",
         cat(scene, {"--set", "negStock=Portra 401", "-o", out}),
         2,
         {"negStock", "\"Portra 401\"", "10 \"Portra 400\"", "16 \"Off\""},
         {"out.exr"}},
        {"menu index past the end",
         cat(scene, {"--set", "colorProcess=16", "-o", out}),
         2,
         {"15 \"Off\""},
         {"out.exr"}},
        {"value out of range",
         cat(scene, {"--set", "grainIntensity=1.5", "-o", out}),
         2,
         {"grainIntensity", "1.5", "0 to 1"},
         {"out.exr"}},
        {"not a number", cat(scene, {"--set", "bloom=lots", "-o", out}), 2, {"bloom", "not a number"}, {"out.exr"}},
        {"bad frame pattern",
         cat(scene, {"-o", file("out.%04x.exr")}),
         2,
         {"bad frame pattern", "out.%04x.exr"},
         {"out.%04x.exr"}},
        {"two frame numbers",
         cat(scene, {"-o", file("a.%04d.##.exr"), "--frames", "1-2"}),
         2,
         {"bad frame pattern", "more than one frame number"},
         {"a.0001.01.exr"}},
        {"bad frame range", cat(scene, {"-o", file("f.%d.exr"), "--frames", "5-2"}), 2, {"\"5-2\""}, {"f.5.exr"}},
        {"several frames into one file",
         cat(scene, {"-o", out, "--frames", "1-3"}),
         2,
         {"no frame number"},
         {"out.exr"}},
        {"depth the format cannot store", cat(scene, {"--depth", "8", "-o", out}), 2, {"half, float"}, {"out.exr"}},
        {"unknown output format", cat(scene, {"-o", file("out.xyz")}), 2, {"out.xyz"}, {"out.xyz"}},
        {"missing output folder", cat(scene, {"-o", file("no/such/dir/out.exr")}), 1, {"cannot write"}, {"no"}},
        {"missing sequence frame",
         {"-i", file("seq.%04d.exr"), "-o", file("o.%04d.exr"), "--frames", "1-3"},
         1,
         {"seq.0002.exr"},
         {"o.0002.exr", "o.0003.exr"}},
        {"unknown option", {"--grain", "0.5"}, 2, {"unknown option \"--grain\""}, {}},
        {"unknown GPU device", cat(scene, {"--gpu", "no such device", "-o", out}), 1, {"--gpu", "OpenCL"}, {"out.exr"}},
        {"resuming a contact sheet",
         cat(scene, {"--contact-sheet", "looks", "--skip-existing", "-o", out}),
         2,
         {"--skip-existing"},
         {"out.exr"}},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        const ToolRun r = run(tc.args);
        EXPECT_EQ(r.status, tc.status) << r.err;
        // Each piece is looked for by itself, so the order and the words between them are free to
        // change.
        for (const std::string& m : tc.message) EXPECT_NE(r.err.find(m), std::string::npos) << m << "\n" << r.err;
        for (const std::string& f : tc.absent) EXPECT_FALSE(fs::exists(file(f))) << f;
        // The whole folder is checked after each row, since a temporary file can be left under a
        // name the row does not list.
        for (const std::string& f : filesLeft()) EXPECT_EQ(f.find("partial"), std::string::npos) << f;
    }
}

}  // namespace
