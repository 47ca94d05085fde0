// The calls of the camera maker's interface that the frame source makes, with the maker's
// names and argument orders: playback of .mkv files, captures, images, the camera model and
// the depth/colour image transformations. Our own layer, written from the file format.
//
// Results: 0 = success. Failures print one line to stderr naming the file and the problem.
// Threads: one playback is used by one thread at a time; different playbacks, images and
// transformations may be used on different threads at once (no shared mutable state).
#pragma once

#include "platform/k4a/k4a_types.h"

// Playback.
k4a_result_t k4a_playback_open(const char* path, k4a_playback_t* playback);
void k4a_playback_close(k4a_playback_t playback);
k4a_result_t k4a_playback_get_record_configuration(k4a_playback_t playback, k4a_record_configuration_t* config);
k4a_result_t k4a_playback_get_calibration(k4a_playback_t playback, k4a_calibration_t* calibration);
// The raw calibration JSON of the recording (the attachment), copied into data (NUL-terminated)
// when it fits; *size receives the size needed including the NUL.
k4a_result_t k4a_playback_get_raw_calibration(k4a_playback_t playback, char* data, size_t* size);
// Later captures hand out their colour in this format: BGRA32 decodes MJPG, NV12 and YUY2;
// MJPG (the default) hands out the recorded payload unchanged.
k4a_result_t k4a_playback_set_color_conversion(k4a_playback_t playback, k4a_image_format_t format);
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
void k4a_transformation_destroy(k4a_transformation_t transformation);
// xyz_image: CUSTOM (or CUSTOM16), depth size, stride >= width * 6; per pixel int16 x, y, z mm.
k4a_result_t k4a_transformation_depth_image_to_point_cloud(k4a_transformation_t transformation, k4a_image_t depth_image,
                                                           k4a_calibration_type_t camera, k4a_image_t xyz_image);
// color_image: BGRA32 at the colour resolution; transformed_color_image: BGRA32 at the depth size.
k4a_result_t k4a_transformation_color_image_to_depth_camera(k4a_transformation_t transformation,
                                                            k4a_image_t depth_image, k4a_image_t color_image,
                                                            k4a_image_t transformed_color_image);
