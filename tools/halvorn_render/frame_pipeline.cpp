#include "tools/halvorn_render/frame_pipeline.h"

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <deque>
#include <exception>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace halvorn_render {

namespace {

struct Frame {
    int item;
    Written what;
    int buffer;  // the input read, or the buffer to write
};

// The stages' shared state, under one lock: frames move a few times per
// frame, never per row or pixel.
class Pipeline {
public:
    Pipeline(int count, const PipelineShape& shape, const PipelineWork& work, const std::function<bool()>& stop)
        : count_(count), shape_(shape), work_(work), stop_(stop), freeInputs_(std::size_t(shape.inputs)),
          freeOutputs_(std::size_t(shape.outputs)), readersLeft_(shape.readers), renderersLeft_(shape.renderers)
    {
        std::iota(freeInputs_.begin(), freeInputs_.end(), 0);
        std::iota(freeOutputs_.begin(), freeOutputs_.end(), 0);
    }

    int run()
    {
        std::vector<std::thread> threads;
        threads.reserve(std::size_t(shape_.readers + shape_.renderers + shape_.writers));
        start(threads, shape_.writers, "write", &Pipeline::writer, nullptr);
        start(threads, shape_.renderers, "render", &Pipeline::renderer, &renderersLeft_);
        start(threads, shape_.readers, "read", &Pipeline::reader, &readersLeft_);
        for (std::thread& t : threads) t.join();
        if (error_) std::rethrow_exception(error_);
        return written_;
    }

private:
    using Lock = std::unique_lock<std::mutex>;

    // A thread that cannot start (no memory for its stack, a thread limit)
    // ends the run like a failed frame; a stage left without threads is
    // closed so the others do not wait for it.
    void start(std::vector<std::thread>& threads, int n, const char* stage, void (Pipeline::*body)(int),
               int* left)
    {
        for (int i = 0; i < n; ++i) {
            if (failed()) {
                if (left) close(*left, n - i);
                return;
            }
            try {
                threads.emplace_back(body, this, i);
            } catch (const std::system_error& e) {
                fail(std::make_exception_ptr(std::runtime_error("cannot start " + std::string(stage) + " thread " +
                                                                std::to_string(i + 1) + " of " + std::to_string(n) +
                                                                ": " + e.what() + " (give fewer --jobs)")),
                     -1);
                if (left) close(*left, n - i);
                return;
            }
        }
    }

    void close(int& left, int n)
    {
        std::lock_guard lock(mu_);
        left -= n;
        changed_.notify_all();
    }

    bool failed()
    {
        std::lock_guard lock(mu_);
        return failed_;
    }

    // A failed frame (-1: the run) ends every frame after it in order; those
    // before it are still rendered and written.
    void fail(std::exception_ptr e, int item)
    {
        std::lock_guard lock(mu_);
        if (!error_) error_ = std::move(e);
        failed_ = true;
        firstFailed_ = std::min(firstFailed_, item);
        changed_.notify_all();
    }

    // Under the lock; the stop request is polled, so a stop shows at the
    // next frame boundary.
    bool halted() const { return failed_ || stop_(); }
    bool dropped(int item) const { return failed_ && item > firstFailed_; }

    void reader(int)
    {
        while (true) {
            int item = 0, input = 0;
            {
                Lock lock(mu_);
                // No further ahead than the renderers can take: the inputs
                // beyond are for frames that writers hold.
                changed_.wait(lock, [&] {
                    return (!freeInputs_.empty() && ahead_ < shape_.readers + shape_.renderers) || failed_;
                });
                if (halted() || next_ >= count_) break;
                item = next_++;
                input = freeInputs_.back();
                freeInputs_.pop_back();
                ++ahead_;
            }
            try {
                work_.read(item, input);
                std::lock_guard lock(mu_);
                read_.push_back({item, Written::Input, input});
                changed_.notify_all();
            } catch (...) {
                fail(std::current_exception(), item);
                std::lock_guard lock(mu_);
                --ahead_;
                release(Written::Input, input);
            }
        }
        close(readersLeft_, 1);
    }

