// The public calls: argument checks and the mapping from handles to our classes.
#include "platform/k4a/k4a.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "platform/k4a/BufferPool.h"
#include "platform/k4a/CameraModel.h"
#include "platform/k4a/Capture.h"
#include "platform/k4a/ColorDecoder.h"
#include "platform/k4a/Image.h"
#include "platform/k4a/Playback.h"
#include "platform/k4a/Transformation.h"
#include "platform/k4a/WorkerPool.h"

namespace {

// Puts a C-style interface over the C++ classes that read recordings and transform images: the
// calls check their arguments, forward to the object behind the handle and turn its answer into a
// result code, a null or a zero. A caller opens a playback, builds a transformation from its
// calibration, takes captures and their images, and passes those images to the transformation.
// Playbacks and transformations are destroyed by one closing call, while captures and images are
// counted by reference and release. The calibration calls need no handle, as they work from the
// structure passed in. State outside the handles is the open error kept per thread, the urgent
// worker pool, and the process-wide worker and buffer pools.
constexpr int kMaxImageSide = 16384;
// The comparison against this limit is strict, so the largest BGRA32 image still passes: 16384 x
// 16384 x 4 is exactly 1 << 30 bytes.
constexpr size_t kMaxImageBytes = size_t(1) << 30;

// Expects a non-null problem text, as both arguments go straight to %s.
void report(const char* call, const char* problem)
{
    std::fprintf(stderr, "%s: %s\n", call, problem);
}

// Gives the smallest bytes per pixel of a row, from which k4a_image_create derives a default
// stride and both create calls check a given one. Zero means that the format sets no minimum, so
// any positive stride passes the check.
int bytesPerPixel(k4a_image_format_t format)
{
    switch (format) {
    case K4A_IMAGE_FORMAT_COLOR_BGRA32:
        return 4;
    case K4A_IMAGE_FORMAT_COLOR_YUY2:
    case K4A_IMAGE_FORMAT_DEPTH16:
    case K4A_IMAGE_FORMAT_IR16:
    case K4A_IMAGE_FORMAT_CUSTOM16:
        return 2;
    // NV12 counts only its full-size brightness plane here; k4a_image_create adds the half-size
    // colour plane to the total afterwards.
    case K4A_IMAGE_FORMAT_COLOR_NV12:
    case K4A_IMAGE_FORMAT_CUSTOM8:
        return 1;
    default:
        return 0; // MJPG, CUSTOM: the caller's stride decides
    }
}

// Must pass before a camera value is used as an index into the extrinsics table or handed to
// cameraOf, which treats anything but COLOR as the depth camera.
bool validCamera(k4a_calibration_type_t camera)
{
    return camera == K4A_CALIBRATION_TYPE_DEPTH || camera == K4A_CALIBRATION_TYPE_COLOR;
}

// Returns a reference into the calibration passed in, so the result is valid only as long as that
// structure lives.
const k4a_camera_calibration_t& cameraOf(const k4a_calibration_t& calibration, k4a_calibration_type_t camera)
{
    return camera == K4A_CALIBRATION_TYPE_COLOR ? calibration.color_camera_calibration
                                                : calibration.depth_camera_calibration;
}

// Rotates, then translates, with the rotation stored row by row: out[1] uses rotation[3], [4], [5]
// and translation[1]. The arrays in and out must not overlap, because out[0] is written before the
// later rows read in[0].
void transformPoint(const k4a_extrinsics_t& e, const double in[3], double out[3])
{
    for (int r = 0; r < 3; ++r)
        out[r] = e.rotation[r * 3] * in[0] + e.rotation[r * 3 + 1] * in[1] + e.rotation[r * 3 + 2] * in[2] +
                 e.translation[r];
}

} // namespace

namespace {
// One string per thread, so an open that fails on one thread cannot replace the text another
// thread is about to read.
thread_local std::string lastOpenError;
}

