// The GPU-road tests run where there is an OpenCL device; without one the
// whole binary says so and exits with kSkipped, which CTest reports as
// skipped. A bundle that does not declare its OpenCL road on such a machine
// fails: every build carries the kernels.
#include "tests/gpu/gpu_session.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace halvorn_gpu_test {

StderrCapture::StderrCapture()
{
    char name[] = "/tmp/halvorn_gpu_stderr_XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0) throw std::runtime_error("cannot make a file for standard error");
    path_ = name;
    std::fflush(stderr);
    saved_ = ::dup(2);
    ::dup2(fd, 2);
    ::close(fd);
}

StderrCapture::~StderrCapture()
{
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    ::unlink(path_.c_str());
}

std::string StderrCapture::text() const
{
    std::fflush(stderr);
    std::ifstream in(path_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace halvorn_gpu_test

namespace {

constexpr int kSkipped = 77;

// The checks of the tests themselves that need no device still run.
int skip(const char* why)
{
    std::printf("skipped: %s\n", why);
    GTEST_FLAG_SET(filter, "AgreementTableRows.*");
    const int status = RUN_ALL_TESTS();
    return status != 0 ? status : kSkipped;
}

bool bundleDeclaresOpenCL()
{
    ofxhost::Host host;
    ofxhost::Plugin plugin = host.loadPlugin(halvorn_gpu_test::bundlePath(), 0);
    if (plugin.load() != kOfxStatOK || plugin.describe() != kOfxStatOK) return false;
    const ofxhost::PropertySet& props = plugin.descriptor().properties();
    const bool declared = props.type(kOfxImageEffectPropOpenCLRenderSupported) == ofxhost::PropType::String &&
                          props.getString(kOfxImageEffectPropOpenCLRenderSupported) == "true";
    plugin.unload();
    return declared;
}

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (ofxhost::OpenCLDevice::devices().empty())
        return skip("no OpenCL device on this machine (scripts/setup-debian.sh installs PoCL)");
    if (!bundleDeclaresOpenCL()) {
        std::puts("FAILED: the bundle does not declare \"" kOfxImageEffectPropOpenCLRenderSupported
                  "\" = \"true\" on a machine with an OpenCL device");
        return 1;
    }
    std::printf("OpenCL device: %s (%s)\n", halvorn_gpu_test::device().info().name.c_str(),
                halvorn_gpu_test::device().info().platform.c_str());
    return RUN_ALL_TESTS();
}
