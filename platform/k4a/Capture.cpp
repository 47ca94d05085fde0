/*
 * Owns one reference to each image it was given and adds another for the caller at each getter
 * call, so a returned image can outlive the capture.
 */
#include "platform/k4a/Capture.h"

#include "platform/k4a/Image.h"

namespace k4a {

Capture* Capture::create(Image* color, Image* depth, Image* ir)
{
    auto* capture = new Capture;
    capture->color_ = color;
    capture->depth_ = depth;
    capture->ir_ = ir;
    // Decoded colour is checked when first asked for, so a broken JPEG means "no colour".
    capture->decodeColor_ = color && color->format() == K4A_IMAGE_FORMAT_COLOR_BGRA32;
    return capture;
}

Capture::~Capture()
{
    for (Image* image : {color_, depth_, ir_})
        if (image)
            image->release();
}

void Capture::release()
{
    // fetch_sub gives the count before the decrement, so 1 means this was the last reference.
    if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete this;
}

Image* Capture::color()
{
    if (color_ && decodeColor_) {
        decodeColor_ = false;
        if (!color_->load()) {
            color_->release();
            // Null keeps the destructor from releasing the image a second time and makes later
            // calls return no colour.
            color_ = nullptr;
        }
    }
    if (color_)
        color_->reference();
    return color_;
}

Image* Capture::depth()
{
    if (depth_)
        depth_->reference();
    return depth_;
}

Image* Capture::ir()
{
    if (ir_)
        ir_->reference();
    return ir_;
}

} // namespace k4a