k4a_result_t k4a_playback_open(const char* path, k4a_playback_t* playback)
{
    // Cleared before any check, so text from an earlier failure never survives into this call,
    // even when the playback pointer is null and nothing new is recorded.
    lastOpenError.clear();
    if (!playback)
        return K4A_RESULT_FAILED;
    *playback = nullptr;
    // An empty path is refused like a null one, before any attempt to open a file.
    if (!path || !*path) {
        report("k4a_playback_open", "no file name");
        lastOpenError = "k4a_playback_open: no file name";
        return K4A_RESULT_FAILED;
    }
    // Playback::open receives the error string to fill in and signals failure with a null pointer.
    // Running out of memory arrives as an exception instead, so that branch has to write both the
    // printed line and the stored one itself.
    try {
        *playback = k4a::Playback::open(path, &lastOpenError);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "%s: out of memory while indexing\n", path);
        lastOpenError = std::string(path) + ": out of memory while indexing";
        *playback = nullptr;
    }
    return *playback ? K4A_RESULT_SUCCEEDED : K4A_RESULT_FAILED;
}

const char* k4a_playback_open_error()
{
    // The pointer refers to this thread's string and goes stale at the thread's next
    // k4a_playback_open, so copy the text to keep it longer.
    return lastOpenError.c_str();
}

void k4a_playback_close(k4a_playback_t playback)
{
    // Deleting a null pointer does nothing, so closing a playback that failed to open is harmless.
    delete playback;
}

k4a_result_t k4a_playback_get_record_configuration(k4a_playback_t playback, k4a_record_configuration_t* config)
{
    if (!playback || !config)
        return K4A_RESULT_FAILED;
    *config = playback->configuration();
    return K4A_RESULT_SUCCEEDED;
}

k4a_result_t k4a_playback_get_calibration(k4a_playback_t playback, k4a_calibration_t* calibration)
{
    if (!playback || !calibration)
        return K4A_RESULT_FAILED;
    // A null pointer means the recording has no usable calibration to give; *calibration is then
    // left as the caller had it.
    const k4a_calibration_t* c = playback->calibration();
    if (!c)
        return K4A_RESULT_FAILED;
    *calibration = *c;
    return K4A_RESULT_SUCCEEDED;
}

// Can be used in two steps: call with null data to learn the size, then again with a buffer of
// that size. The first step returns FAILED although *size has been set, so the size has to be read
// regardless of the result.
k4a_result_t k4a_playback_get_raw_calibration(k4a_playback_t playback, char* data, size_t* size)
{
    if (!playback || !size)
        return K4A_RESULT_FAILED;
    const std::string* text = playback->rawCalibration();
    if (!text)
        return K4A_RESULT_FAILED;
    // The extra byte is the terminating NUL: a text of 5000 characters needs a buffer of 5001.
    const size_t needed = text->size() + 1;
    // Decided before *size is overwritten below, since until then it holds the caller's capacity.
    const bool fits = data && *size >= needed;
    if (fits)
        std::memcpy(data, text->c_str(), needed);
    *size = needed;
    return fits ? K4A_RESULT_SUCCEEDED : K4A_RESULT_FAILED;
}

k4a_result_t k4a_playback_set_color_conversion(k4a_playback_t playback, k4a_image_format_t format)
{
    if (!playback)
        return K4A_RESULT_FAILED;
    return playback->setColorConversion(format) ? K4A_RESULT_SUCCEEDED : K4A_RESULT_FAILED;
}

k4a_result_t k4a_playback_set_color_scale(k4a_playback_t playback, int denominator)
{
    if (!playback)
        return K4A_RESULT_FAILED;
    // Zero marks a denominator that has no matching scale. Valid ones end up in the same setter as
    // k4a_playback_set_color_eighths, so whichever of the two calls comes last decides the scale.
    const int eighths = k4a::ColorDecoder::eighthsOfDenominator(denominator);
    if (!eighths) {
        std::fprintf(stderr, "%s: colour scale 1/%d is not 1/1, 1/2, 1/4 or 1/8\n", playback->path().c_str(),
                     denominator);
        return K4A_RESULT_FAILED;
    }
    return playback->setColorEighths(eighths) ? K4A_RESULT_SUCCEEDED : K4A_RESULT_FAILED;
}

