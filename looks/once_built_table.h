// A table built by the first caller that needs it and kept from then on.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

#include "lut/lut3d.h"

namespace sorvel {

class OnceBuiltTable {
public:
    // The first caller runs build() while later callers wait; from then on
    // every call returns the same table without locking. If build() throws,
    // nothing is kept and the next call builds again.
    template <class Build>
    const LUT3D& get(Build&& build) {
        if (const LUT3D* table = table_.load(std::memory_order_acquire)) {
            return *table;
        }
        std::lock_guard<std::mutex> lock(buildMutex_);
        if (const LUT3D* table = table_.load(std::memory_order_acquire)) {
            return *table;
        }
        owned_ = std::make_unique<const LUT3D>(std::forward<Build>(build)());
        table_.store(owned_.get(), std::memory_order_release);
        return *owned_;
    }

private:
    std::mutex buildMutex_;
    std::unique_ptr<const LUT3D> owned_;
    std::atomic<const LUT3D*> table_{nullptr};
};

}  // namespace sorvel
