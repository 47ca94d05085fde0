// Camera calls for Azure Kinect recordings: playback of .mkv files, calibration, the camera
// model and the depth/colour image transformations. Our own layer, written from the file
// format; the function names and argument orders follow the calls the frame source makes.
//
// Handles are pointers to our classes (null = none). Captures and images are reference
// counted: every call that hands one out gives a new reference, *_release drops one.
// Results: 0 = success. Failures print one line to stderr naming the file and the problem.
// Threads: one playback is used by one thread at a time; different playbacks, images and
// transformations may be used on different threads at once (no shared mutable state).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace k4a {
class Playback;
class Capture;
class Image;
class Transformation;
} // namespace k4a

using k4a_playback_t = k4a::Playback*;
using k4a_capture_t = k4a::Capture*;
using k4a_image_t = k4a::Image*;
using k4a_transformation_t = k4a::Transformation*;

enum k4a_result_t { K4A_RESULT_SUCCEEDED = 0, K4A_RESULT_FAILED = 1 };

enum k4a_stream_result_t {
    K4A_STREAM_RESULT_SUCCEEDED = 0,
    K4A_STREAM_RESULT_FAILED = 1,
    K4A_STREAM_RESULT_EOF = 2,
};

enum k4a_image_format_t {
    K4A_IMAGE_FORMAT_COLOR_MJPG = 0,
    K4A_IMAGE_FORMAT_COLOR_NV12 = 1,
    K4A_IMAGE_FORMAT_COLOR_YUY2 = 2,
    K4A_IMAGE_FORMAT_COLOR_BGRA32 = 3,
    K4A_IMAGE_FORMAT_DEPTH16 = 4,
    K4A_IMAGE_FORMAT_IR16 = 5,
    K4A_IMAGE_FORMAT_CUSTOM8 = 6,
    K4A_IMAGE_FORMAT_CUSTOM16 = 7,
    K4A_IMAGE_FORMAT_CUSTOM = 8,
};

enum k4a_color_resolution_t {
    K4A_COLOR_RESOLUTION_OFF = 0,
    K4A_COLOR_RESOLUTION_720P = 1,  // 1280 x 720
    K4A_COLOR_RESOLUTION_1080P = 2, // 1920 x 1080
    K4A_COLOR_RESOLUTION_1440P = 3, // 2560 x 1440
    K4A_COLOR_RESOLUTION_1536P = 4, // 2048 x 1536
    K4A_COLOR_RESOLUTION_2160P = 5, // 3840 x 2160
    K4A_COLOR_RESOLUTION_3072P = 6, // 4096 x 3072
};

enum k4a_depth_mode_t {
    K4A_DEPTH_MODE_OFF = 0,
    K4A_DEPTH_MODE_NFOV_2X2BINNED = 1, // 320 x 288
    K4A_DEPTH_MODE_NFOV_UNBINNED = 2,  // 640 x 576
    K4A_DEPTH_MODE_WFOV_2X2BINNED = 3, // 512 x 512
    K4A_DEPTH_MODE_WFOV_UNBINNED = 4,  // 1024 x 1024
    K4A_DEPTH_MODE_PASSIVE_IR = 5,     // 1024 x 1024
};

enum k4a_fps_t { K4A_FRAMES_PER_SECOND_5 = 0, K4A_FRAMES_PER_SECOND_15 = 1, K4A_FRAMES_PER_SECOND_30 = 2 };

enum k4a_wired_sync_mode_t {
    K4A_WIRED_SYNC_MODE_STANDALONE = 0,
    K4A_WIRED_SYNC_MODE_MASTER = 1,
    K4A_WIRED_SYNC_MODE_SUBORDINATE = 2,
};

enum k4a_calibration_type_t { K4A_CALIBRATION_TYPE_DEPTH = 0, K4A_CALIBRATION_TYPE_COLOR = 1 };

enum k4a_playback_seek_origin_t {
    K4A_PLAYBACK_SEEK_BEGIN = 0,       // offset from file time 0
    K4A_PLAYBACK_SEEK_END = 1,         // offset from the last image (usually <= 0)
    K4A_PLAYBACK_SEEK_DEVICE_TIME = 2, // an absolute device time
};

union k4a_float2_t {
    struct {
        float x, y;
    } xy;
    float v[2];
};

union k4a_float3_t {
    struct {
        float x, y, z;
    } xyz;
    float v[3];
};