k4a_result_t k4a_playback_set_color_eighths(k4a_playback_t playback, int eighths)
{
    if (!playback)
        return K4A_RESULT_FAILED;
    return playback->setColorEighths(eighths) ? K4A_RESULT_SUCCEEDED : K4A_RESULT_FAILED;
}

k4a_result_t k4a_playback_set_read_ahead(k4a_playback_t playback, int captures)
{
    if (!playback)
        return K4A_RESULT_FAILED;
    // An allocation failure is turned into a result code here, so that the exception does not
    // escape to callers that only check results.
    try {
        return playback->setReadAhead(captures) ? K4A_RESULT_SUCCEEDED : K4A_RESULT_FAILED;
    } catch (const std::bad_alloc&) {
        return K4A_RESULT_FAILED;
    }
}

k4a_result_t k4a_playback_skip_read_ahead(k4a_playback_t playback, uint64_t index)
{
    if (!playback)
        return K4A_RESULT_FAILED;
    try {
        return playback->skipReadAhead(static_cast<size_t>(index)) ? K4A_RESULT_SUCCEEDED : K4A_RESULT_FAILED;
    } catch (const std::bad_alloc&) {
        return K4A_RESULT_FAILED;
    }
}

uint64_t k4a_playback_get_color_decodes_ahead(k4a_playback_t playback)
{
    return playback ? playback->colorDecodesAhead() : 0;
}

bool k4a_playback_color_decoded_ahead(k4a_playback_t playback, uint64_t index)
{
    return playback && playback->colorDecodedAhead(static_cast<size_t>(index));
}

const char* k4a_playback_get_serial_number(k4a_playback_t playback)
{
    // Without a playback the answer is an empty literal, so callers can print or compare the
    // result without a null check.
    return playback ? playback->serialNumber().c_str() : "";
}

// Looks the capture up by index and leaves the read position of next and previous alone. *capture
// is nulled before the playback is checked, so a failed lookup does not leave an old handle
// behind.
k4a_stream_result_t k4a_playback_get_capture_at(k4a_playback_t playback, uint64_t index, k4a_capture_t* capture)
{
    if (!capture)
        return K4A_STREAM_RESULT_FAILED;
    *capture = nullptr;
    if (!playback)
        return K4A_STREAM_RESULT_FAILED;
    const auto& entries = playback->captures().entries();
    // Tested before indexing: with 100 entries, 99 is the last valid index and 100 gives EOF. EOF
    // therefore means past the end, while FAILED means the entry exists but its capture could not
    // be made.
    if (index >= entries.size())
        return K4A_STREAM_RESULT_EOF;
    try {
        *capture = playback->makeCapture(entries[index]);
    } catch (const std::bad_alloc&) {
        return K4A_STREAM_RESULT_FAILED;
    }
    return *capture ? K4A_STREAM_RESULT_SUCCEEDED : K4A_STREAM_RESULT_FAILED;
}

// Moves the playback's own read position, which k4a_playback_get_previous_capture and
// k4a_playback_seek_timestamp also work on. The stream result comes straight from the playback, so
// EOF has to be told apart from FAILED by the caller.
k4a_stream_result_t k4a_playback_get_next_capture(k4a_playback_t playback, k4a_capture_t* capture)
{
    if (!capture)
        return K4A_STREAM_RESULT_FAILED;
    *capture = nullptr;
    if (!playback)
        return K4A_STREAM_RESULT_FAILED;
    try {
        return playback->nextCapture(capture);
    } catch (const std::bad_alloc&) {
        return K4A_STREAM_RESULT_FAILED;
    }
}

k4a_stream_result_t k4a_playback_get_previous_capture(k4a_playback_t playback, k4a_capture_t* capture)
{
    if (!capture)
        return K4A_STREAM_RESULT_FAILED;
    *capture = nullptr;
    if (!playback)
        return K4A_STREAM_RESULT_FAILED;
    try {
        return playback->previousCapture(capture);
    } catch (const std::bad_alloc&) {
        return K4A_STREAM_RESULT_FAILED;
    }
}

