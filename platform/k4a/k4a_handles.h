// Handles that release themselves: each owns one reference (or the object) and gives it back
// with the layer's own call when it goes, so an early return cannot leak a capture or leave a
// recording open. get() hands the plain handle to the calls; a null handle releases nothing.
#pragma once

#include <memory>

#include "platform/k4a/k4a_calls.h"

namespace k4a {

struct PlaybackClose {
    void operator()(k4a_playback_t playback) const { k4a_playback_close(playback); }
};
struct CaptureRelease {
    void operator()(k4a_capture_t capture) const { k4a_capture_release(capture); }
};
struct ImageRelease {
    void operator()(k4a_image_t image) const { k4a_image_release(image); }
};
struct TransformationDestroy {
    void operator()(k4a_transformation_t transformation) const { k4a_transformation_destroy(transformation); }
};

using PlaybackHandle = std::unique_ptr<Playback, PlaybackClose>;
using CaptureHandle = std::unique_ptr<Capture, CaptureRelease>;
using ImageHandle = std::unique_ptr<Image, ImageRelease>;
using TransformationHandle = std::unique_ptr<Transformation, TransformationDestroy>;

// For the calls that hand a handle out through a pointer: k4a_playback_open(path, out(playback))
// fills `playback` at the end of the statement (releasing what it held), null when the call
// failed: use the handle from the next statement on, not later in the same expression.
template <typename Handle>
class OutHandle {
public:
    explicit OutHandle(Handle& handle) : handle_(handle) {}
    ~OutHandle() { handle_.reset(raw_); }
    OutHandle(const OutHandle&) = delete;
    OutHandle& operator=(const OutHandle&) = delete;
    operator typename Handle::pointer *() { return &raw_; }

private:
    Handle& handle_;
    typename Handle::pointer raw_ = nullptr;
};

template <typename Handle>
OutHandle<Handle> out(Handle& handle)
{
    return OutHandle<Handle>(handle);
}

// A further reference to an image that stays with the caller's.
inline ImageHandle referenced(k4a_image_t image)
{
    if (image)
        k4a_image_reference(image);
    return ImageHandle(image);
}

} // namespace k4a
