/*
 * Holds an image's pixels in one of three ways: a pool buffer, the caller's memory, or a recorded
 * payload that load() turns into a pool buffer. buffer() triggers that load on first use, and
 * dropping the payload afterwards makes it happen once. Colour and depth may come from the
 * read-ahead; otherwise the bytes are read here. A failed load still leaves a full-size buffer,
 * filled with zeros.
 */
#include "platform/k4a/Image.h"

#include <cstdio>
#include <cstring>

#include "platform/k4a/ReadAhead.h"
#include "platform/k4a/MatroskaReader.h"

namespace k4a {

Image* Image::create(k4a_image_format_t format, int width, int height, int stride, size_t size)
{
    auto* image = new Image;
    image->format_ = format;
    image->width_ = width;
    image->height_ = height;
    image->stride_ = stride;
    // A size of 0 means stride * height: a stride of 1280 and 576 rows give 737280 bytes. Formats
    // without a fixed stride must pass their size.
    image->size_ = size ? size : static_cast<size_t>(stride) * height;
    image->pixels_ = BufferPool::shared().take(image->size_);
    return image;
}

Image* Image::recorded(k4a_image_format_t format, int width, int height, int stride, size_t size,
                       uint64_t deviceTimestampUsec, RecordedPayload payload)
{
    auto* image = new Image;
    image->format_ = format;
    image->width_ = width;
    image->height_ = height;
    image->stride_ = stride;
    image->size_ = size;
    image->deviceTimestampUsec_ = deviceTimestampUsec;
    image->payload_ = std::make_unique<RecordedPayload>(std::move(payload));
    return image;
}

Image* Image::wrap(k4a_image_format_t format, int width, int height, int stride, uint8_t* buffer, size_t size)
{
    auto* image = new Image;
    image->format_ = format;
    image->width_ = width;
    image->height_ = height;
    image->stride_ = stride;
    image->size_ = size;
    image->external_ = buffer;
    return image;
}

void Image::release()
{
    // The count starts at 1 for the creator. The thread that drops the last reference must see the
    // writes of the others before it deletes, hence acquire and release.
    if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete this;
}

bool Image::load()
{
    // Without a payload this is either an image in memory, which counts as loaded, or a repeated
    // call, which gets the first outcome again.
    if (!payload_)
        return !loadFailed_;
    const RecordedPayload& p = *payload_;
    std::string problem, warning;
    bool ok = true;
    if (p.decoder) {
        // Workers start on the captures expected next before this one is decoded; this one may
        // be among the decodes they already have.
        bool taken = false;
        if (p.readAhead) {
            p.readAhead->readAt(p.position, p.eighths);
            taken = p.readAhead->take(ReadAhead::kColor, p.position, p.eighths, &pixels_, &ok, &problem, &warning);
        }
        // A buffer is needed even if a read-ahead decode failed without leaving one, because the
        // failure path below zero-fills it.
        if (!pixels_)
            pixels_ = BufferPool::shared().take(size_);
        if (!taken)
            ok = ReadAhead::decode(*p.file, p.offset, p.size, p.recordedFormat, p.recordedWidth, p.recordedHeight,
                                   p.eighths, pixels_.get(), &problem, &warning);
        if (!ok)
            problem = "colour at device time " + std::to_string(deviceTimestampUsec_) + " us: " + problem;
        // Each image is loaded once, so this is said once for each capture read, not per redisplay.
        if (ok && !warning.empty())
            std::fprintf(stderr, "%s: colour at device time %llu us is damaged, shown as far as it decodes: %s\n",
                         p.path ? p.path->c_str() : "recording", static_cast<unsigned long long>(deviceTimestampUsec_),
                         warning.c_str());
    } else {
        bool taken = false;
        // Depth does not call readAt(), so only colour reads steer the prediction. A block of the
        // wrong size skips the read-ahead and fails the size check below.
        if (p.readAhead && p.recordedFormat == K4A_IMAGE_FORMAT_DEPTH16 && p.size == size_)
            taken = p.readAhead->take(ReadAhead::kDepth, p.position, 8, &pixels_, &ok, &problem, &warning);
        if (!pixels_)
            pixels_ = BufferPool::shared().take(size_);
        if (!taken) {
            ok = p.size == size_ && (p.swapBytes ? ReadAhead::readSwapped(*p.file, p.offset, p.size, pixels_.get())
                                                 : p.file->read(p.offset, pixels_.get(), size_));
        }
        if (!ok)
            problem = "cannot read the image at device time " + std::to_string(deviceTimestampUsec_) + " us";
    }
    if (!ok) {
        std::fprintf(stderr, "%s: %s\n", p.path ? p.path->c_str() : "recording", problem.c_str());
        std::memset(pixels_.get(), 0, size_);
        loadFailed_ = true;
    }
    // Dropping the payload on failure too means the file is not tried again and the message is
    // printed once; loadFailed_ keeps the outcome.
    payload_.reset();
    return ok;
}

uint8_t* Image::buffer()
{
    if (external_)
        return external_;
    if (payload_)
        load();
    return pixels_.get();
}

} // namespace k4a
