// The part of OpenCL 1.2 the GPU road uses, declared here from the published
// standard's names, values and signatures. Nothing links against OpenCL: the
// functions are reached through the table that opencl_loader.h fills at run
// time, so the bundle loads and renders on machines without it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sorvel::cl {

using cl_char = int8_t;
using cl_int = int32_t;
using cl_uint = uint32_t;
using cl_long = int64_t;
using cl_ulong = uint64_t;
using cl_bool = cl_uint;
using cl_bitfield = cl_ulong;

// Vector types passed by value, with the alignment OpenCL C gives them.
struct alignas(8) cl_int2 {
    // Two 4-byte integers fill the 8-byte alignment exactly, so sizeof is 8 with no padding.
    // clSetKernelArg is given the size along with the pointer, and the size has to match the
    // kernel's int2.
    cl_int s[2];
};
struct alignas(16) cl_int4 {
    // Four integers make 16 bytes, equal to the alignment. Inside a host struct a member of this
    // type starts at a multiple of 16, as it does in OpenCL C, so a 4-byte field in front of it is
    // followed by 12 bytes of padding.
    cl_int s[4];
};

using cl_platform_id = struct _cl_platform_id*;
using cl_device_id = struct _cl_device_id*;
using cl_context = struct _cl_context*;
using cl_command_queue = struct _cl_command_queue*;
using cl_mem = struct _cl_mem*;
using cl_program = struct _cl_program*;
using cl_kernel = struct _cl_kernel*;
using cl_event = struct _cl_event*;

using cl_device_type = cl_bitfield;
using cl_mem_flags = cl_bitfield;
using cl_command_queue_properties = cl_bitfield;
using cl_context_properties = intptr_t;
using cl_platform_info = cl_uint;
using cl_device_info = cl_uint;
using cl_context_info = cl_uint;
using cl_command_queue_info = cl_uint;
using cl_mem_info = cl_uint;
using cl_program_info = cl_uint;
using cl_program_build_info = cl_uint;
using cl_build_status = cl_int;
using cl_kernel_info = cl_uint;
using cl_kernel_work_group_info = cl_uint;
using cl_event_info = cl_uint;
using cl_profiling_info = cl_uint;

// As the blocking argument of a read or write this makes the call return at once; the host memory
// must then stay valid and untouched until the command's event completes.
inline constexpr cl_bool CL_FALSE = 0;
// As the blocking argument this makes the call return once the host memory can be used again.
inline constexpr cl_bool CL_TRUE = 1;

