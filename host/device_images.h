// The images of one render call on the OpenCL road: every image attached to
// the instance's clips gets a buffer of the device's context for the call,
// uploaded before the action and, for the output, read back after it. The
// plug-in sees the buffer in "OfxImagePropData" and the rows in OpenFX order
// (row y1 first), so "OfxImagePropRowBytes" is positive even for an image
// stored bottom-up in host memory.
#pragma once

#include "host/image.h"
#include "host/opencl_device.h"

#include <cstddef>
#include <vector>

namespace ofxhost {

class DeviceImages {
public:
    explicit DeviceImages(const OpenCLDevice& device) : device_(device) {}
    // Releases the buffers; the device frees them once the commands queued
    // on them have finished. Waits for the queue first when host rows were
    // staged, so no command reads or writes freed host memory.
    ~DeviceImages();
    DeviceImages(const DeviceImages&) = delete;
    DeviceImages& operator=(const DeviceImages&) = delete;

    struct Entry {
        const Image* image = nullptr;
        void* buffer = nullptr;  // cl_mem
        int rowBytes = 0;        // on the device
        std::vector<std::byte> staging{};  // rows in device order, for bottom-up images
    };

    // Enqueues the upload of an image (once per image). Throws OpenCLError.
    void upload(const Image& image);
    // The entry of an uploaded image; null for any other.
    const Entry* find(const Image* image) const noexcept;
    // Enqueues the read-back of an uploaded image behind the plug-in's work
    // and, when `wait`, waits for it. An image stored bottom-up is always
    // waited for: its rows are turned round in host memory. Throws
    // OpenCLError.
    void download(Image& image, bool wait);

private:
    const OpenCLDevice& device_;
    std::vector<Entry> entries_;
};

}  // namespace ofxhost
