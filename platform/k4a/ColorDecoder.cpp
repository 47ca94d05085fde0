/*
 * Turns one recorded colour frame into BGRA bytes in a buffer the caller has sized. toBgra checks
 * the scale and, for raw formats, the exact byte count, then hands over to a converter for the
 * format. The raw converters do no checks of their own and rely on toBgra for even sizes and
 * enough data. The JPEG path borrows the calling thread's TurboJPEG handle and replaces it after a
 * failed or damaged image, so calls on different threads share no decoder state.
 */
#include "platform/k4a/ColorDecoder.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cstring>

namespace k4a {

namespace {

// BT.601 full range, 16.16 fixed point.
inline void yuvToBgra(int y, int u, int v, uint8_t* out)
{
    // The factors are 1.402, 0.344, 0.714 and 1.772 times 65536, and 32768 adds one half so that
    // the shift rounds. With y = 100, u = 128, v = 228, e is 100 and the result is r = 240, g =
    // 29, b = 100. Strong colours leave 0 to 255 on either side, hence the clamps.
    const int d = u - 128, e = v - 128;
    const int base = y << 16;
    const int r = (base + 91881 * e + 32768) >> 16;
    const int g = (base - 22554 * d - 46802 * e + 32768) >> 16;
    const int b = (base + 116130 * d + 32768) >> 16;
    out[0] = static_cast<uint8_t>(std::clamp(b, 0, 255));
    out[1] = static_cast<uint8_t>(std::clamp(g, 0, 255));
    out[2] = static_cast<uint8_t>(std::clamp(r, 0, 255));
    out[3] = 255;
}

// One TurboJPEG handle per thread, made on first use and freed when the thread ends.
class ThreadDecoder {
public:
    ~ThreadDecoder()
    {
        if (handle_)
            tjDestroy(handle_);
    }
    tjhandle get()
    {
        // A failed start leaves the handle null, so the next call on this thread tries again.
        if (!handle_)
            handle_ = tjInitDecompress();
        return handle_;
    }
    // A handle that failed on one JPEG can fail the next one's header: start afresh.
    void discard()
    {
        if (handle_)
            tjDestroy(handle_);
        handle_ = nullptr;
    }

private:
    tjhandle handle_ = nullptr;
};

thread_local ThreadDecoder threadDecoder;

} // namespace

ColorDecoder::~ColorDecoder() = default;

void ColorDecoder::nv12ToBgra(const uint8_t* data, int width, int height, uint8_t* out)
{
    // The Y plane fills width * height bytes; the interleaved U, V plane follows, with one row for
    // two image rows and one pair for two columns. Columns 4 and 5 both take U from uv[4] and V
    // from uv[5]. An odd width would make x | 1 reach past the row, so the width must be even.
    const uint8_t* uvPlane = data + static_cast<size_t>(width) * height;
    for (int row = 0; row < height; ++row) {
        const uint8_t* y = data + static_cast<size_t>(row) * width;
        const uint8_t* uv = uvPlane + static_cast<size_t>(row / 2) * width;
        uint8_t* o = out + static_cast<size_t>(row) * width * 4;
        for (int x = 0; x < width; ++x)
            yuvToBgra(y[x], uv[x & ~1], uv[x | 1], o + x * 4);
    }
}

void ColorDecoder::yuy2ToBgra(const uint8_t* data, int width, int height, uint8_t* out)
{
    for (int row = 0; row < height; ++row) {
        const uint8_t* p = data + static_cast<size_t>(row) * width * 2;
        uint8_t* o = out + static_cast<size_t>(row) * width * 4;
        // Four bytes carry two pixels that share U and V. The last column of an odd width would
        // stay unwritten; toBgra refuses such widths first.
        for (int x = 0; x + 1 < width; x += 2) {
            const uint8_t* q = p + x * 2; // Y0 U Y1 V
            yuvToBgra(q[0], q[1], q[3], o + x * 4);
            yuvToBgra(q[2], q[1], q[3], o + x * 4 + 4);
        }
    }
}

bool ColorDecoder::jpegToBgra(const uint8_t* data, size_t size, int width, int height, int eighths, uint8_t* out,
                              std::string* error, std::string* warning)
{
    tjhandle handle = threadDecoder.get();
    if (!handle) {
        *error = "cannot start the JPEG decoder";
        return false;
    }
    if (size > 0xFFFFFFFFul) {
        *error = "JPEG too large";
        return false;
    }
    int w = 0, h = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(handle, data, static_cast<unsigned long>(size), &w, &h, &subsampling, &colorspace) != 0) {
        *error = std::string("JPEG does not decode (") + tjGetErrorStr2(handle) + ")";
        // The message belongs to the handle, so it is copied into *error before the handle is
        // destroyed.
        threadDecoder.discard();
        return false;
    }
    if (w <= 0 || h <= 0) {
        *error = "JPEG does not decode (no image size in its header)";
        return false;
    }
    // The caller sized out from the track's width and height, so a larger JPEG would write past
    // its end.
    if (w != width || h != height) {
        *error = "JPEG is " + std::to_string(w) + " x " + std::to_string(h) + ", the track says " +
                 std::to_string(width) + " x " + std::to_string(height);
        return false;
    }
    // TurboJPEG picks the largest scaling factor that fits the size asked for: eighths/8 here.
    const int sw = scaledSize(width, eighths), sh = scaledSize(height, eighths);
    if (tjDecompress2(handle, data, static_cast<unsigned long>(size), out, sw, sw * 4, sh, TJPF_BGRA, 0) != 0) {
        // Warnings (damaged or cut-off entropy data) still deliver an image.
        if (tjGetErrorCode(handle) != TJERR_WARNING) {
            *error = std::string("JPEG does not decode (") + tjGetErrorStr2(handle) + ")";
            threadDecoder.discard();
            return false;
        }
        if (warning)
            *warning = tjGetErrorStr2(handle);
        // A warning also marks the handle as failed, so it is replaced although this image is
        // kept.
        threadDecoder.discard();
    }
    return true;
}

