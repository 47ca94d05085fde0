// Decodes recorded colour (MJPG through TurboJPEG, NV12, YUY2 as BT.601 full range, BGRA as
// is) to BGRA32. TurboJPEG handles are one per thread, so a playback's images may be decoded
// on several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/k4a/k4a_types.h"

namespace k4a {

class ColorDecoder {
public:
    ColorDecoder() = default;
    ~ColorDecoder();
    ColorDecoder(const ColorDecoder&) = delete;
    ColorDecoder& operator=(const ColorDecoder&) = delete;

    // Writes width x height BGRA pixels (stride width * 4) to out. False with *error when the
    // data does not decode or does not have that size. A JPEG may be decoded at 1/scale (scale
    // 1, 2, 4 or 8) in the DCT: out then holds scaledSize(width, scale) x scaledSize(height,
    // scale) pixels. A damaged JPEG that still gives an image (what decodes, the rest as the
    // decoder fills it) returns true with the decoder's warning in *warning when given.
    bool toBgra(k4a_image_format_t format, const uint8_t* data, size_t size, int width, int height, uint8_t* out,
                std::string* error, int scale = 1, std::string* warning = nullptr);

    // A side of an image decoded at 1/scale: rounded up, as TurboJPEG scales.
    static int scaledSize(int size, int scale) { return (size + scale - 1) / scale; }

    static void nv12ToBgra(const uint8_t* data, int width, int height, uint8_t* out);
    static void yuy2ToBgra(const uint8_t* data, int width, int height, uint8_t* out);

private:
    static bool jpegToBgra(const uint8_t* data, size_t size, int width, int height, int scale, uint8_t* out,
                           std::string* error, std::string* warning);
};

} // namespace k4a
