// The bundle's entry points and action dispatch, driven through the real
// module: the plug-in record, the action table with its statuses, load
// failures, purge and the push-button reaction.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "effect_fixture.h"
#include "host/bundle.h"
#include "plugin/build_config.h"

namespace {

using halvorn_test::bundlePath;
using halvorn_test::EffectTest;

int threadCount()
{
    int n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

TEST(PluginRecord, OneImageEffectPluginVersion71)
{
    ofxhost::Bundle bundle(bundlePath());
    EXPECT_EQ(bundle.pluginCount(), 1);
    EXPECT_EQ(bundle.plugin(1), nullptr);
    EXPECT_EQ(bundle.plugin(-1), nullptr);
    const OfxPlugin* p = bundle.plugin(0);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->pluginApi, "OfxImageEffectPluginAPI");
    EXPECT_EQ(p->apiVersion, 1);
    EXPECT_STREQ(p->pluginIdentifier, HALVORN_PLUGIN_ID);
    EXPECT_EQ(p->pluginVersionMajor, 7u);
    EXPECT_EQ(p->pluginVersionMinor, 1u);
    EXPECT_NE(p->setHost, nullptr);
    EXPECT_NE(p->mainEntry, nullptr);
}

TEST(PluginLoad, WithoutHostPointerFails)
{
    ofxhost::Host host;
    auto plugin = host.loadPlugin(bundlePath());
    plugin.setHost(nullptr);
    EXPECT_EQ(plugin.load(), kOfxStatErrMissingHostFeature);
}

TEST(PluginLoad, EachMissingSuiteFailsTheLoad)
{
    for (const char* suite : {"OfxImageEffectSuite", "OfxPropertySuite", "OfxParameterSuite"}) {
        SCOPED_TRACE(suite);
        ofxhost::Host host;
        host.omitSuite(suite);
        auto plugin = host.loadPlugin(bundlePath());
        EXPECT_EQ(plugin.load(), kOfxStatErrMissingHostFeature);
        host.restoreSuite(suite);
        EXPECT_EQ(plugin.load(), kOfxStatOK);
    }
}

// Null handles and arguments everywhere: every action answers its status
// and nothing crashes.
TEST_F(EffectTest, ActionTableWithNullHandles)
{
    struct Row {
        const char* action;
        OfxStatus status;
    };
    const Row rows[] = {
        {"OfxActionLoad", kOfxStatOK},
        {"OfxActionPurgeCaches", kOfxStatOK},
        {"OfxActionBeginInstanceChanged", kOfxStatOK},
        {"OfxActionInstanceChanged", kOfxStatOK},
        {"OfxActionEndInstanceChanged", kOfxStatOK},
        {"OfxActionBeginInstanceEdit", kOfxStatOK},
        {"OfxActionEndInstanceEdit", kOfxStatOK},
        {"OfxActionDescribe", kOfxStatOK},
        {"OfxImageEffectActionDescribeInContext", kOfxStatOK},
        {"OfxImageEffectActionGetClipPreferences", kOfxStatErrBadHandle},
        {"OfxActionCreateInstance", kOfxStatOK},
        {"OfxActionDestroyInstance", kOfxStatOK},
        {"OfxImageEffectActionIsIdentity", kOfxStatErrBadHandle},
        {"OfxImageEffectActionRender", kOfxStatErrBadHandle},
        {"", kOfxStatReplyDefault},
        {"OfxImageEffectActionGetRegionOfDefinition", kOfxStatReplyDefault},
        {"OfxActionLoadX", kOfxStatReplyDefault},
        {"ofxactionload", kOfxStatReplyDefault},
        {"OfxActionUnload", kOfxStatOK},
    };
    for (const Row& row : rows) EXPECT_EQ(plugin->action(row.action, nullptr, nullptr, nullptr), row.status) << row.action;
    EXPECT_EQ(plugin->action(nullptr, nullptr, nullptr, nullptr), kOfxStatErrBadHandle);
}

TEST_F(EffectTest, PurgeCachesIsHarmlessAnyTime)
{
    EXPECT_EQ(inst().purgeCaches(), kOfxStatOK);
    EXPECT_EQ(inst().purgeCaches(), kOfxStatOK);
}

// The push button starts the desktop's URL opener with the donation page as
// its only argument, without a shell. A stand-in opener on PATH records its
// arguments.
class SupportButtonTest : public EffectTest {
protected:
    void SetUp() override
    {
        EffectTest::SetUp();
        dir_ = std::filesystem::temp_directory_path() / ("halvorn-opener-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        record_ = dir_ / "args.txt";
        const auto opener = dir_ / "xdg-open";
        std::ofstream(opener) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" << record_.string()
                              << ".tmp\"\nmv \"" << record_.string() << ".tmp\" \"" << record_.string() << "\"\n";
        std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
        const char* path = ::getenv("PATH");
        ::setenv("PATH", (dir_.string() + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
    }
    void TearDown() override
    {
        EffectTest::TearDown();
        std::filesystem::remove_all(dir_);
    }
    std::string waitForRecord()
    {
        for (int i = 0; i < 200 && !std::filesystem::exists(record_); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        std::ifstream in(record_);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::filesystem::path dir_, record_;
};

TEST_F(SupportButtonTest, OpensTheDonationPage)
{
    EXPECT_EQ(inst().instanceChanged("support_paypal"), kOfxStatOK);
    EXPECT_EQ(waitForRecord(), std::string(HALVORN_DONATION_URL) + "\n");
}

TEST_F(SupportButtonTest, OtherParametersAndMissingNamesDoNothing)
{
    EXPECT_EQ(inst().instanceChanged("grainIntensity"), kOfxStatOK);
    ofxhost::InstanceChangedArgs noName;
    noName.editInArgs = [](ofxhost::PropertySet& in) { in.erase(kOfxPropName); };
    EXPECT_EQ(inst().instanceChanged("support_paypal", noName), kOfxStatOK);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(std::filesystem::exists(record_));
}

// An opener that stays (as some do until the browser exits) outlives the
// bundle: the host unloads and unmaps the module while it runs. Nothing of
// the plug-in may wait for it then, and no zombie may be left behind.
class LingeringOpenerTest : public SupportButtonTest {
protected:
    void SetUp() override
    {
        SupportButtonTest::SetUp();
        const std::string pid = pidFile().string();
        std::ofstream(dir_ / "xdg-open") << "#!/bin/sh\necho $$ > \"" << pid << ".tmp\"\nmv \"" << pid << ".tmp\" \""
                                         << pid << "\"\nsleep 1\n";
    }
    std::filesystem::path pidFile() const { return dir_ / "opener.pid"; }
};

bool moduleMapped()
{
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find("Halvorn.ofx") != std::string::npos) return true;
    return false;
}

// The opener's parent, or 0 once it has been reaped.
pid_t parentOf(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    char state = 0;
    int parent = 0;
    std::istringstream(text.substr(close + 1)) >> state >> parent;
    return state == 'Z' && parent != ::getpid() ? 0 : parent;
}

TEST_F(LingeringOpenerTest, UnloadingWhileTheOpenerRunsLeavesNoThreadAndNoZombie)
{
    const int threadsBefore = threadCount();
    ASSERT_EQ(inst().instanceChanged("support_paypal"), kOfxStatOK);
    for (int i = 0; i < 200 && !std::filesystem::exists(pidFile()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    pid_t opener = 0;
    std::ifstream(pidFile()) >> opener;
    ASSERT_GT(opener, 0) << "the opener did not start";

    instance.reset();
    ASSERT_EQ(plugin->unload(), kOfxStatOK);
    plugin.reset();
    // Thread-local state left by an earlier test in the same process pins the
    // module; ctest runs each test in a fresh process.
    if (moduleMapped()) GTEST_SKIP() << "the bundle stays mapped in this process, so unmapping cannot be shown";
    EXPECT_EQ(threadCount(), threadsBefore) << "a thread of the plug-in outlived the unload";

    EXPECT_NE(parentOf(opener), ::getpid()) << "the host is left to reap the opener";
    for (int i = 0; i < 300 && parentOf(opener) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(parentOf(opener), 0) << "the opener did not finish";
    // Room for anything still waiting on the opener to return into the
    // unmapped module and crash the process.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    int status = 0;
    EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1) << "a child of the host is left as a zombie";
    EXPECT_EQ(errno, ECHILD);
}

}  // namespace

namespace {

// No exception reaches the host: an allocation failure answers 8, anything
// else 1, and the images of a render are released on the way out. The host
// here throws from inside a suite call, as a host written in C++ might.
TEST_F(EffectTest, ExceptionsBecomeStatusesAndReleaseImages)
{
    using ofxhost::FailThrow;
    ofxhost::Image src(halvorn_test::floatLayout({0, 0, 8, 8})), dst(halvorn_test::floatLayout({0, 0, 8, 8}));
    const auto args = attachFrame(src, dst, 1.0);
    struct Row {
        const char* function;
        int after;
        FailThrow raise;
        OfxStatus status;
    };
    const Row rows[] = {
        {"paramGetValueAtTime", 0, FailThrow::BadAlloc, kOfxStatErrMemory},
        {"paramGetValueAtTime", 0, FailThrow::RuntimeError, kOfxStatFailed},
        {"clipGetImage", 1, FailThrow::RuntimeError, kOfxStatFailed},  // after the source was fetched
        {"propGetString", 2, FailThrow::BadAlloc, kOfxStatErrMemory},  // while reading the image layout
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.function);
        host.clearFailures();
        host.failFunction(row.function, {.after = row.after, .raise = row.raise});
        EXPECT_EQ(inst().render(args), row.status);
        EXPECT_EQ(host.liveImages(), 0u);
    }
    host.clearFailures();
    EXPECT_EQ(inst().render(args), kOfxStatOK);

    host.failFunction("propSetString", {.raise = FailThrow::BadAlloc});
    EXPECT_EQ(plugin->describe(), kOfxStatErrMemory);
    host.failFunction("propSetString", {.raise = FailThrow::RuntimeError});
    EXPECT_EQ(plugin->describe(), kOfxStatFailed);
    host.clearFailures();
    host.failFunction("propGetInt", {.raise = FailThrow::RuntimeError});
    EXPECT_EQ(inst().clipPreferences().status, kOfxStatOK);  // reads no int
    host.clearFailures();
    host.failFunction("propSetInt", {.raise = FailThrow::BadAlloc});
    EXPECT_EQ(inst().clipPreferences().status, kOfxStatErrMemory);
}

}  // namespace

namespace {


// Nothing starts at load or describe: the worker pool is created by the
// first CPU frame, so a host that scans and unloads the bundle never pays
// for it.
TEST(PluginLifecycle, ScanningTheBundleStartsNoThreads)
{
    const int before = threadCount();
    ofxhost::Host host;
    auto plugin = host.loadPlugin(bundlePath());
    ASSERT_EQ(plugin.load(), kOfxStatOK);
    ASSERT_EQ(plugin.describe(), kOfxStatOK);
    ASSERT_EQ(plugin.describeInContext(kOfxImageEffectContextFilter), kOfxStatOK);
    EXPECT_EQ(threadCount(), before);
    EXPECT_EQ(plugin.unload(), kOfxStatOK);
    EXPECT_EQ(threadCount(), before);
}

// Unload stops the pool for good; a host that loads the bundle again in the
// same process still renders, serially, with the same pixels.
TEST(PluginLifecycle, RendersAgainAfterUnloadAndReload)
{
    ofxhost::Host host;
    auto plugin = host.loadPlugin(bundlePath());
    const OfxRectI frame{0, 0, 32, 20};
    ofxhost::Image src(halvorn_test::floatLayout(frame)), first(halvorn_test::floatLayout(frame)),
        second(halvorn_test::floatLayout(frame));
    src.fill(halvorn_test::testPixel);
    const auto renderInto = [&](ofxhost::Image& dst) {
        EXPECT_EQ(plugin.load(), kOfxStatOK);
        EXPECT_EQ(plugin.describe(), kOfxStatOK);
        EXPECT_EQ(plugin.describeInContext(kOfxImageEffectContextFilter), kOfxStatOK);
        auto inst = plugin.createInstance(kOfxImageEffectContextFilter);
        inst.attach("Source", src);
        inst.attach("Output", dst);
        EXPECT_EQ(inst.render({.time = 2, .window = frame}), kOfxStatOK);
        inst.destroy();
        EXPECT_EQ(plugin.unload(), kOfxStatOK);
    };
    renderInto(first);
    const int afterUnload = threadCount();
    renderInto(second);
    EXPECT_LE(threadCount(), afterUnload);
    EXPECT_TRUE(ofxhost::samePixels(first, second, frame));
}

}  // namespace
