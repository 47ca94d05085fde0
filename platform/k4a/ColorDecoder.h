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
    // data does not decode or does not have that size. A JPEG may be decoded at eighths/8
    // (1 to 8) of its size in the DCT: out then holds scaledSize(width, eighths) x
    // scaledSize(height, eighths) pixels, and its pixel i stands for the full-size pixels from
    // 8 i / eighths to 8 (i + 1) / eighths. A damaged JPEG that still gives an image (what
    // decodes, the rest as the decoder fills it) returns true with the decoder's warning in
    // *warning when given.
    bool toBgra(k4a_image_format_t format, const uint8_t* data, size_t size, int width, int height, uint8_t* out,
                std::string* error, int eighths = 8, std::string* warning = nullptr);

    // A side of an image decoded at eighths/8: rounded up, as TurboJPEG scales.
    static int scaledSize(int size, int eighths) { return (size * eighths + 7) / 8; }
    // 8 / denominator for the scales 1/1, 1/2, 1/4 and 1/8; 0 for any other denominator.
    static int eighthsOfDenominator(int denominator)
    {
        return denominator == 1 || denominator == 2 || denominator == 4 || denominator == 8 ? 8 / denominator : 0;
    }

    static void nv12ToBgra(const uint8_t* data, int width, int height, uint8_t* out);
    static void yuy2ToBgra(const uint8_t* data, int width, int height, uint8_t* out);

private:
    static bool jpegToBgra(const uint8_t* data, size_t size, int width, int height, int eighths, uint8_t* out,
                           std::string* error, std::string* warning);
};

} // namespace k4a
