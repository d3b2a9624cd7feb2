#include "tools/halvorn_render/frame_pipeline.h"

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <deque>
#include <exception>
#include <mutex>
#include <numeric>
#include <set>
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
          freeOutputs_(std::size_t(shape.outputs)), readersLeft_(shape.readers), renderersLeft_(shape.renderers),
          writersLeft_(shape.writers)
    {
        std::iota(freeInputs_.begin(), freeInputs_.end(), 0);
        std::iota(freeOutputs_.begin(), freeOutputs_.end(), 0);
    }

    int run()
    {
        std::vector<std::thread> threads;
        threads.reserve(std::size_t(shape_.readers + shape_.renderers + shape_.writers + 1));
        if (work_.finish) start(threads, 1, "finish", &Pipeline::finisher, nullptr);
        start(threads, shape_.writers, "write", &Pipeline::writer, &writersLeft_);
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
            // No new frame while the finisher is behind: the frames it waits
            // for hold no buffer a new one could need.
            changed_.wait(lock, [&] { return !work_.finish || finishing_ < shape_.finishing || halted(); });
            if (shape_.readers == 0) {
                if (halted() || next_ >= count_) return false;
                frame = {next_++, Written::Input, -1};
                unfinished_.insert(frame.item);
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
                // Counted from here, so a frame after it that gets an
                // output buffer first cannot finish ahead of it.
                unfinished_.insert(frame.item);
            }
            changed_.wait(lock, [&] { return !freeOutputs_.empty() || dropped(frame.item); });
            if (!dropped(frame.item)) break;
            release(Written::Input, frame.buffer);
            settle(frame.item);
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
                settle(frame.item);
            }
        }
        close(renderersLeft_, 1);
    }

    // Every frame rendered is written, after a stop too; after a failure,
    // those before the failed one. The lowest frame waiting goes first, the
    // next one the finisher needs.
    void writer(int)
    {
        while (true) {
            Frame frame{};
            {
                Lock lock(mu_);
                std::deque<Frame>::iterator next;
                changed_.wait(lock, [&] {
                    next = std::min_element(toWrite_.begin(), toWrite_.end(),
                                            [](const Frame& a, const Frame& b) { return a.item < b.item; });
                    return next != toWrite_.end() || renderersLeft_ == 0;
                });
                if (next == toWrite_.end()) break;
                frame = *next;
                toWrite_.erase(next);
                if (dropped(frame.item)) {
                    release(frame.what, frame.buffer);
                    settle(frame.item);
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
            release(frame.what, frame.buffer);
            if (ok && work_.finish) {
                toFinish_.insert(frame.item);
                ++finishing_;
            } else {
                written_ += ok ? 1 : 0;
                settle(frame.item);
            }
        }
        close(writersLeft_, 1);
    }

    // Written frames in order: each waits for every frame before it, so
    // none after a failed one is finished.
    void finisher(int)
    {
        while (true) {
            int item = 0;
            {
                Lock lock(mu_);
                changed_.wait(lock, [&] {
                    for (auto f = toFinish_.begin(); f != toFinish_.end();) {
                        if (!dropped(*f)) {
                            ++f;
                            continue;
                        }
                        --finishing_;
                        settle(*f);
                        f = toFinish_.erase(f);
                    }
                    return (!toFinish_.empty() && *toFinish_.begin() == *unfinished_.begin()) ||
                           (toFinish_.empty() && writersLeft_ == 0);
                });
                if (toFinish_.empty()) break;
                item = *toFinish_.begin();
                toFinish_.erase(toFinish_.begin());
            }
            bool ok = true;
            try {
                work_.finish(item);
            } catch (...) {
                ok = false;
                fail(std::current_exception(), item);
            }
            std::lock_guard lock(mu_);
            written_ += ok ? 1 : 0;
            --finishing_;
            settle(item);
        }
    }

    // Under the lock: the frame has left the run, written or not.
    void settle(int item)
    {
        unfinished_.erase(item);
        changed_.notify_all();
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
    std::set<int> toFinish_;     // written, waiting for the finisher
    std::set<int> unfinished_;   // taken by a renderer, not yet settled
    int next_ = 0;        // the next frame to read
    int nextRender_ = 0;  // the next frame to render, with a read stage
    int ahead_ = 0;       // frames being read or read and not yet rendered
    int readersLeft_;
    int renderersLeft_;
    int writersLeft_;
    int finishing_ = 0;  // written, not yet finished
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
        (shape.readers > 0 && shape.inputs < 1) || (work.finish && shape.finishing < 1))
        throw std::invalid_argument("a frame pipeline needs a renderer, a writer and buffers for each stage");
    return Pipeline(count, shape, work, stopRequested).run();
}

}  // namespace halvorn_render