bool ColorDecoder::toBgra(k4a_image_format_t format, const uint8_t* data, size_t size, int width, int height,
                          uint8_t* out, std::string* error, int eighths, std::string* warning)
{
    const size_t pixels = static_cast<size_t>(width) * height;
    if (eighths < 1 || eighths > 8) {
        *error = "a colour image decodes at 1/8 to 8/8 of its size, not " + std::to_string(eighths) + "/8";
        return false;
    }
    if (eighths != 8 && format != K4A_IMAGE_FORMAT_COLOR_MJPG) {
        *error = "only JPEG colour decodes at a reduced scale (1/8 to 7/8)";
        return false;
    }
    // A raw frame must have exactly the bytes its size calls for: 1280 x 720 takes 1382400 in
    // NV12, 1843200 in YUY2 and 3686400 in BGRA. A mismatch breaks out of the switch to the shared
    // size message below.
    switch (format) {
    case K4A_IMAGE_FORMAT_COLOR_MJPG:
        return jpegToBgra(data, size, width, height, eighths, out, error, warning);
    case K4A_IMAGE_FORMAT_COLOR_NV12:
        if (width % 2 || height % 2 || size != pixels * 3 / 2)
            break;
        nv12ToBgra(data, width, height, out);
        return true;
    case K4A_IMAGE_FORMAT_COLOR_YUY2:
        if (width % 2 || size != pixels * 2)
            break;
        yuy2ToBgra(data, width, height, out);
        return true;
    case K4A_IMAGE_FORMAT_COLOR_BGRA32:
        if (size != pixels * 4)
            break;
        std::memcpy(out, data, size);
        return true;
    default:
        *error = "colour format cannot be converted to BGRA";
        return false;
    }
    *error = "colour frame of " + std::to_string(size) + " bytes does not fit " + std::to_string(width) + " x " +
             std::to_string(height);
    return false;
}

} // namespace k4a