// Error codes.
inline constexpr cl_int CL_SUCCESS = 0;
// The usual answer of clGetDeviceIDs for a platform without a matching device. listDevices takes
// it as a platform to skip, not as a failure of the whole listing.
inline constexpr cl_int CL_DEVICE_NOT_FOUND = -1;
inline constexpr cl_int CL_DEVICE_NOT_AVAILABLE = -2;
// Matters here because the kernels are compiled from source on the user's machine: a device
// without a compiler cannot build them.
inline constexpr cl_int CL_COMPILER_NOT_AVAILABLE = -3;
// Can arrive long after clCreateBuffer succeeded, as a driver may put off the real allocation
// until a command uses the buffer. An enqueue call has to expect it too.
inline constexpr cl_int CL_MEM_OBJECT_ALLOCATION_FAILURE = -4;
inline constexpr cl_int CL_OUT_OF_RESOURCES = -5;
inline constexpr cl_int CL_OUT_OF_HOST_MEMORY = -6;
// Returned when timestamps are asked of an event whose queue was made without
// CL_QUEUE_PROFILING_ENABLE, or whose command has not completed yet.
inline constexpr cl_int CL_PROFILING_INFO_NOT_AVAILABLE = -7;
// The source did not compile or link. The code says nothing about the place, which is why
// buildLibrary appends the build log.
inline constexpr cl_int CL_BUILD_PROGRAM_FAILURE = -11;
// Reported by clWaitForEvents when a command it waited for ended in an error; the event's own
// execution status holds the actual code.
inline constexpr cl_int CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST = -14;
// Also the answer of an information query whose buffer is smaller than the result, hence the
// pattern of asking for the size first and the data second.
inline constexpr cl_int CL_INVALID_VALUE = -30;
inline constexpr cl_int CL_INVALID_DEVICE_TYPE = -31;
inline constexpr cl_int CL_INVALID_PLATFORM = -32;
inline constexpr cl_int CL_INVALID_DEVICE = -33;
inline constexpr cl_int CL_INVALID_CONTEXT = -34;
inline constexpr cl_int CL_INVALID_QUEUE_PROPERTIES = -35;
inline constexpr cl_int CL_INVALID_COMMAND_QUEUE = -36;
inline constexpr cl_int CL_INVALID_HOST_PTR = -37;
inline constexpr cl_int CL_INVALID_MEM_OBJECT = -38;
inline constexpr cl_int CL_INVALID_BINARY = -42;
inline constexpr cl_int CL_INVALID_BUILD_OPTIONS = -43;
inline constexpr cl_int CL_INVALID_PROGRAM = -44;
inline constexpr cl_int CL_INVALID_PROGRAM_EXECUTABLE = -45;
// clCreateKernel found no kernel of that name in the program. Names taken from
// CL_PROGRAM_KERNEL_NAMES of the same program avoid it.
inline constexpr cl_int CL_INVALID_KERNEL_NAME = -46;
inline constexpr cl_int CL_INVALID_KERNEL_DEFINITION = -47;
// Besides coming from the driver, this is the code KernelSet::create reports when a kernel is null
// although no error was set.
inline constexpr cl_int CL_INVALID_KERNEL = -48;
inline constexpr cl_int CL_INVALID_ARG_INDEX = -49;
inline constexpr cl_int CL_INVALID_ARG_VALUE = -50;
// The size given to clSetKernelArg differs from that of the declared parameter, for instance when
// a host int is passed for an int2: 4 bytes against 8.
inline constexpr cl_int CL_INVALID_ARG_SIZE = -51;
// An argument was still unset at the enqueue. Arguments stay on the kernel object between
// dispatches, so a forgotten one can also go unnoticed and keep its previous value.
inline constexpr cl_int CL_INVALID_KERNEL_ARGS = -52;
inline constexpr cl_int CL_INVALID_WORK_DIMENSION = -53;
// In OpenCL 1.2 the global size has to be a multiple of the local size in each dimension: 1080
// rows with groups of 16 are refused, 1088 are accepted. Submission rounds its grid up for this
// reason.
inline constexpr cl_int CL_INVALID_WORK_GROUP_SIZE = -54;
inline constexpr cl_int CL_INVALID_WORK_ITEM_SIZE = -55;
inline constexpr cl_int CL_INVALID_GLOBAL_OFFSET = -56;
inline constexpr cl_int CL_INVALID_EVENT_WAIT_LIST = -57;
// Doubles as the starting value in executionStatus, so an unanswered query cannot look like a
// finished command.
inline constexpr cl_int CL_INVALID_EVENT = -58;
inline constexpr cl_int CL_INVALID_OPERATION = -59;
// The numbers are fixed by the standard and are not consecutive in this list. Codes outside the
// subset, such as those for images, leave the gaps, so a new entry needs its published value and
// not the next free one.
inline constexpr cl_int CL_INVALID_BUFFER_SIZE = -61;
inline constexpr cl_int CL_INVALID_GLOBAL_WORK_SIZE = -63;

// Device types.
inline constexpr cl_device_type CL_DEVICE_TYPE_DEFAULT = 1u << 0;
inline constexpr cl_device_type CL_DEVICE_TYPE_CPU = 1u << 1;
// Types are bits and a device may carry several, such as GPU and DEFAULT together. Test with &,
// not with ==.
inline constexpr cl_device_type CL_DEVICE_TYPE_GPU = 1u << 2;
inline constexpr cl_device_type CL_DEVICE_TYPE_ACCELERATOR = 1u << 3;
// Unsigned on purpose: widened to the 64-bit bitfield it sets the low 32 bits and leaves the upper
// ones zero, where a signed -1 would set all 64. listDevices asks with it, so CPU devices are
// listed beside GPUs.
inline constexpr cl_device_type CL_DEVICE_TYPE_ALL = 0xFFFFFFFFu;

