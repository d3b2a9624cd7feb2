/*
 * Moves images between host memory and device buffers, matching each to its entry by the Image's
 * address. Images with positive row bytes are transferred straight from and to host memory.
 * Bottom-up ones go through a staging copy in the entry, which upload() fills in device row order
 * and download() reuses for the read-back.
 */
#include "host/device_images.h"

#include <cstdlib>
#include <cstring>

namespace ofxhost {

namespace {

std::size_t deviceBytes(const Image& image)
{
    // Bottom-up images have negative row bytes: -64 with 10 rows still needs 640 bytes.
    return static_cast<std::size_t>(std::abs(image.rowBytes())) * static_cast<std::size_t>(image.height());
}

}  // namespace

DeviceImages::~DeviceImages()
{
    bool staged = false;
    for (const Entry& e : entries_) staged = staged || !e.staging.empty();
    if (staged) {
        try {
            device_.finish();
        } catch (...) {
            // A queue that cannot finish has lost its commands with it.
        }
    }
    for (const Entry& e : entries_) device_.releaseBuffer(e.buffer);
}

void DeviceImages::upload(const Image& image)
{
    // An image without host pixels gets no entry, so find() answers null for it and download()
    // ignores it.
    if (find(&image) || !image.data()) return;
    Entry entry;
    entry.image = &image;
    entry.rowBytes = std::abs(image.rowBytes());
    const std::size_t bytes = deviceBytes(image);
    entry.buffer = device_.createBuffer(bytes);
    try {
        if (image.rowBytes() > 0) {
            device_.write(entry.buffer, 0, image.data(), bytes);
        } else {
            // Bottom-up in host memory: row y1 goes first on the device.
            entry.staging.resize(bytes);
            // Offsets count from y1: with y1 = 10 and 64 bytes a row, row 13 lands at byte 192.
            for (int y = image.bounds().y1; y < image.bounds().y2; ++y)
                std::memcpy(entry.staging.data() + static_cast<std::size_t>(y - image.bounds().y1) * entry.rowBytes,
                            image.row(y), static_cast<std::size_t>(entry.rowBytes));
            device_.write(entry.buffer, 0, entry.staging.data(), bytes);
        }
        // Moving the entry keeps the staging vector's heap block, so the address given to the
        // queued write stays valid, also when entries_ grows.
        entries_.push_back(std::move(entry));
    } catch (...) {
        // The entry is not in entries_ yet, so the destructor would not release this buffer.
        device_.releaseBuffer(entry.buffer);
        throw;
    }
}

const DeviceImages::Entry* DeviceImages::find(const Image* image) const noexcept
{
    for (const Entry& e : entries_)
        if (e.image == image) return &e;
    return nullptr;
}

void DeviceImages::download(Image& image, bool wait)
{
    Entry* entry = nullptr;
    for (Entry& e : entries_)
        if (e.image == &image) entry = &e;
    if (!entry) return;
    if (image.rowBytes() > 0) {
        device_.read(entry->buffer, 0, image.data(), deviceBytes(image));
        if (wait) device_.finish();
        return;
    }
    device_.read(entry->buffer, 0, entry->staging.data(), entry->staging.size());
    // Needed whatever `wait` says: the rows can be copied out of staging only once the read has
    // filled it.
    device_.finish();
    for (int y = image.bounds().y1; y < image.bounds().y2; ++y)
        std::memcpy(image.row(y), entry->staging.data() + static_cast<std::size_t>(y - image.bounds().y1) * entry->rowBytes,
                    static_cast<std::size_t>(entry->rowBytes));
}

}  // namespace ofxhost
