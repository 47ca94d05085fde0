/*
 * Holds one TurboJPEG compressor and an output buffer sized for the worst case, so that encode()
 * writes into the same memory on each call and returns a view of it.
 */
#include "tools/make-dataset/JpegEncoder.h"

#include <turbojpeg.h>

JpegEncoder::JpegEncoder(int width, int height, int quality) : width_(width), height_(height), quality_(quality)
{
    handle_ = tjInitCompress();
    capacity_ = tjBufSize(width, height, TJSAMP_422);
    buffer_ = tjAlloc(static_cast<int>(capacity_));
}

JpegEncoder::~JpegEncoder()
{
    if (buffer_)
        tjFree(buffer_);
    if (handle_)
        tjDestroy(static_cast<tjhandle>(handle_));
}

std::span<const uint8_t> JpegEncoder::encode(const uint8_t* rgb)
{
    if (!handle_ || !buffer_) {
        error_ = "TurboJPEG could not be initialised";
        return {};
    }
    // Goes in as the buffer's capacity and comes out as the JPEG's length; with TJFLAG_NOREALLOC
    // the buffer cannot grow.
    unsigned long size = capacity_;
    if (tjCompress2(static_cast<tjhandle>(handle_), rgb, width_, width_ * 3, height_, TJPF_RGB, &buffer_, &size,
                    TJSAMP_422, quality_, TJFLAG_NOREALLOC) != 0) {
        error_ = std::string("JPEG compression failed: ") + tjGetErrorStr2(static_cast<tjhandle>(handle_));
        return {};
    }
    return {buffer_, static_cast<size_t>(size)};
}