k4a_result_t k4a_playback_seek_timestamp(k4a_playback_t playback, int64_t offset_usec,
                                         k4a_playback_seek_origin_t origin)
{
    if (!playback)
        return K4A_RESULT_FAILED;
    return playback->seek(offset_usec, origin) ? K4A_RESULT_SUCCEEDED : K4A_RESULT_FAILED;
}

uint64_t k4a_playback_get_recording_length_usec(k4a_playback_t playback)
{
    if (!playback)
        return 0;
    const int64_t length = playback->recordingLengthUsec();
    // A negative length becomes 0; cast directly, -1 would turn into 18446744073709551615.
    return length > 0 ? static_cast<uint64_t>(length) : 0;
}

// Null can mean no colour image, a failed decode or no memory. k4a_capture_has_color_image tells
// the first case from the other two.
k4a_image_t k4a_capture_get_color_image(k4a_capture_t capture)
{
    if (!capture)
        return nullptr;
    try {
        return capture->color();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

bool k4a_capture_has_color_image(k4a_capture_t capture)
{
    return capture && capture->hasColor();
}

k4a_image_t k4a_capture_get_depth_image(k4a_capture_t capture)
{
    return capture ? capture->depth() : nullptr;
}
k4a_image_t k4a_capture_get_ir_image(k4a_capture_t capture)
{
    return capture ? capture->ir() : nullptr;
}

// Adds a holder to the capture; each such call needs its own k4a_capture_release.
void k4a_capture_reference(k4a_capture_t capture)
{
    if (capture)
        capture->reference();
}

// Null is accepted, so cleanup code can release a handle that was never filled in.
void k4a_capture_release(k4a_capture_t capture)
{
    if (capture)
        capture->release();
}

// Allocates an image with its own pixels. A stride of 0 asks for tightly packed rows, which works
// only for formats with a known pixel size: 640 pixels of BGRA32 give 2560 bytes, whereas MJPG and
// CUSTOM must bring their own stride.
k4a_result_t k4a_image_create(k4a_image_format_t format, int width_pixels, int height_pixels, int stride_bytes,
                              k4a_image_t* image)
{
    if (!image)
        return K4A_RESULT_FAILED;
    *image = nullptr;
    // The limit on the sides comes before the stride arithmetic and keeps it within int: 16384 x 4
    // is 65536.
    if (width_pixels <= 0 || height_pixels <= 0 || width_pixels > kMaxImageSide || height_pixels > kMaxImageSide ||
        stride_bytes < 0) {
        report("k4a_image_create", "image size out of range");
        return K4A_RESULT_FAILED;
    }
    const int pixelBytes = bytesPerPixel(format);
    if (stride_bytes == 0)
        stride_bytes = width_pixels * pixelBytes;
    // The second test catches formats without a pixel size, for which the default stride worked
    // out above is still 0.
    if (stride_bytes < width_pixels * pixelBytes || stride_bytes == 0) {
        report("k4a_image_create", "row stride too small for the width and format");
        return K4A_RESULT_FAILED;
    }
    // One operand is widened first so that the product is computed in size_t rather than int.
    size_t size = static_cast<size_t>(stride_bytes) * height_pixels;
    // The interleaved colour plane has half as many rows as the brightness plane at the same
    // stride: 1280 x 720 needs 921600 + 460800 = 1382400 bytes.
    if (format == K4A_IMAGE_FORMAT_COLOR_NV12)
        size += size / 2;
    if (size > kMaxImageBytes) {
        report("k4a_image_create", "image too large");
        return K4A_RESULT_FAILED;
    }
    try {
        *image = k4a::Image::create(format, width_pixels, height_pixels, stride_bytes, size);
    } catch (const std::bad_alloc&) {
        report("k4a_image_create", "out of memory");
        return K4A_RESULT_FAILED;
    }
    return K4A_RESULT_SUCCEEDED;
}

// Wraps memory that stays the caller's. Unlike k4a_image_create it fills in no default stride, so
// 0 is refused, and the whole buffer_size is handed on as the image's size even when it exceeds
// stride x height.
k4a_result_t k4a_image_create_over_buffer(k4a_image_format_t format, int width_pixels, int height_pixels,
                                          int stride_bytes, uint8_t* buffer, size_t buffer_size, k4a_image_t* image)
{
    if (!image)
        return K4A_RESULT_FAILED;
    *image = nullptr;
    const int pixelBytes = bytesPerPixel(format);
    if (!buffer || width_pixels <= 0 || height_pixels <= 0 || width_pixels > kMaxImageSide ||
        height_pixels > kMaxImageSide || stride_bytes <= 0 || stride_bytes < width_pixels * pixelBytes ||
        buffer_size < static_cast<size_t>(stride_bytes) * height_pixels) {
        report("k4a_image_create_over_buffer", "buffer too small for the size, stride and format");
        return K4A_RESULT_FAILED;
    }
    try {
        *image = k4a::Image::wrap(format, width_pixels, height_pixels, stride_bytes, buffer, buffer_size);
    } catch (const std::bad_alloc&) {
        report("k4a_image_create_over_buffer", "out of memory");
        return K4A_RESULT_FAILED;
    }
    return K4A_RESULT_SUCCEEDED;
}

uint8_t* k4a_image_get_buffer(k4a_image_t image)
{
    if (!image)
        return nullptr;
    // For a recorded image the first request reads the pixels, which allocates, so a plain getter
    // can run out of memory here.
    try {
        return image->buffer();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

size_t k4a_image_get_size(k4a_image_t image)
{
    return image ? image->size() : 0;
}
int k4a_image_get_width_pixels(k4a_image_t image)
{
    return image ? image->width() : 0;
}
int k4a_image_get_height_pixels(k4a_image_t image)
{
    return image ? image->height() : 0;
}
int k4a_image_get_stride_bytes(k4a_image_t image)
{
    return image ? image->stride() : 0;
}
k4a_image_format_t k4a_image_get_format(k4a_image_t image)
{
    // CUSTOM stands in for a missing image, so this answer alone does not prove that there is one.
    return image ? image->format() : K4A_IMAGE_FORMAT_CUSTOM;
}
uint64_t k4a_image_get_device_timestamp_usec(k4a_image_t image)
{
    return image ? image->deviceTimestampUsec() : 0;
}

void k4a_image_set_device_timestamp_usec(k4a_image_t image, uint64_t timestamp_usec)
{
    if (image)
        image->setDeviceTimestampUsec(timestamp_usec);
}

void k4a_image_reference(k4a_image_t image)
{
    if (image)
        image->reference();
}

void k4a_image_release(k4a_image_t image)
{
    if (image)
        image->release();
}

// Moves a point between the cameras' coordinate systems in millimetres. The source is copied
// before the target is written, so both may be the same object. Equal cameras get no shortcut: the
// point comes back unchanged only if the calibration holds the identity for that pair.
k4a_result_t k4a_calibration_3d_to_3d(const k4a_calibration_t* calibration, const k4a_float3_t* source_point3d_mm,
                                      k4a_calibration_type_t source_camera, k4a_calibration_type_t target_camera,
                                      k4a_float3_t* target_point3d_mm)
{
    if (!calibration || !source_point3d_mm || !target_point3d_mm || !validCamera(source_camera) ||
        !validCamera(target_camera))
        return K4A_RESULT_FAILED;
    const double in[3] = {source_point3d_mm->v[0], source_point3d_mm->v[1], source_point3d_mm->v[2]};
    double out[3];
    transformPoint(calibration->extrinsics[source_camera][target_camera], in, out);
    for (int i = 0; i < 3; ++i)
        target_point3d_mm->v[i] = static_cast<float>(out[i]);
    return K4A_RESULT_SUCCEEDED;
}

k4a_result_t k4a_calibration_2d_to_3d(const k4a_calibration_t* calibration, const k4a_float2_t* source_point2d,
                                      float source_depth_mm, k4a_calibration_type_t source_camera,
                                      k4a_calibration_type_t target_camera, k4a_float3_t* target_point3d_mm, int* valid)
{
    // Cleared ahead of the argument check, so even a rejected call does not leave an old 1 behind.
    if (valid)
        *valid = 0;
    if (!calibration || !source_point2d || !target_point3d_mm || !valid || !validCamera(source_camera) ||
        !validCamera(target_camera) || !std::isfinite(source_depth_mm))
        return K4A_RESULT_FAILED;
    const k4a::CameraModel model(cameraOf(*calibration, source_camera).intrinsics);
    double x = 0, y = 0;
    // A pixel with no usable ray is an ordinary outcome, not an error: the call succeeds with a
    // zero point and *valid stays 0. Callers must test *valid, not just the result.
    if (!model.unproject(source_point2d->xy.x, source_point2d->xy.y, &x, &y)) {
        target_point3d_mm->xyz = {0, 0, 0};
        return K4A_RESULT_SUCCEEDED;
    }
    // The unprojected x and y belong to depth 1, so scaling by the depth gives the point: a ray of
    // (0.5, -0.2) at 1000 mm becomes (500, -200, 1000) in the source camera.
    const double point[3] = {x * source_depth_mm, y * source_depth_mm, source_depth_mm};
    double out[3];
    transformPoint(calibration->extrinsics[source_camera][target_camera], point, out);
    for (int i = 0; i < 3; ++i)
        target_point3d_mm->v[i] = static_cast<float>(out[i]);
    *valid = 1;
    return K4A_RESULT_SUCCEEDED;
}

k4a_result_t k4a_calibration_3d_to_2d(const k4a_calibration_t* calibration, const k4a_float3_t* source_point3d_mm,
                                      k4a_calibration_type_t source_camera, k4a_calibration_type_t target_camera,
                                      k4a_float2_t* target_point2d, int* valid)
{
    if (valid)
        *valid = 0;
    if (!calibration || !source_point3d_mm || !target_point2d || !valid || !validCamera(source_camera) ||
        !validCamera(target_camera))
        return K4A_RESULT_FAILED;
    const double in[3] = {source_point3d_mm->v[0], source_point3d_mm->v[1], source_point3d_mm->v[2]};
    double point[3];
    // The point has to be in the target camera's coordinates before projecting, because the lens
    // model used next is the target's.
    transformPoint(calibration->extrinsics[source_camera][target_camera], in, point);
    const k4a::CameraModel model(cameraOf(*calibration, target_camera).intrinsics);
    double u = 0, v = 0;
    // As in the 2D to 3D call, a point the lens model cannot project yields zeros and *valid 0
    // with a successful result.
    if (!model.project(point, &u, &v)) {
        target_point2d->xy = {0, 0};
        return K4A_RESULT_SUCCEEDED;
    }
    target_point2d->xy = {static_cast<float>(u), static_cast<float>(v)};
    *valid = 1;
    return K4A_RESULT_SUCCEEDED;
}

// Null is the only sign of failure. A successful result belongs to the caller, who ends it with
// k4a_transformation_destroy.
k4a_transformation_t k4a_transformation_create(const k4a_calibration_t* calibration)
{
    if (!calibration)
        return nullptr;
    try {
        auto* transformation = new k4a::Transformation(*calibration);
        // Depth rays are what every frame needs; build them now rather than on the first frame.
        transformation->rays(K4A_CALIBRATION_TYPE_DEPTH);
        return transformation;
    } catch (const std::bad_alloc&) {
        report("k4a_transformation_create", "out of memory");
        return nullptr;
    }
}

// Also ends the life of pointers from k4a_transformation_get_ray_table; tables from
// k4a_transformation_share_ray_table stay alive while they are held.
void k4a_transformation_destroy(k4a_transformation_t transformation)
{
    delete transformation;
}

const float* k4a_transformation_get_ray_table(k4a_transformation_t transformation, k4a_calibration_type_t camera,
                                              size_t* pixels)
{
    // Set to 0 first, so a caller that looks only at the count sees no pixels after a failure.
    if (pixels)
        *pixels = 0;
    if (!transformation || !validCamera(camera))
        return nullptr;
    try {
        size_t count = 0;
        const float* table = transformation->rays(camera, &count);
        if (pixels)
            *pixels = count;
        // An empty table is reported as null, so pointer and count agree: either both describe a
        // table or neither does.
        return count ? table : nullptr;
    } catch (const std::bad_alloc&) {
        report("k4a_transformation_get_ray_table", "out of memory");
        return nullptr;
    }
}

std::shared_ptr<const std::vector<float>> k4a_transformation_share_ray_table(k4a_transformation_t transformation,
                                                                             k4a_calibration_type_t camera)
{
    if (!transformation || !validCamera(camera))
        return nullptr;
    try {
        auto table = transformation->sharedRays(camera);
        // An empty table becomes null here too, so a holder needs only the one null test before
        // indexing.
        return table && !table->empty() ? table : nullptr;
    } catch (const std::bad_alloc&) {
        report("k4a_transformation_share_ray_table", "out of memory");
        return nullptr;
    }
}

k4a_result_t k4a_transformation_depth_image_to_point_cloud(k4a_transformation_t transformation, k4a_image_t depth_image,
                                                           k4a_calibration_type_t camera, k4a_image_t xyz_image)
{
    if (!transformation || !depth_image || !xyz_image || !validCamera(camera)) {
        report("k4a_transformation_depth_image_to_point_cloud", "missing transformation or image");
        return K4A_RESULT_FAILED;
    }
    // The transformation writes the reason for a refusal here and an allocation failure overwrites
    // it, so both ways of failing end in the single report below.
    std::string error;
    try {
        if (transformation->depthToPointCloud(*depth_image, camera, *xyz_image, &error))
            return K4A_RESULT_SUCCEEDED;
    } catch (const std::bad_alloc&) {
        error = "out of memory";
    }
    report("k4a_transformation_depth_image_to_point_cloud", error.c_str());
    return K4A_RESULT_FAILED;
}

k4a_result_t k4a_transformation_depth_image_to_point_cloud_metres(k4a_transformation_t transformation,
                                                                  k4a_image_t depth_image,
                                                                  k4a_calibration_type_t camera, float* points,
                                                                  size_t point_count)
{
    if (!transformation || !depth_image || !points || !validCamera(camera)) {
        report("k4a_transformation_depth_image_to_point_cloud_metres", "missing transformation, image or points");
        return K4A_RESULT_FAILED;
    }
    // The camera chosen decides the size of the output, so the array is measured against that
    // camera's resolution and not the depth image's.
    const k4a_camera_calibration_t& c = cameraOf(transformation->calibration(), camera);
    // Counts points, not floats: a 640 x 576 camera needs 368640 points, which is 1474560 floats
    // at four each. Clamping to 0 keeps a negative resolution from turning into a huge size_t.
    if (point_count < static_cast<size_t>(std::max(0, c.resolution_width)) * std::max(0, c.resolution_height)) {
        report("k4a_transformation_depth_image_to_point_cloud_metres", "fewer points than the camera has pixels");
        return K4A_RESULT_FAILED;
    }
    std::string error;
    try {
        if (transformation->depthToPointCloudMetres(*depth_image, camera, points, &error))
            return K4A_RESULT_SUCCEEDED;
    } catch (const std::bad_alloc&) {
        error = "out of memory";
    }
    report("k4a_transformation_depth_image_to_point_cloud_metres", error.c_str());
    return K4A_RESULT_FAILED;
}

namespace {

// Common body of the plain and the visible call. The name is passed in so that the printed line
// names the call the user made; visibleOnly is the only other difference between them.
k4a_result_t colorToDepth(const char* name, k4a_transformation_t transformation, k4a_image_t depth_image,
                          k4a_image_t color_image, k4a_image_t transformed_color_image, bool visibleOnly)
{
    if (!transformation || !depth_image || !color_image || !transformed_color_image) {
        report(name, "missing transformation or image");
        return K4A_RESULT_FAILED;
    }
    std::string error;
    try {
        if (transformation->colorToDepth(*depth_image, *color_image, *transformed_color_image, &error, visibleOnly))
            return K4A_RESULT_SUCCEEDED;
    } catch (const std::bad_alloc&) {
        error = "out of memory";
    }
    report(name, error.c_str());
    return K4A_RESULT_FAILED;
}

} // namespace

k4a_result_t k4a_transformation_color_image_to_depth_camera(k4a_transformation_t transformation,
                                                            k4a_image_t depth_image, k4a_image_t color_image,
                                                            k4a_image_t transformed_color_image)
{
    return colorToDepth("k4a_transformation_color_image_to_depth_camera", transformation, depth_image, color_image,
                        transformed_color_image, false);
}

k4a_result_t k4a_transformation_color_image_to_depth_camera_visible(k4a_transformation_t transformation,
                                                                    k4a_image_t depth_image, k4a_image_t color_image,
                                                                    k4a_image_t transformed_color_image)
{
    return colorToDepth("k4a_transformation_color_image_to_depth_camera_visible", transformation, depth_image,
                        color_image, transformed_color_image, true);
}

k4a_result_t
k4a_transformation_color_image_to_depth_camera_with_points(k4a_transformation_t transformation, k4a_image_t depth_image,
                                                           k4a_image_t color_image, k4a_image_t transformed_color_image,
                                                           float* points, size_t point_count, bool visible_only)
{
    const char* name = "k4a_transformation_color_image_to_depth_camera_with_points";
    if (!transformation || !depth_image || !color_image || !transformed_color_image || !points) {
        report(name, "missing transformation, image or points");
        return K4A_RESULT_FAILED;
    }
    // Measured against the depth camera whatever the colour size, because colours and points are
    // both produced per depth pixel.
    const k4a_camera_calibration_t& c = cameraOf(transformation->calibration(), K4A_CALIBRATION_TYPE_DEPTH);
    if (point_count < static_cast<size_t>(std::max(0, c.resolution_width)) * std::max(0, c.resolution_height)) {
        report(name, "fewer points than the camera has pixels");
        return K4A_RESULT_FAILED;
    }
    std::string error;
    try {
        // One pass fills both the transformed image and the points, and one result covers both
        // outputs.
        if (transformation->colorToDepthWithPoints(*depth_image, *color_image, *transformed_color_image, points, &error,
                                                   visible_only))
            return K4A_RESULT_SUCCEEDED;
    } catch (const std::bad_alloc&) {
        error = "out of memory";
    }
    report(name, error.c_str());
    return K4A_RESULT_FAILED;
}

// There is no catch here: std::bad_alloc reaches the caller, and k4a_buffer_share_array relies on
// that by not testing for null.
std::shared_ptr<uint8_t[]> k4a_buffer_share(size_t bytes)
{
    return k4a::BufferPool::shared().shared<uint8_t>(bytes);
}

size_t k4a_workers_available_cores()
{
    return k4a::WorkerPool::availableCores();
}

namespace {

// A caller waiting for its work should not wait behind a decode under way, and the caller
// works too: one thread fewer than the cores.
k4a::WorkerPool& urgentWorkers()
{
    // Built on first use, with initialisation that is thread-safe in C++. Raising the core count
    // to at least 2 before subtracting keeps one thread on a single core: 1 core gives 1 thread, 8
    // cores give 7.
    static k4a::WorkerPool pool(std::max<size_t>(k4a::WorkerPool::availableCores(), 2) - 1);
    return pool;
}

} // namespace

// Asking for the count creates the pool, and with it the threads, if nothing has used it before.
size_t k4a_workers_urgent_count()
{
    return urgentWorkers().threadCount();
}

// The task is moved into the queue and runs later on another thread, so whatever it captures by
// reference must live until it has finished.
void k4a_workers_submit_urgent(std::function<void()> task)
{
    urgentWorkers().submit(std::move(task));
}

void k4a_workers_wait_idle()
{
    // The urgent pool is drained first, so decodes that its tasks hand to the shared pool are
    // queued by the time that pool is waited for. Calling this from one of the urgent tasks would
    // wait for itself.
    urgentWorkers().waitIdle();
    k4a::WorkerPool::shared().waitIdle();
}
