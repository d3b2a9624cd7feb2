// Progress of a run on standard error: on a terminal a bar redrawn in place
// with frames per second and the time left, otherwise one plain line per
// finished item. Items may finish on several threads at once.
#pragma once

#include "tools/halvorn_render/options.h"

#include <chrono>
#include <mutex>
#include <string>

namespace halvorn_render {

class Progress {
public:
    // `unit` names one item ("frame", "tile"); counts other than 1 add an "s".
    Progress(int total, std::string unit, ProgressMode mode);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void itemDone(const std::string& what);
    // Ends the bar's line and prints the totals.
    void finish();

private:
    using Clock = std::chrono::steady_clock;
    void drawBar(const std::string& what);
    std::string units(int count) const;

    std::mutex mu_;
    int total_;
    int done_ = 0;
    std::string unit_;
    bool bar_;
    bool quiet_;
    bool finished_ = false;
    Clock::time_point start_;
    Clock::time_point lastDraw_{};
};

}  // namespace halvorn_render