// Platform and device queries.
inline constexpr cl_platform_info CL_PLATFORM_PROFILE = 0x0900;
inline constexpr cl_platform_info CL_PLATFORM_VERSION = 0x0901;
inline constexpr cl_platform_info CL_PLATFORM_NAME = 0x0902;
inline constexpr cl_platform_info CL_PLATFORM_VENDOR = 0x0903;
// The query, not a type: its answer is a bitfield of the CL_DEVICE_TYPE_ flags above and takes 8
// bytes, so the receiving variable must be a cl_device_type.
inline constexpr cl_device_info CL_DEVICE_TYPE = 0x1000;
inline constexpr cl_device_info CL_DEVICE_MAX_COMPUTE_UNITS = 0x1002;
// A limit of the device as a whole. A particular kernel may allow less, which is why
// KernelSet::create asks for CL_KERNEL_WORK_GROUP_SIZE instead.
inline constexpr cl_device_info CL_DEVICE_MAX_WORK_GROUP_SIZE = 0x1004;
// Bounds one single buffer and is often well below CL_DEVICE_GLOBAL_MEM_SIZE, so a frame can fit
// the memory in total and still fail on its largest buffer. Both answers are cl_ulong.
inline constexpr cl_device_info CL_DEVICE_MAX_MEM_ALLOC_SIZE = 0x1010;
inline constexpr cl_device_info CL_DEVICE_GLOBAL_MEM_SIZE = 0x101F;
// The answer is a 4-byte cl_bool. A C++ bool would be too small to receive it, and the query would
// fail.
inline constexpr cl_device_info CL_DEVICE_AVAILABLE = 0x1027;
inline constexpr cl_device_info CL_DEVICE_COMPILER_AVAILABLE = 0x1028;
inline constexpr cl_device_info CL_DEVICE_NAME = 0x102B;
inline constexpr cl_device_info CL_DEVICE_VENDOR = 0x102C;
inline constexpr cl_device_info CL_DRIVER_VERSION = 0x102D;
inline constexpr cl_device_info CL_DEVICE_VERSION = 0x102F;
inline constexpr cl_device_info CL_DEVICE_PLATFORM = 0x1031;

// Contexts and queues.
inline constexpr cl_context_info CL_CONTEXT_REFERENCE_COUNT = 0x1080;
inline constexpr cl_context_info CL_CONTEXT_DEVICES = 0x1081;
inline constexpr cl_context_info CL_CONTEXT_NUM_DEVICES = 0x1083;
// A key in the property list of clCreateContext, which alternates keys and values and ends with a
// zero: the key, the platform handle, 0. The property type is pointer-sized so that it can hold
// the handle.
inline constexpr cl_context_properties CL_CONTEXT_PLATFORM = 0x1084;
inline constexpr cl_command_queue_info CL_QUEUE_CONTEXT = 0x1090;
inline constexpr cl_command_queue_info CL_QUEUE_DEVICE = 0x1091;
inline constexpr cl_command_queue_info CL_QUEUE_REFERENCE_COUNT = 0x1092;
// Submission::enqueue reads these bits back from the queue, so its caller need not say how the
// queue was created.
inline constexpr cl_command_queue_info CL_QUEUE_PROPERTIES = 0x1093;
// Without this bit commands take effect in the order they were queued. With it the driver may
// reorder or overlap them, and dependent commands must be tied together by event wait lists.
inline constexpr cl_command_queue_properties CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE = 1u << 0;
// Lets events record timestamps. It has to be chosen when the queue is created.
inline constexpr cl_command_queue_properties CL_QUEUE_PROFILING_ENABLE = 1u << 1;

// Memory objects.
inline constexpr cl_mem_flags CL_MEM_READ_WRITE = 1u << 0;
// Seen from the kernel: it writes the buffer and must not read it. Host access is governed by the
// separate CL_MEM_HOST_ flags below.
inline constexpr cl_mem_flags CL_MEM_WRITE_ONLY = 1u << 1;
inline constexpr cl_mem_flags CL_MEM_READ_ONLY = 1u << 2;
// The buffer uses the caller's memory itself, which must therefore outlive the buffer. It cannot
// be combined with CL_MEM_ALLOC_HOST_PTR or CL_MEM_COPY_HOST_PTR.
inline constexpr cl_mem_flags CL_MEM_USE_HOST_PTR = 1u << 3;
inline constexpr cl_mem_flags CL_MEM_ALLOC_HOST_PTR = 1u << 4;
// The contents are copied during clCreateBuffer, so the caller may free or change its memory once
// the call returns.
inline constexpr cl_mem_flags CL_MEM_COPY_HOST_PTR = 1u << 5;
// The three host flags exclude one another. Bit 6 is not used between them and the flags above.
inline constexpr cl_mem_flags CL_MEM_HOST_WRITE_ONLY = 1u << 7;
inline constexpr cl_mem_flags CL_MEM_HOST_READ_ONLY = 1u << 8;
inline constexpr cl_mem_flags CL_MEM_HOST_NO_ACCESS = 1u << 9;
inline constexpr cl_mem_info CL_MEM_FLAGS = 0x1101;
inline constexpr cl_mem_info CL_MEM_SIZE = 0x1102;
inline constexpr cl_mem_info CL_MEM_REFERENCE_COUNT = 0x1105;
inline constexpr cl_mem_info CL_MEM_CONTEXT = 0x1106;

