/*
 * Counts finished items and reports them on standard error, as a bar redrawn in place or as one
 * line per item. The constructor settles which, itemDone then counts under the mutex from any
 * thread, and finish prints the totals, whether called directly or by the destructor.
 */
#include "tools/halvorn_render/progress.h"

#include <unistd.h>

#include <cstdio>

namespace halvorn_render {

namespace {

constexpr int kBarWidth = 30;
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

// Rounds to the nearest second before splitting, so 59.6 gives "1:00" and 3725 gives "1:02:05".
std::string clockText(double seconds)
{
    const long s = static_cast<long>(seconds + 0.5);
    char buf[32];
    if (s >= 3600)
        std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
    return buf;
}

}  // namespace

Progress::Progress(int total, std::string unit, ProgressMode mode)
    : total_(total), unit_(std::move(unit)), start_(Clock::now())
{
    const bool terminal = ::isatty(STDERR_FILENO) != 0;
    bar_ = mode == ProgressMode::Bar || (mode == ProgressMode::Auto && terminal);
    quiet_ = mode == ProgressMode::Off;
}

std::string Progress::units(int count) const
{
    return count == 1 ? unit_ : unit_ + "s";
}

Progress::~Progress()
{
    finish();
}

void Progress::itemDone(const std::string& what)
{
    std::lock_guard lock(mu_);
    ++done_;
    if (quiet_) return;
    const double elapsed = std::chrono::duration<double>(Clock::now() - start_).count();
    const double rate = elapsed > 0 ? done_ / elapsed : 0.0;
    if (bar_) {
        // The last item is drawn even within the redraw interval, so the bar ends full and not at
        // the state of an earlier item.
        if (done_ == total_ || Clock::now() - lastDraw_ >= kRedrawInterval) drawBar(what);
        return;
    }
    std::fprintf(stderr, "%d/%d %s  %.2f/s  %s\n", done_, total_, units(total_).c_str(), rate, what.c_str());
}

// Runs with mu_ already held by itemDone, so it must not lock it again: std::mutex is not
// recursive.
void Progress::drawBar(const std::string& what)
{
    lastDraw_ = Clock::now();
    const double elapsed = std::chrono::duration<double>(lastDraw_ - start_).count();
    const double rate = elapsed > 0 ? done_ / elapsed : 0.0;
    // 50 of 200 gives 50 * 30 / 200 = 7 marks; a total of 0 shows a full bar instead of dividing
    // by zero.
    const int filled = total_ > 0 ? done_ * kBarWidth / total_ : kBarWidth;
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.resize(kBarWidth, '.');
    const std::string left = rate > 0 ? clockText((total_ - done_) / rate) : "-";
    // \33[K clears what a longer previous line left behind.
    std::fprintf(stderr, "\r[%s] %d/%d %s  %.2f %s/s  %s left  %s\33[K", bar.c_str(), done_, total_,
                 units(total_).c_str(), rate, units(0).c_str(), left.c_str(), what.c_str());
    std::fflush(stderr);
}

void Progress::finish()
{
    std::lock_guard lock(mu_);
    // An explicit call and the destructor both end up here; the flag lets the totals print only
    // once.
    if (finished_) return;
    finished_ = true;
    if (quiet_ || done_ == 0) return;
    const double elapsed = std::chrono::duration<double>(Clock::now() - start_).count();
    if (bar_) std::fputc('\n', stderr);
    std::fprintf(stderr, "%d %s in %s (%.2f/s)\n", done_, units(done_).c_str(), clockText(elapsed).c_str(),
                 elapsed > 0 ? done_ / elapsed : 0.0);
}

}  // namespace halvorn_render
