/*
 * Keeps a process-wide table, guarded by one mutex, that owns each live image under its handle. A
 * handle enters through add and leaves through release or dropAll. Lookups compare the handle's
 * value without following it, so a stale one is simply not found.
 */
#include "host/image_registry.h"

#include "host/suite_control.h"

#include <mutex>
#include <unordered_map>
#include <vector>

namespace ofxhost::image_registry {

namespace {

struct Registry {
    std::mutex mu;
    std::unordered_map<OfxPropertySetHandle, std::unique_ptr<PropertySet>> live;
};

Registry& registry()
{
    static Registry r;
    return r;
}

}  // namespace

OfxPropertySetHandle add(std::unique_ptr<PropertySet> image)
{
    // Read before the move below empties the pointer.
    const OfxPropertySetHandle handle = image->handle();
    Registry& r = registry();
    std::lock_guard lock(r.mu);
    r.live.emplace(handle, std::move(image));
    return handle;
}

SuiteControl* owner(OfxPropertySetHandle image) noexcept
{
    Registry& r = registry();
    std::lock_guard lock(r.mu);
    auto it = r.live.find(image);
    return it == r.live.end() ? nullptr : it->second->control();
}

bool release(OfxPropertySetHandle image)
{
    // Outlives the locked block, so counting and destruction happen without the mutex. Only the
    // caller that removed the entry gets that far, so releasing a handle twice counts once.
    std::unique_ptr<PropertySet> freed;
    Registry& r = registry();
    {
        std::lock_guard lock(r.mu);
        auto it = r.live.find(image);
        if (it == r.live.end()) return false;
        freed = std::move(it->second);
        r.live.erase(it);
    }
    if (SuiteControl* control = freed->control()) control->countImageReleased();
    return true;
}

std::size_t liveCount(const SuiteControl* owner)
{
    Registry& r = registry();
    std::lock_guard lock(r.mu);
    std::size_t n = 0;
    for (const auto& entry : r.live) n += entry.second->control() == owner;
    return n;
}

void dropAll(const SuiteControl* owner)
{
    // Declared before the lock and so destroyed after it, which frees the property sets with the
    // mutex already released.
    std::vector<std::unique_ptr<PropertySet>> freed;
    Registry& r = registry();
    std::lock_guard lock(r.mu);
    for (auto it = r.live.begin(); it != r.live.end();) {
        if (it->second->control() == owner) {
            freed.push_back(std::move(it->second));
            it = r.live.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace ofxhost::image_registry