// Programs and kernels.
inline constexpr cl_program_info CL_PROGRAM_NUM_KERNELS = 0x1167;
// One string with semicolons between the names, available after a successful build. buildLibrary
// therefore asks for it last, and splitNames takes it apart.
inline constexpr cl_program_info CL_PROGRAM_KERNEL_NAMES = 0x1168;
inline constexpr cl_program_build_info CL_PROGRAM_BUILD_STATUS = 0x1181;
inline constexpr cl_program_build_info CL_PROGRAM_BUILD_OPTIONS = 0x1182;
// Kept per device, so the query takes the device as well as the program.
inline constexpr cl_program_build_info CL_PROGRAM_BUILD_LOG = 0x1183;
inline constexpr cl_kernel_info CL_KERNEL_FUNCTION_NAME = 0x1190;
inline constexpr cl_kernel_info CL_KERNEL_NUM_ARGS = 0x1191;
// The answer is a size_t, not a cl_uint, and depends on both kernel and device, since a kernel
// needing many registers can lower it.
inline constexpr cl_kernel_work_group_info CL_KERNEL_WORK_GROUP_SIZE = 0x11B0;

// Events.
inline constexpr cl_event_info CL_EVENT_COMMAND_QUEUE = 0x11D0;
inline constexpr cl_event_info CL_EVENT_REFERENCE_COUNT = 0x11D2;
// Counts down from CL_QUEUED, 3, to CL_COMPLETE, 0; a negative value is the error that ended the
// command. A test for "no longer running" is thus status <= CL_COMPLETE, not equality.
inline constexpr cl_event_info CL_EVENT_COMMAND_EXECUTION_STATUS = 0x11D3;
inline constexpr cl_int CL_COMPLETE = 0x0;
inline constexpr cl_int CL_RUNNING = 0x1;
inline constexpr cl_int CL_SUBMITTED = 0x2;
inline constexpr cl_int CL_QUEUED = 0x3;
// The four timestamps are cl_ulong nanoseconds on the device's clock, so differences between them
// are what counts: START at 1000000 and END at 3500000 mean 2.5 ms of execution.
inline constexpr cl_profiling_info CL_PROFILING_COMMAND_QUEUED = 0x1280;
inline constexpr cl_profiling_info CL_PROFILING_COMMAND_SUBMIT = 0x1281;
inline constexpr cl_profiling_info CL_PROFILING_COMMAND_START = 0x1282;
inline constexpr cl_profiling_info CL_PROFILING_COMMAND_END = 0x1283;

using ContextNotify = void (*)(const char* errinfo, const void* privateInfo, size_t cb, void* userData);
using BuildNotify = void (*)(cl_program program, void* userData);
using EventNotify = void (*)(cl_event event, cl_int status, void* userData);

