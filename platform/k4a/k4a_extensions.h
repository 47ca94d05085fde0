// Our own calls beside the camera maker's (k4a_calls.h): what the frame source and the tools
// need that the maker's interface does not give, in the same style (handles, 0 = success,
// failures print one line to stderr).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/k4a/k4a_types.h"

// Playback.
// The line the last failed k4a_playback_open of this thread printed ("<path>: <problem>",
// without the newline), for callers that show it elsewhere; empty after a successful open.
const char* k4a_playback_open_error(void);
// Decoded JPEG colour of later captures at 1/denominator of its size (1, 2, 4 or 8; each side
// rounded up), for callers that need less than full resolution; the colour-to-depth
// transformation takes such images. Other colour formats stay full size.
k4a_result_t k4a_playback_set_color_scale(k4a_playback_t playback, int denominator);
// The same at eighths/8 of its size (1 to 8, each side rounded up): the DCT's own scales
// between the halvings.
k4a_result_t k4a_playback_set_color_eighths(k4a_playback_t playback, int eighths);
// The colour of this many captures after each capture whose colour is read is decoded ahead
// on worker threads, at the scale of that read (0, the default, decodes only on demand). A
// capture always gets its own image, whatever is read, seeked or closed meanwhile.
k4a_result_t k4a_playback_set_read_ahead(k4a_playback_t playback, int captures);
// The capture of this index (as k4a_playback_get_capture_at counts) is not decoded ahead, for a
// caller that knows it will not show it; reading it still works. Fails past the last capture.
k4a_result_t k4a_playback_skip_read_ahead(k4a_playback_t playback, uint64_t index);
// How many colour images have been decoded ahead for this playback so far, and whether the
// capture of this index is among them (for tests and benchmarks).
uint64_t k4a_playback_get_color_decodes_ahead(k4a_playback_t playback);
bool k4a_playback_color_decoded_ahead(k4a_playback_t playback, uint64_t index);
// The device serial number the recording names, empty when it names none; lives as long as
// the playback.
const char* k4a_playback_get_serial_number(k4a_playback_t playback);
// The capture of this index (from 0, in recording order) as a new reference, without moving
// the read position; EOF past the last capture.
k4a_stream_result_t k4a_playback_get_capture_at(k4a_playback_t playback, uint64_t index, k4a_capture_t* capture);

// Captures.
// Whether the capture was recorded with a colour image, found without decoding it (one that
// then fails to decode still leaves the capture without colour).
bool k4a_capture_has_color_image(k4a_capture_t capture);

// Images.
// An image over the caller's memory (at least stride x height bytes), which must outlive the
// image; releasing the image leaves the memory alone.
k4a_result_t k4a_image_create_over_buffer(k4a_image_format_t format, int width_pixels, int height_pixels,
                                          int stride_bytes, uint8_t* buffer, size_t buffer_size, k4a_image_t* image);

// Transformations.
// The transformation's ray table of a camera, (x, y) of k4a_calibration_2d_to_3d at 1 mm for
// every pixel row by row, NaN where that is not valid; *pixels receives the number of pixels.
// Lives as long as the transformation.
const float* k4a_transformation_get_ray_table(k4a_transformation_t transformation, k4a_calibration_type_t camera,
                                              size_t* pixels);
// The same table shared rather than copied (2 floats per pixel); it outlives the
// transformation while it is held. Null when there is none.
std::shared_ptr<const std::vector<float>> k4a_transformation_share_ray_table(k4a_transformation_t transformation,
                                                                             k4a_calibration_type_t camera);
// The points of k4a_transformation_depth_image_to_point_cloud in metres, written to `points`
// as (x, y, z, 1) floats per pixel (point_count = width x height of the camera; each
// coordinate the int16 millimetres divided by 1000).
k4a_result_t k4a_transformation_depth_image_to_point_cloud_metres(k4a_transformation_t transformation,
                                                                  k4a_image_t depth_image,
                                                                  k4a_calibration_type_t camera, float* points,
                                                                  size_t point_count);
// As k4a_transformation_color_image_to_depth_camera, but a depth pixel whose point the colour
// camera sees behind a nearer surface gets (0, 0, 0, 0), as one that no colour pixel reaches,
// instead of the colour of the surface in front of it.
k4a_result_t k4a_transformation_color_image_to_depth_camera_visible(k4a_transformation_t transformation,
                                                                    k4a_image_t depth_image, k4a_image_t color_image,
                                                                    k4a_image_t transformed_color_image);
// k4a_transformation_color_image_to_depth_camera (its _visible form with visible_only) and
// k4a_transformation_depth_image_to_point_cloud_metres of the depth camera in one sweep over
// the depth image: the same colours and points as the two calls, for less than they cost.
k4a_result_t
k4a_transformation_color_image_to_depth_camera_with_points(k4a_transformation_t transformation, k4a_image_t depth_image,
                                                           k4a_image_t color_image, k4a_image_t transformed_color_image,
                                                           float* points, size_t point_count, bool visible_only);

// Workers: the layer's threads, one per core this process may run on, which decode colour
// ahead and may take a caller's work too.
// Cores in this process's affinity mask (at least 1).
size_t k4a_workers_available_cores(void);
// Runs the task for work someone waits for now on threads of its own beside the ones that
// decode ahead (one fewer than the cores, at least one, started on first use), so that it
// never waits for a decode to finish; in the order given.
void k4a_workers_submit_urgent(std::function<void()> task);
// How many threads take those tasks.
size_t k4a_workers_urgent_count(void);
// Blocks until the workers have no task queued or running, for tests and orderly shutdowns.
void k4a_workers_wait_idle(void);

// Buffers.
// At least `bytes` uninitialised bytes from the layer's pool of large buffers (decoded
// frames, clouds), which takes them back when the last share is dropped: a caller's per-frame
// arrays reuse memory that is already touched. Throws std::bad_alloc when there is no memory.
std::shared_ptr<uint8_t[]> k4a_buffer_share(size_t bytes);
// The same as an array of `count` T (trivial types only).
template <typename T>
std::shared_ptr<T[]> k4a_buffer_share_array(size_t count)
{
    std::shared_ptr<uint8_t[]> bytes = k4a_buffer_share(count * sizeof(T));
    T* items = reinterpret_cast<T*>(bytes.get());
    return std::shared_ptr<T[]>(std::move(bytes), items);
}
