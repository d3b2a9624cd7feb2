// halvorn-render's pipeline of frames read, rendered and written at once,
// in-process: every frame passes each stage once (the finish stage in frame
// order), no buffer is held by two frames at a time, and a failure in any
// stage or a stop request ends the run with every frame already rendered
// written.
#include "tools/halvorn_render/frame_pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using halvorn_render::PipelineShape;
using halvorn_render::PipelineWork;
using halvorn_render::runPipeline;
using halvorn_render::Written;

// Which frame (item + 1) holds each buffer, so a buffer handed to a second
// frame while the first still holds it shows; and what each stage saw.
struct Ledger {
    explicit Ledger(int count, const PipelineShape& shape)
        : inputs(std::size_t(shape.inputs)), outputs(std::size_t(shape.outputs)), reads(std::size_t(count)),
          renders(std::size_t(count)), writes(std::size_t(count)), finishes(std::size_t(count))
    {
    }

    static void take(std::atomic<int>& holder, int item, std::atomic<bool>& clash)
    {
        int free = 0;
        if (!holder.compare_exchange_strong(free, item + 1)) clash = true;
    }
    static void give(std::atomic<int>& holder, int item, std::atomic<bool>& clash)
    {
        int mine = item + 1;
        if (!holder.compare_exchange_strong(mine, 0)) clash = true;
    }

    // Every third frame is written as read, as frames the effect leaves alone.
    // With `finish`, each written frame is finished too, and the order in
    // which frames finish is kept.
    PipelineWork work(int failAt = -1, const char* failIn = "", bool finish = false)
    {
        PipelineWork w;
        w.read = [=, this](int item, int input) {
            take(inputs[std::size_t(input)], item, clash);
            ++reads[std::size_t(item)];
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            if (item == failAt && std::string(failIn) == "read") {
                give(inputs[std::size_t(input)], item, clash);
                throw std::runtime_error("read failed");
            }
        };
        w.render = [=, this](int item, int input, int output, int renderer) {
            if (renderer < 0 || renderer >= renderers) clash = true;
            if (input >= 0 && inputs[std::size_t(input)].load() != item + 1) clash = true;
            take(outputs[std::size_t(output)], item, clash);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
            const bool asRead = item % 3 == 0 && input >= 0;
            if (item == failAt && std::string(failIn) == "render") {
                give(outputs[std::size_t(output)], item, clash);
                if (input >= 0) give(inputs[std::size_t(input)], item, clash);
                throw std::runtime_error("render failed");
            }
            ++renders[std::size_t(item)];
            if (asRead) {
                give(outputs[std::size_t(output)], item, clash);
                return Written::Input;
            }
            if (input >= 0) give(inputs[std::size_t(input)], item, clash);
            return Written::Output;
        };
        w.write = [=, this](int item, Written what, int buffer) {
            if (buffer >= 0) {
                auto& holder = what == Written::Input ? inputs[std::size_t(buffer)] : outputs[std::size_t(buffer)];
                if (holder.load() != item + 1) clash = true;
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                give(holder, item, clash);
            }
            if (item == failAt && std::string(failIn) == "write") throw std::runtime_error("write failed");
            ++writes[std::size_t(item)];
        };
        if (!finish) return w;
        w.finish = [=, this](int item) {
            if (writes[std::size_t(item)].load() != 1) clash = true;
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            if (item == failAt && std::string(failIn) == "finish") throw std::runtime_error("finish failed");
            ++finishes[std::size_t(item)];
            finished.push_back(item);  // one finisher: no lock needed
        };
        return w;
    }

    int renderers = 1;
    std::vector<std::atomic<int>> inputs, outputs;
    std::vector<std::atomic<int>> reads, renders, writes, finishes;
    std::vector<int> finished;
    std::atomic<bool> clash{false};
};

PipelineShape shape(int readers, int renderers, int writers, int inputs, int outputs, int finishing = 0)
{
    return {readers, renderers, writers, inputs, outputs, finishing};
}

bool ascending(const std::vector<int>& v)
{
    return std::is_sorted(v.begin(), v.end()) && std::adjacent_find(v.begin(), v.end()) == v.end();
}

