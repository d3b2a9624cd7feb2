#include "plugin/url_opener.h"

#include <spawn.h>
#include <sys/wait.h>

#include <thread>

extern char** environ;

namespace sorvel {
namespace {

#if defined(__APPLE__)
constexpr const char* kOpener = "/usr/bin/open";
#else
constexpr const char* kOpener = "xdg-open";
#endif

}  // namespace

void openUrl(const std::string& url)
{
    std::string arg = url;
    char* const argv[] = {const_cast<char*>(kOpener), arg.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, kOpener, nullptr, nullptr, argv, environ) != 0) return;
    // Some openers stay until the browser exits; reap on a side thread so the
    // host's UI thread never waits and no zombie is left behind.
    std::thread([pid] {
        int status = 0;
        waitpid(pid, &status, 0);
    }).detach();
}

}  // namespace sorvel
