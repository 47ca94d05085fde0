#pragma once

#include <cstdint>
#include <span>
#include <string>

// Compresses RGB frames to 4:2:2 JPEG, as the colour camera's MJPEG stream holds them. One
// encoder per thread; the output buffer is allocated once for the largest frame.
class JpegEncoder {
public:
    JpegEncoder(int width, int height, int quality);
    ~JpegEncoder();
    JpegEncoder(const JpegEncoder&) = delete;
    JpegEncoder& operator=(const JpegEncoder&) = delete;

    // The JPEG of a width x height RGB image, valid until the next call; empty on failure
    // (error() says why).
    std::span<const uint8_t> encode(const uint8_t* rgb);
    const std::string& error() const { return error_; }

private:
    void* handle_ = nullptr;
    int width_, height_, quality_;
    uint8_t* buffer_ = nullptr;
    unsigned long capacity_ = 0;
    std::string error_;
};