// Every function of the subset: name, result, parameters. The loader and the
// table below are both generated from this list, so a name is written once.
#define HALVORN_OPENCL_FUNCTIONS(X)                                                                                   \
    X(clGetPlatformIDs, cl_int, (cl_uint, cl_platform_id*, cl_uint*))                                                 \
    X(clGetPlatformInfo, cl_int, (cl_platform_id, cl_platform_info, size_t, void*, size_t*))                          \
    X(clGetDeviceIDs, cl_int, (cl_platform_id, cl_device_type, cl_uint, cl_device_id*, cl_uint*))                     \
    X(clGetDeviceInfo, cl_int, (cl_device_id, cl_device_info, size_t, void*, size_t*))                                \
    X(clCreateContext, cl_context,                                                                                    \
      (const cl_context_properties*, cl_uint, const cl_device_id*, ContextNotify, void*, cl_int*))                    \
    X(clRetainContext, cl_int, (cl_context))                                                                          \
    X(clReleaseContext, cl_int, (cl_context))                                                                         \
    X(clGetContextInfo, cl_int, (cl_context, cl_context_info, size_t, void*, size_t*))                                \
    X(clCreateCommandQueue, cl_command_queue, (cl_context, cl_device_id, cl_command_queue_properties, cl_int*))       \
    X(clRetainCommandQueue, cl_int, (cl_command_queue))                                                               \
    X(clReleaseCommandQueue, cl_int, (cl_command_queue))                                                              \
    X(clGetCommandQueueInfo, cl_int, (cl_command_queue, cl_command_queue_info, size_t, void*, size_t*))               \
    X(clCreateBuffer, cl_mem, (cl_context, cl_mem_flags, size_t, void*, cl_int*))                                     \
    X(clRetainMemObject, cl_int, (cl_mem))                                                                            \
    X(clReleaseMemObject, cl_int, (cl_mem))                                                                           \
    X(clGetMemObjectInfo, cl_int, (cl_mem, cl_mem_info, size_t, void*, size_t*))                                      \
    X(clCreateProgramWithSource, cl_program, (cl_context, cl_uint, const char**, const size_t*, cl_int*))             \
    X(clBuildProgram, cl_int, (cl_program, cl_uint, const cl_device_id*, const char*, BuildNotify, void*))            \
    X(clGetProgramInfo, cl_int, (cl_program, cl_program_info, size_t, void*, size_t*))                                \
    X(clGetProgramBuildInfo, cl_int, (cl_program, cl_device_id, cl_program_build_info, size_t, void*, size_t*))       \
    X(clRetainProgram, cl_int, (cl_program))                                                                          \
    X(clReleaseProgram, cl_int, (cl_program))                                                                         \
    X(clCreateKernel, cl_kernel, (cl_program, const char*, cl_int*))                                                  \
    X(clRetainKernel, cl_int, (cl_kernel))                                                                            \
    X(clReleaseKernel, cl_int, (cl_kernel))                                                                           \
    X(clSetKernelArg, cl_int, (cl_kernel, cl_uint, size_t, const void*))                                              \
    X(clGetKernelInfo, cl_int, (cl_kernel, cl_kernel_info, size_t, void*, size_t*))                                   \
    X(clGetKernelWorkGroupInfo, cl_int, (cl_kernel, cl_device_id, cl_kernel_work_group_info, size_t, void*, size_t*)) \
    X(clEnqueueNDRangeKernel, cl_int,                                                                                 \
      (cl_command_queue, cl_kernel, cl_uint, const size_t*, const size_t*, const size_t*, cl_uint, const cl_event*,   \
       cl_event*))                                                                                                    \
    X(clEnqueueCopyBuffer, cl_int,                                                                                    \
      (cl_command_queue, cl_mem, cl_mem, size_t, size_t, size_t, cl_uint, const cl_event*, cl_event*))                \
    X(clEnqueueCopyBufferRect, cl_int,                                                                                \
      (cl_command_queue, cl_mem, cl_mem, const size_t*, const size_t*, const size_t*, size_t, size_t, size_t, size_t, \
       cl_uint, const cl_event*, cl_event*))                                                                          \
    X(clEnqueueReadBuffer, cl_int,                                                                                    \
      (cl_command_queue, cl_mem, cl_bool, size_t, size_t, void*, cl_uint, const cl_event*, cl_event*))                \
    X(clEnqueueWriteBuffer, cl_int,                                                                                   \
      (cl_command_queue, cl_mem, cl_bool, size_t, size_t, const void*, cl_uint, const cl_event*, cl_event*))          \
    X(clEnqueueFillBuffer, cl_int,                                                                                    \
      (cl_command_queue, cl_mem, const void*, size_t, size_t, size_t, cl_uint, const cl_event*, cl_event*))           \
    X(clEnqueueMarkerWithWaitList, cl_int, (cl_command_queue, cl_uint, const cl_event*, cl_event*))                   \
    X(clCreateUserEvent, cl_event, (cl_context, cl_int*))                                                             \
    X(clSetUserEventStatus, cl_int, (cl_event, cl_int))                                                               \
    X(clFlush, cl_int, (cl_command_queue))                                                                            \
    X(clFinish, cl_int, (cl_command_queue))                                                                           \
    X(clWaitForEvents, cl_int, (cl_uint, const cl_event*))                                                            \
    X(clGetEventInfo, cl_int, (cl_event, cl_event_info, size_t, void*, size_t*))                                      \
    X(clGetEventProfilingInfo, cl_int, (cl_event, cl_profiling_info, size_t, void*, size_t*))                         \
    X(clSetEventCallback, cl_int, (cl_event, cl_int, EventNotify, void*))                                             \
    X(clRetainEvent, cl_int, (cl_event))                                                                              \
    X(clReleaseEvent, cl_int, (cl_event))

// The resolved functions, one member per name of the list.
struct Api {
// For clFlush this gives "cl_int(*clFlush) (cl_command_queue) = nullptr;". The parameter list
// brings its own parentheses, which also keep its commas from splitting the macro's arguments. The
// null default is what loadApi returns when the library is absent.
#define HALVORN_OPENCL_MEMBER(name, result, params) result(*name) params = nullptr;
    HALVORN_OPENCL_FUNCTIONS(HALVORN_OPENCL_MEMBER)
#undef HALVORN_OPENCL_MEMBER
};

}  // namespace sorvel::cl