TEST(Pipeline, EveryFramePassesEachStageOnceAndNoBufferIsHeldTwice)
{
    constexpr int kFrames = 300;
    const PipelineShape shapes[] = {
        shape(1, 1, 1, 1, 1),  // one buffer each: the stages take turns
        shape(1, 1, 1, 2, 2),  // the tool's smallest overlap
        shape(2, 4, 3, 6, 7),  // the tool's shape at four jobs
        shape(0, 3, 2, 0, 5),  // a still: nothing to read
        shape(3, 4, 3, 10, 7, 6),  // the tool's shape, files finished in order
        shape(2, 3, 3, 5, 6, 1),   // one file waiting: writers wait for the next in order
        shape(0, 2, 2, 0, 4, 2),   // a still, finished
    };
    for (const PipelineShape& s : shapes) {
        SCOPED_TRACE(std::to_string(s.readers) + " readers, " + std::to_string(s.renderers) + " renderers, " +
                     std::to_string(s.writers) + " writers, " + std::to_string(s.finishing) + " finishing");
        Ledger ledger(kFrames, s);
        ledger.renderers = s.renderers;
        EXPECT_EQ(runPipeline(kFrames, s, ledger.work(-1, "", s.finishing > 0), [] { return false; }), kFrames);
        EXPECT_FALSE(ledger.clash.load());
        for (int i = 0; i < kFrames; ++i) {
            EXPECT_EQ(ledger.reads[std::size_t(i)].load(), s.readers > 0 ? 1 : 0) << i;
            EXPECT_EQ(ledger.renders[std::size_t(i)].load(), 1) << i;
            EXPECT_EQ(ledger.writes[std::size_t(i)].load(), 1) << i;
            EXPECT_EQ(ledger.finishes[std::size_t(i)].load(), s.finishing > 0 ? 1 : 0) << i;
        }
        EXPECT_TRUE(ascending(ledger.finished));
        for (const auto& b : ledger.inputs) EXPECT_EQ(b.load(), 0);
        for (const auto& b : ledger.outputs) EXPECT_EQ(b.load(), 0);
    }
}

// Whichever stage fails, reading stops, the failure comes back and the
// frames before the failed one are all written. Frames render in order, so
// none after a frame that cannot be read is written; after a render or a
// write, reading stops, and with a finish stage none after the failed one is
// finished.
TEST(Pipeline, FailureInAnyStageWritesTheFramesBeforeItAndNoneAfter)
{
    constexpr int kFrames = 1000, kFailing = 20;
    const char* const stages[] = {"read", "render", "write", "finish"};
    for (const int finishing : {0, 4}) {
        const PipelineShape s = shape(2, 3, 2, 5, 5, finishing);
        for (const char* stage : stages) {
            if (finishing == 0 && std::string(stage) == "finish") continue;
            SCOPED_TRACE(std::string(stage) + (finishing > 0 ? ", finished" : ""));
            Ledger ledger(kFrames, s);
            ledger.renderers = s.renderers;
            try {
                runPipeline(kFrames, s, ledger.work(kFailing, stage, finishing > 0), [] { return false; });
                ADD_FAILURE() << "no exception";
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(std::string(e.what()), std::string(stage) + " failed");
            }
            EXPECT_FALSE(ledger.clash.load());
            int read = 0, after = 0;
            for (int i = 0; i < kFrames; ++i) {
                read += ledger.reads[std::size_t(i)].load();
                if (i < kFailing) {
                    EXPECT_EQ(ledger.writes[std::size_t(i)].load(), 1) << i;
                    EXPECT_EQ(ledger.finishes[std::size_t(i)].load(), finishing > 0 ? 1 : 0) << i;
                } else {
                    after += ledger.writes[std::size_t(i)].load();
                    EXPECT_EQ(ledger.finishes[std::size_t(i)].load(), 0) << i;
                }
            }
            // After a failed read nothing later renders. Otherwise how many
            // later frames are written depends on scheduling (the others run
            // ahead of a stalled frame, and the failure takes the lock to be
            // heard), but the run ends long before the sequence does.
            if (std::string(stage) == "read") {
                EXPECT_EQ(after, 0);
            } else {
                EXPECT_LT(after, kFrames / 4);
            }
            EXPECT_LT(read, kFrames / 4);
            EXPECT_TRUE(ascending(ledger.finished));
        }
    }
}

TEST(Pipeline, StopRequestEndsTheRunWithEveryRenderedFrameWritten)
{
    constexpr int kFrames = 1000;
    const PipelineShape s = shape(2, 2, 3, 4, 5, 3);
    Ledger ledger(kFrames, s);
    ledger.renderers = s.renderers;
    std::atomic<int> polls{0};
    const int written = runPipeline(kFrames, s, ledger.work(-1, "", true), [&] { return ++polls > 100; });
    int rendered = 0, counted = 0;
    for (int i = 0; i < kFrames; ++i) {
        rendered += ledger.renders[std::size_t(i)].load();
        counted += ledger.finishes[std::size_t(i)].load();
        EXPECT_EQ(ledger.finishes[std::size_t(i)].load(), ledger.writes[std::size_t(i)].load()) << i;
    }
    EXPECT_GT(written, 0);
    EXPECT_LT(written, kFrames);
    EXPECT_EQ(written, counted);
    EXPECT_EQ(written, rendered);
    EXPECT_FALSE(ledger.clash.load());
}

}  // namespace
