// The type vocabulary of the recording layer: the handles, result codes, camera modes,
// calibration and record configuration that the calls (k4a_calls.h, k4a_extensions.h) and the
// layer's own classes share.
//
// Handles are pointers to our classes (null = none). Captures and images are reference
// counted: every call that hands one out gives a new reference, *_release drops one.
#pragma once

#include <cstddef>
#include <cstdint>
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
