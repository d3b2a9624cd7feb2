// Blind handles. Every object the host hands to a plug-in as an OpenFX handle
// starts with a tag naming its kind, so a suite refuses a handle of the wrong
// kind (a clip passed as a property set, say) with kOfxStatErrBadHandle
// instead of misreading memory.
#pragma once

#include <cstdint>

namespace ofxhost {

enum class HandleKind : std::uint32_t {
    PropertySet = 0x4f465801,
    ParamSet,
    Param,
    Clip,
    Effect,
};

class HandleTag {
public:
    explicit HandleTag(HandleKind kind) noexcept : kind_(kind) {}

    HandleKind handleKind() const noexcept { return kind_; }

private:
    HandleKind kind_;
};

// Handles are made from the HandleTag base, so the round trip is exact.
template <class Handle>
Handle toHandle(HandleTag* object) noexcept
{
    return reinterpret_cast<Handle>(object);
}

// The object behind a handle, or null when the handle is null or of another kind.
template <class T, class Handle>
T* fromHandle(Handle handle) noexcept
{
    if (!handle) return nullptr;
    auto* tag = reinterpret_cast<HandleTag*>(handle);
    return tag->handleKind() == T::kHandleKind ? static_cast<T*>(tag) : nullptr;
}

}  // namespace ofxhost
