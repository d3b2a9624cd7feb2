#include "plugin/url_opener.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

extern char** environ;

namespace sorvel {
namespace {

#if defined(__APPLE__)
constexpr const char* kOpener = "/usr/bin/open";
#else
constexpr const char* kOpener = "xdg-open";
#endif

// Starts the opener ($0, found on PATH) with the URL ($1) in the background
// and exits at once. The script is fixed text: the URL only ever reaches the
// opener as its argument.
constexpr const char* kDetach = "\"$0\" \"$@\" &";

}  // namespace

void openUrl(const std::string& url)
{
    std::string arg = url;
    char* const argv[] = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"), const_cast<char*>(kDetach),
                          const_cast<char*>(kOpener), arg.data(), nullptr};
    // Some openers stay until the browser exits. The shell that starts the
    // opener exits at once and is reaped here; the orphaned opener is adopted
    // and reaped by the system. No thread of ours waits for it, so none is
    // left running in the plug-in's code when the host unloads the bundle,
    // and no zombie stays behind.
    pid_t pid = 0;
    if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environ) != 0) return;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace sorvel
