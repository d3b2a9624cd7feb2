// Owning references to OpenCL objects: copying retains, destruction releases,
// so an object stays alive exactly as long as something holds it.
#pragma once

#include <utility>

#include "gpu/opencl_loader.h"

namespace sorvel::cl {

// Retain and Release are the object kind's two calls in the loaded table.
template <class T, cl_int (*Api::*Retain)(T), cl_int (*Api::*Release)(T)>
class Ref {
public:
    Ref() = default;
    // Takes over a reference the caller owns (what a create call returns).
    static Ref adopt(T h)
    {
        Ref r;
        r.h_ = h;
        return r;
    }
    // Adds a reference of its own to an object someone else owns.
    static Ref retain(T h)
    {
        if (h != nullptr) (openCL()->*Retain)(h);
        return adopt(h);
    }
    Ref(const Ref& o) : h_(o.h_)
    {
        if (h_ != nullptr) (openCL()->*Retain)(h_);
    }
    Ref(Ref&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
    Ref& operator=(Ref o) noexcept
    {
        std::swap(h_, o.h_);
        return *this;
    }
    ~Ref() { reset(); }

    void reset()
    {
        if (h_ != nullptr) (openCL()->*Release)(std::exchange(h_, nullptr));
    }
    T get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }

private:
    T h_ = nullptr;
};

using MemRef = Ref<cl_mem, &Api::clRetainMemObject, &Api::clReleaseMemObject>;
using ContextRef = Ref<cl_context, &Api::clRetainContext, &Api::clReleaseContext>;
using QueueRef = Ref<cl_command_queue, &Api::clRetainCommandQueue, &Api::clReleaseCommandQueue>;
using ProgramRef = Ref<cl_program, &Api::clRetainProgram, &Api::clReleaseProgram>;
using KernelRef = Ref<cl_kernel, &Api::clRetainKernel, &Api::clReleaseKernel>;
using EventRef = Ref<cl_event, &Api::clRetainEvent, &Api::clReleaseEvent>;

}  // namespace sorvel::cl