    // The next frame to render, with an output buffer for it; false when
    // there is none. Frames read but not rendered when a stop is requested,
    // and those after a failed one, are dropped.
    bool take(Frame& frame, int& output)
    {
        Lock lock(mu_);
        while (true) {
            if (shape_.readers == 0) {
                if (halted() || next_ >= count_) return false;
                frame = {next_++, Written::Input, -1};
            } else {
                // In order, so no frame after one whose read fails renders.
                auto ready = [&] {
                    return std::find_if(read_.begin(), read_.end(),
                                        [&](const Frame& f) { return f.item == nextRender_; });
                };
                changed_.wait(lock, [&] {
                    return ready() != read_.end() || readersLeft_ == 0 || stop_() || dropped(nextRender_);
                });
                const bool stopped = stop_();
                for (auto f = read_.begin(); f != read_.end();) {
                    if (!stopped && !dropped(f->item)) {
                        ++f;
                        continue;
                    }
                    --ahead_;
                    release(Written::Input, f->buffer);
                    f = read_.erase(f);
                }
                const auto next = ready();
                if (next == read_.end()) {
                    if (readersLeft_ == 0 || stopped || dropped(nextRender_)) return false;
                    continue;
                }
                frame = *next;
                read_.erase(next);
                --ahead_;
                changed_.notify_all();
                ++nextRender_;
            }
            changed_.wait(lock, [&] { return !freeOutputs_.empty() || dropped(frame.item); });
            if (!dropped(frame.item)) break;
            release(Written::Input, frame.buffer);
        }
        output = freeOutputs_.back();
        freeOutputs_.pop_back();
        return true;
    }

    void renderer(int worker)
    {
        Frame frame{};
        int output = 0;
        while (take(frame, output)) {
            try {
                const Written what = work_.render(frame.item, frame.buffer, output, worker);
                std::lock_guard lock(mu_);
                if (what == Written::Output) {
                    release(Written::Input, frame.buffer);
                    toWrite_.push_back({frame.item, what, output});
                } else {
                    release(Written::Output, output);
                    toWrite_.push_back({frame.item, what, frame.buffer});
                }
                changed_.notify_all();
            } catch (...) {
                fail(std::current_exception(), frame.item);
                std::lock_guard lock(mu_);
                release(Written::Input, frame.buffer);
                release(Written::Output, output);
            }
        }
        close(renderersLeft_, 1);
    }

    // Every frame rendered is written, after a stop too; after a failure,
    // those before the failed one.
    void writer(int)
    {
        while (true) {
            Frame frame{};
            {
                Lock lock(mu_);
                changed_.wait(lock, [&] { return !toWrite_.empty() || renderersLeft_ == 0; });
                if (toWrite_.empty()) break;
                frame = toWrite_.front();
                toWrite_.pop_front();
                if (dropped(frame.item)) {
                    release(frame.what, frame.buffer);
                    continue;
                }
            }
            bool ok = true;
            try {
                work_.write(frame.item, frame.what, frame.buffer);
            } catch (...) {
                ok = false;
                fail(std::current_exception(), frame.item);
            }
            std::lock_guard lock(mu_);
            written_ += ok ? 1 : 0;
            release(frame.what, frame.buffer);
        }
    }

    // Under the lock.
    void release(Written what, int buffer)
    {
        if (buffer < 0) return;
        (what == Written::Output ? freeOutputs_ : freeInputs_).push_back(buffer);
        changed_.notify_all();
    }

    const int count_;
    const PipelineShape shape_;
    const PipelineWork& work_;
    const std::function<bool()>& stop_;

    std::mutex mu_;
    std::condition_variable changed_;
    std::vector<int> freeInputs_;
    std::vector<int> freeOutputs_;
    std::deque<Frame> read_;           // read, waiting for a renderer
    std::deque<Frame> toWrite_;  // rendered, waiting for a writer
    int next_ = 0;        // the next frame to read
    int nextRender_ = 0;  // the next frame to render, with a read stage
    int ahead_ = 0;       // frames being read or read and not yet rendered
    int readersLeft_;
    int renderersLeft_;
    int written_ = 0;
    bool failed_ = false;
    int firstFailed_ = std::numeric_limits<int>::max();
    std::exception_ptr error_;
};

}  // namespace

int runPipeline(int count, const PipelineShape& shape, const PipelineWork& work,
                const std::function<bool()>& stopRequested)
{
    if (shape.renderers < 1 || shape.writers < 1 || shape.outputs < 1 || shape.readers < 0 ||
        (shape.readers > 0 && shape.inputs < 1))
        throw std::invalid_argument("a frame pipeline needs a renderer, a writer and buffers for each stage");
    return Pipeline(count, shape, work, stopRequested).run();
}

}  // namespace halvorn_render