// Brown-Conrady intrinsics of one camera in one mode: pixels, integer coordinates are pixel
// centres. metric_radius bounds the undistorted normalised radius of valid points.
struct k4a_intrinsics_t {
    float fx, fy, cx, cy;
    float k1, k2, k3, k4, k5, k6;
    float p1, p2;
    float codx, cody;
    float metric_radius;
};

// Rigid transform, millimetres: target = rotation * source + translation (rotation row-major).
struct k4a_extrinsics_t {
    float rotation[9];
    float translation[3];
};

struct k4a_camera_calibration_t {
    k4a_intrinsics_t intrinsics;
    int resolution_width; // 0 when the camera's mode is off
    int resolution_height;
    k4a_extrinsics_t extrinsics; // depth camera -> this camera
};

struct k4a_calibration_t {
    k4a_camera_calibration_t depth_camera_calibration;
    k4a_camera_calibration_t color_camera_calibration;
    k4a_extrinsics_t extrinsics[2][2]; // [source][target], indexed by k4a_calibration_type_t
    k4a_depth_mode_t depth_mode;
    k4a_color_resolution_t color_resolution;
};

struct k4a_record_configuration_t {
    k4a_image_format_t color_format;
    k4a_color_resolution_t color_resolution;
    k4a_depth_mode_t depth_mode;
    k4a_fps_t camera_fps;
    bool color_track_enabled;
    bool depth_track_enabled;
    bool ir_track_enabled;
    bool imu_track_enabled;
    int32_t depth_delay_off_color_usec;
    k4a_wired_sync_mode_t wired_sync_mode;
    uint32_t subordinate_delay_off_master_usec;
    uint64_t start_timestamp_offset_usec;
};

// Playback.
k4a_result_t k4a_playback_open(const char* path, k4a_playback_t* playback);
// Not a camera-maker call: the line the last failed k4a_playback_open of this thread printed
// ("<path>: <problem>", without the newline), for callers that show it elsewhere; empty after
// a successful open.
const char* k4a_playback_open_error(void);
void k4a_playback_close(k4a_playback_t playback);
k4a_result_t k4a_playback_get_record_configuration(k4a_playback_t playback, k4a_record_configuration_t* config);
k4a_result_t k4a_playback_get_calibration(k4a_playback_t playback, k4a_calibration_t* calibration);
// The raw calibration JSON of the recording (the attachment), copied into data (NUL-terminated)
// when it fits; *size receives the size needed including the NUL.
k4a_result_t k4a_playback_get_raw_calibration(k4a_playback_t playback, char* data, size_t* size);
// Later captures hand out their colour in this format: BGRA32 decodes MJPG, NV12 and YUY2;
// MJPG (the default) hands out the recorded payload unchanged.
k4a_result_t k4a_playback_set_color_conversion(k4a_playback_t playback, k4a_image_format_t format);
// Not camera-maker calls. Decoded JPEG colour of later captures at 1/denominator of its size
// (1, 2, 4 or 8; each side rounded up), for callers that need less than full resolution; the
// colour-to-depth transformation takes such images. Other colour formats stay full size.
k4a_result_t k4a_playback_set_color_scale(k4a_playback_t playback, int denominator);
// The colour of this many captures after each capture whose colour is read is decoded ahead
// on worker threads, at the scale of that read (0, the default, decodes only on demand). A
// capture always gets its own image, whatever is read, seeked or closed meanwhile.
k4a_result_t k4a_playback_set_read_ahead(k4a_playback_t playback, int captures);
k4a_stream_result_t k4a_playback_get_next_capture(k4a_playback_t playback, k4a_capture_t* capture);
k4a_stream_result_t k4a_playback_get_previous_capture(k4a_playback_t playback, k4a_capture_t* capture);
k4a_result_t k4a_playback_seek_timestamp(k4a_playback_t playback, int64_t offset_usec,
                                         k4a_playback_seek_origin_t origin);
// File time of the last image, microseconds.
uint64_t k4a_playback_get_recording_length_usec(k4a_playback_t playback);

// Captures.
k4a_image_t k4a_capture_get_color_image(k4a_capture_t capture);
k4a_image_t k4a_capture_get_depth_image(k4a_capture_t capture);
k4a_image_t k4a_capture_get_ir_image(k4a_capture_t capture);
void k4a_capture_reference(k4a_capture_t capture);
void k4a_capture_release(k4a_capture_t capture);

// Images. A recorded image reads its pixels from the file when its buffer is first needed.
k4a_result_t k4a_image_create(k4a_image_format_t format, int width_pixels, int height_pixels, int stride_bytes,
                              k4a_image_t* image);
