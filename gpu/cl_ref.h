// Owning references to OpenCL objects: copying retains, destruction releases,
// so an object stays alive exactly as long as something holds it.
#pragma once

#include <utility>

#include "gpu/opencl_loader.h"

namespace sorvel::cl {

template <class T>
struct RefCalls;
template <>
struct RefCalls<cl_mem> {
    static void retain(const Api& a, cl_mem h) { a.clRetainMemObject(h); }
    static void release(const Api& a, cl_mem h) { a.clReleaseMemObject(h); }
};
template <>
struct RefCalls<cl_context> {
    static void retain(const Api& a, cl_context h) { a.clRetainContext(h); }
    static void release(const Api& a, cl_context h) { a.clReleaseContext(h); }
};
template <>
struct RefCalls<cl_command_queue> {
    static void retain(const Api& a, cl_command_queue h) { a.clRetainCommandQueue(h); }
    static void release(const Api& a, cl_command_queue h) { a.clReleaseCommandQueue(h); }
};
template <>
struct RefCalls<cl_program> {
    static void retain(const Api& a, cl_program h) { a.clRetainProgram(h); }
    static void release(const Api& a, cl_program h) { a.clReleaseProgram(h); }
};
template <>
struct RefCalls<cl_kernel> {
    static void retain(const Api& a, cl_kernel h) { a.clRetainKernel(h); }
    static void release(const Api& a, cl_kernel h) { a.clReleaseKernel(h); }
};
template <>
struct RefCalls<cl_event> {
    static void retain(const Api& a, cl_event h) { a.clRetainEvent(h); }
    static void release(const Api& a, cl_event h) { a.clReleaseEvent(h); }
};

template <class T>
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
        if (h != nullptr) RefCalls<T>::retain(*openCL(), h);
        return adopt(h);
    }
    Ref(const Ref& o) : h_(o.h_)
    {
        if (h_ != nullptr) RefCalls<T>::retain(*openCL(), h_);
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
        if (h_ != nullptr) RefCalls<T>::release(*openCL(), std::exchange(h_, nullptr));
    }
    T get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }

private:
    T h_ = nullptr;
};

using MemRef = Ref<cl_mem>;
using ContextRef = Ref<cl_context>;
using QueueRef = Ref<cl_command_queue>;
using ProgramRef = Ref<cl_program>;
using KernelRef = Ref<cl_kernel>;
using EventRef = Ref<cl_event>;

}  // namespace sorvel::cl
