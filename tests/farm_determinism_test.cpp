// Frames of one sequence are rendered on machines with different CPUs. Every
// build the bundle runs as must give the same bits for every frame: the
// clones this CPU picks at load, each vector clone pinned, and the scalar
// reference built without vectorisation; under this CPU's C library and
// under the versions of exp, log, pow, sin and cos it runs on a CPU without
// AVX2 and FMA. A clone this CPU cannot run is skipped. The values frames
// are built from once (weave motion, flicker gains, blur kernels, the
// analytic look tables) must keep every bit under both C libraries too,
// where a float's rounding could hide a difference in the pixels.
#include <gtest/gtest.h>

#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "farm_frames.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using halvorn_test::FarmFrame;
using halvorn_test::kFarmFrames;

struct Build {
    const char* name;
    const char* cpu;    // what __builtin_cpu_supports must report, or null
    bool baselineLibm;  // the C library as on a CPU without AVX2 and FMA
};

void PrintTo(const Build& build, std::ostream* os)
{
    *os << build.name << (build.baselineLibm ? " with the baseline C library" : "");
}

const Build kBuilds[] = {
    {"dispatch", nullptr, false},   {"x86-64-v4", "x86-64-v4", false}, {"x86-64-v3", "x86-64-v3", false},
    {"default", nullptr, false},    {"dispatch", nullptr, true},       {"default", nullptr, true},
};

// The C library picks its maths functions by CPU feature when a process
// starts; these settings make it pick those of an older CPU.
constexpr const char* kBaselineLibm = "GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX512F,-AVX2,-FMA";

bool cpuSupports(const char* level)
{
    if (std::strcmp(level, "x86-64-v4") == 0) return __builtin_cpu_supports("x86-64-v4");
    if (std::strcmp(level, "x86-64-v3") == 0) return __builtin_cpu_supports("x86-64-v3");
    return false;
}

fs::path bundleOf(const std::string& build)
{
    if (build == "dispatch") return HALVORN_BUNDLE_BINARY;
    return fs::path(HALVORN_PINNED_DIR) / build / "Halvorn.ofx";
}

// A curved 9-point table, so both domains change every pixel.
std::string curvedCube()
{
    std::string text = "LUT_3D_SIZE 9\n";
    for (int b = 0; b < 9; ++b)
        for (int g = 0; g < 9; ++g)
            for (int r = 0; r < 9; ++r) {
                const double R = r / 8.0, G = g / 8.0, B = b / 8.0;
                text += std::to_string(R * R + 0.1 * B) + " " + std::to_string(std::sqrt(G) - 0.05 * R) + " " +
                        std::to_string(1.0 - B * G) + "\n";
            }
    return text;
}

// Runs a helper program with its arguments, under this CPU's C library or
// the baseline one; its exit status.
int runHelper(std::vector<std::string> args, bool baselineLibm)
{
    std::vector<char*> env;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "GLIBC_TUNABLES=", 15) != 0) env.push_back(*e);
    if (baselineLibm) env.push_back(const_cast<char*>(kBaselineLibm));
    env.push_back(nullptr);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string& program = args.front();
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), env.data()) != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs farm_frames for one build into dir; its exit status.
int renderFrames(const fs::path& bundle, const fs::path& lut, const fs::path& dir, bool baselineLibm)
{
    fs::create_directories(dir);
    return runHelper({HALVORN_FARM_FRAMES, bundle.string(), lut.string(), dir.string()}, baselineLibm);
}

std::string readBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class FarmDeterminism : public ::testing::TestWithParam<Build> {
protected:
    // The scalar reference, rendered once per process.
    static void SetUpTestSuite()
    {
        std::string tmpl = (fs::temp_directory_path() / "halvorn-farm-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        std::ofstream(dir_ / "curved.cube") << curvedCube();
        referenceStatus_ = renderFrames(bundleOf("scalar"), dir_ / "curved.cube", dir_ / "reference", false);
    }
    static void TearDownTestSuite() { fs::remove_all(dir_); }

    static inline fs::path dir_;
    static inline int referenceStatus_ = -1;
};

TEST_P(FarmDeterminism, EveryFrameHasTheBitsOfTheScalarReference)
{
    const Build& build = GetParam();
    if (build.cpu != nullptr && !cpuSupports(build.cpu)) GTEST_SKIP() << "this CPU cannot run " << build.cpu;
    ASSERT_EQ(referenceStatus_, 0) << "the scalar reference did not render";
    const fs::path out = dir_ / (std::string(build.name) + (build.baselineLibm ? "-baseline-libm" : ""));
    ASSERT_EQ(renderFrames(bundleOf(build.name), dir_ / "curved.cube", out, build.baselineLibm), 0);

    for (const FarmFrame& f : kFarmFrames) {
        SCOPED_TRACE(f.name);
        const std::string want = readBytes(dir_ / "reference" / (std::string(f.name) + ".raw"));
        const std::string got = readBytes(out / (std::string(f.name) + ".raw"));
        ASSERT_FALSE(want.empty());
        ASSERT_EQ(got.size(), want.size());
        const auto [a, b] = std::mismatch(want.begin(), want.end(), got.begin());
        if (a != want.end()) {
            const auto offset = std::size_t(a - want.begin());
            const std::size_t rowBytes = want.size() / std::size_t(halvorn_test::kFarmFrameBounds.y2);
            ADD_FAILURE() << "first difference at byte " << offset << ": row " << offset / rowBytes << ", byte "
                          << offset % rowBytes << " of the row";
        }
    }
}

std::string buildName(const ::testing::TestParamInfo<Build>& info)
{
    std::string name = std::string(info.param.name) + (info.param.baselineLibm ? "_baseline_libm" : "");
    for (char& c : name)
        if (c == '-') c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Builds, FarmDeterminism, ::testing::ValuesIn(kBuilds), buildName);

TEST(FarmMaths, PerFrameAndPerTableValuesKeepTheirBitsUnderEitherCLibrary)
{
    std::string tmpl = (fs::temp_directory_path() / "halvorn-farm-maths-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    const fs::path dir = tmpl;
    fs::create_directories(dir / "cpu");
    fs::create_directories(dir / "baseline");
    ASSERT_EQ(runHelper({HALVORN_FARM_MATHS, (dir / "cpu").string()}, false), 0);
    ASSERT_EQ(runHelper({HALVORN_FARM_MATHS, (dir / "baseline").string()}, true), 0);
    const std::string want = readBytes(dir / "cpu" / "portable.raw");
    const std::string got = readBytes(dir / "baseline" / "portable.raw");
    const bool libmDiffers = readBytes(dir / "cpu" / "libm.raw") != readBytes(dir / "baseline" / "libm.raw");
    fs::remove_all(dir);
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(got.size(), want.size());
    const auto [a, b] = std::mismatch(want.begin(), want.end(), got.begin(), got.end());
    EXPECT_TRUE(a == want.end()) << "first difference at byte " << (a - want.begin());
    // Otherwise the two settings ran the same C library and showed nothing.
    if (!libmDiffers) GTEST_SKIP() << "the C library runs the same sines with both settings on this CPU";
}

}  // namespace
