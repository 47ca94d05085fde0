// A capture handle's object: up to one colour, depth and IR image of one moment.
#pragma once

#include <atomic>

#include "platform/k4a/k4a_types.h"

namespace k4a {

class Capture {
public:
    // Takes over one reference of each image given (null = missing).
    static Capture* create(Image* color, Image* depth, Image* ir);

    void reference() { references_.fetch_add(1, std::memory_order_relaxed); }
    void release();

    // New references, or null. A colour image that must be decoded is decoded here, once; when
    // that fails the capture has no colour from then on.
    Image* color();
    // Whether the capture was recorded with a colour image, without decoding it (a colour image
    // that fails to decode later still leaves the capture without colour).
    bool hasColor() const { return color_ != nullptr; }
    Image* depth();
    Image* ir();

private:
    Capture() = default;
    ~Capture();

    std::atomic<int> references_{1};
    Image* color_ = nullptr;
    Image* depth_ = nullptr;
    Image* ir_ = nullptr;
    bool decodeColor_ = false;
};

} // namespace k4a