// Not a camera-maker call: an image over the caller's memory (at least stride x height bytes),
// which must outlive the image; releasing the image leaves the memory alone.
k4a_result_t k4a_image_create_over_buffer(k4a_image_format_t format, int width_pixels, int height_pixels,
                                          int stride_bytes, uint8_t* buffer, size_t buffer_size, k4a_image_t* image);
uint8_t* k4a_image_get_buffer(k4a_image_t image);
size_t k4a_image_get_size(k4a_image_t image);
int k4a_image_get_width_pixels(k4a_image_t image);
int k4a_image_get_height_pixels(k4a_image_t image);
int k4a_image_get_stride_bytes(k4a_image_t image);
k4a_image_format_t k4a_image_get_format(k4a_image_t image);
uint64_t k4a_image_get_device_timestamp_usec(k4a_image_t image);
void k4a_image_set_device_timestamp_usec(k4a_image_t image, uint64_t timestamp_usec);
void k4a_image_reference(k4a_image_t image);
void k4a_image_release(k4a_image_t image);

// Camera model. The calls succeed for valid arguments; *valid tells whether the point lies
// inside the calibrated lens area (and, 2D to 3D, whether the undistortion converged).
k4a_result_t k4a_calibration_2d_to_3d(const k4a_calibration_t* calibration, const k4a_float2_t* source_point2d,
                                      float source_depth_mm, k4a_calibration_type_t source_camera,
                                      k4a_calibration_type_t target_camera, k4a_float3_t* target_point3d_mm,
                                      int* valid);
k4a_result_t k4a_calibration_3d_to_2d(const k4a_calibration_t* calibration, const k4a_float3_t* source_point3d_mm,
                                      k4a_calibration_type_t source_camera, k4a_calibration_type_t target_camera,
                                      k4a_float2_t* target_point2d, int* valid);
k4a_result_t k4a_calibration_3d_to_3d(const k4a_calibration_t* calibration, const k4a_float3_t* source_point3d_mm,
                                      k4a_calibration_type_t source_camera, k4a_calibration_type_t target_camera,
                                      k4a_float3_t* target_point3d_mm);

// Transformations (ray tables are built once per transformation).
k4a_transformation_t k4a_transformation_create(const k4a_calibration_t* calibration);
// Not a camera-maker call: the transformation's ray table of a camera, (x, y) of
// k4a_calibration_2d_to_3d at 1 mm for every pixel row by row, NaN where that is not valid;
// *pixels receives the number of pixels. Lives as long as the transformation.
const float* k4a_transformation_get_ray_table(k4a_transformation_t transformation, k4a_calibration_type_t camera,
                                              size_t* pixels);
// Not a camera-maker call: the same table shared rather than copied (2 floats per pixel); it
// outlives the transformation while it is held. Null when there is none.
std::shared_ptr<const std::vector<float>> k4a_transformation_share_ray_table(k4a_transformation_t transformation,
                                                                             k4a_calibration_type_t camera);
void k4a_transformation_destroy(k4a_transformation_t transformation);
// xyz_image: CUSTOM (or CUSTOM16), depth size, stride >= width * 6; per pixel int16 x, y, z mm.
k4a_result_t k4a_transformation_depth_image_to_point_cloud(k4a_transformation_t transformation, k4a_image_t depth_image,
                                                           k4a_calibration_type_t camera, k4a_image_t xyz_image);
// color_image: BGRA32 at the colour resolution; transformed_color_image: BGRA32 at the depth size.
// Not a camera-maker call: the points of k4a_transformation_depth_image_to_point_cloud in
// metres, written to `points` as (x, y, z, 1) floats per pixel (point_count = width x height
// of the camera; each coordinate the int16 millimetres divided by 1000).
k4a_result_t k4a_transformation_depth_image_to_point_cloud_metres(k4a_transformation_t transformation,
                                                                  k4a_image_t depth_image,
                                                                  k4a_calibration_type_t camera, float* points,
                                                                  size_t point_count);
k4a_result_t k4a_transformation_color_image_to_depth_camera(k4a_transformation_t transformation,
                                                            k4a_image_t depth_image, k4a_image_t color_image,
                                                            k4a_image_t transformed_color_image);
// Not a camera-maker call: as k4a_transformation_color_image_to_depth_camera, but a depth pixel
// whose point the colour camera sees behind a nearer surface gets (0, 0, 0, 0), as one that
// no colour pixel reaches, instead of the colour of the surface in front of it.
k4a_result_t k4a_transformation_color_image_to_depth_camera_visible(k4a_transformation_t transformation,
                                                                    k4a_image_t depth_image, k4a_image_t color_image,
                                                                    k4a_image_t transformed_color_image);
