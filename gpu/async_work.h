// Asynchronous GPU work between its enqueue and its end: registered before
// its commands are queued, ended by the completion callback of its last
// command, and dropped from the in-flight list by a later entry call once its
// status is final.
#pragma once

#include <cstdint>

#include "gpu/device_context.h"

namespace sorvel::gpu {

// Counts the work and lists it; 0 when refused (refuseWhenShuttingDown during
// a shutdown) or when memory runs out.
uint64_t registerAsyncCommandBuffer(bool refuseWhenShuttingDown);
// The work was not enqueued after all: its count and entry go.
void unregisterAsyncCommandBuffer(uint64_t id);
// Its commands are queued: the event of the last one, for reaping.
void attachLastEvent(uint64_t id, const cl::EventRef& last);

// Ends the work when its last command has finished: a failed status is
// reported as one line, `failure` followed by the error, then the plane
// set (which may be null) goes back and the count ends. If the callback
// cannot be registered, waits for the command and ends the work here.
void endWhenFinished(const cl::EventRef& last, DeviceCtx* ctx, PlaneSet* set, const char* failure);

// Drops the finished work of the in-flight list.
void reapFinishedCommandBuffers();

}  // namespace sorvel::gpu
