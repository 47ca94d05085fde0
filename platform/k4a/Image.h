// An image handle's object: pixels in memory, or a recorded image whose pixels are read from
// the file (and byte-swapped or decoded) when its buffer is first needed, once.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/k4a/BufferPool.h"
#include "platform/k4a/k4a_types.h"

namespace k4a {

class ColorDecoder;
class ReadAhead;
class MatroskaReader;

// Where a recorded image's bytes are and how they become pixels.
struct RecordedPayload {
    std::shared_ptr<const MatroskaReader> file;
    std::shared_ptr<ColorDecoder> decoder;   // set when the pixels are decoded to BGRA
    std::shared_ptr<const std::string> path; // for messages
    uint64_t offset = 0;
    uint32_t size = 0;
    k4a_image_format_t recordedFormat = K4A_IMAGE_FORMAT_CUSTOM;
    bool swapBytes = false; // big-endian 16-bit samples
    // Decoded colour: the recorded size, decoded at eighths/8 (the image has the scaled size).
    // Colour and depth may have been read ahead already, at this capture position.
    int recordedWidth = 0, recordedHeight = 0;
    int eighths = 8;
    std::shared_ptr<ReadAhead> readAhead;
    size_t position = 0;
};

class Image {
public:
    // Pixels in memory (uninitialised), size = stride * height (or size bytes when given).
    static Image* create(k4a_image_format_t format, int width, int height, int stride, size_t size = 0);
    // A recorded image of this format and size; its pixels come from payload on first use.
    static Image* recorded(k4a_image_format_t format, int width, int height, int stride, size_t size,
                           uint64_t deviceTimestampUsec, RecordedPayload payload);
    // Pixels in the caller's memory, which must outlive the image.
    static Image* wrap(k4a_image_format_t format, int width, int height, int stride, uint8_t* buffer, size_t size);

    void reference() { references_.fetch_add(1, std::memory_order_relaxed); }
    void release();

    // Loads a recorded image's pixels; false (with one message) when they cannot be read or
    // decoded. The buffer of such an image is zero-filled.
    bool load();
    uint8_t* buffer();
    size_t size() const { return size_; }
    int width() const { return width_; }
    int height() const { return height_; }
    int stride() const { return stride_; }
    k4a_image_format_t format() const { return format_; }
    uint64_t deviceTimestampUsec() const { return deviceTimestampUsec_; }
    void setDeviceTimestampUsec(uint64_t value) { deviceTimestampUsec_ = value; }

private:
    Image() = default;

    std::atomic<int> references_{1};
    k4a_image_format_t format_ = K4A_IMAGE_FORMAT_CUSTOM;
    int width_ = 0, height_ = 0, stride_ = 0;
    size_t size_ = 0;
    uint64_t deviceTimestampUsec_ = 0;
    BufferPool::Buffer pixels_;
    uint8_t* external_ = nullptr;              // the caller's pixels instead of pixels_
    std::unique_ptr<RecordedPayload> payload_; // null once loaded (or for images in memory)
    bool loadFailed_ = false;
};

} // namespace k4a
