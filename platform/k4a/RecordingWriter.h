// Writes a recording in the layout of the camera maker's recorder, so that everything that
// reads real recordings reads ours: TimestampScale 1000 (microsecond ticks), tracks COLOR
// (V_MS/VFW/FOURCC, MJPG or BGRA), DEPTH and IR (b16g, big-endian uint16), the calibration
// JSON as attachment "calibration.json", the K4A_* tags, one cluster per capture, Cues and a
// SeekHead. No IMU samples are written.
//
// Usage:
//   k4a::RecordingWriter writer;
//   k4a_record_configuration_t config{};            // modes, fps, tracks, delays, sync, start offset
//   config.color_format = K4A_IMAGE_FORMAT_COLOR_MJPG;  // or K4A_IMAGE_FORMAT_COLOR_BGRA32
//   config.color_resolution = K4A_COLOR_RESOLUTION_1536P;
//   config.depth_mode = K4A_DEPTH_MODE_NFOV_UNBINNED;
//   config.camera_fps = K4A_FRAMES_PER_SECOND_30;
//   config.color_track_enabled = config.depth_track_enabled = config.ir_track_enabled = true;
//   config.wired_sync_mode = K4A_WIRED_SYNC_MODE_SUBORDINATE;
//   config.subordinate_delay_off_master_usec = 160;
//   config.start_timestamp_offset_usec = 250000;    // device time at file time 0
//   k4a::RecordingTags tags;
//   tags.serialNumber = "000123456789";
//   if (!writer.open("output_sub_1.mkv", config, calibrationJsonText, tags)) { /* writer.error() */ }
//   k4a::RecordingCapture capture;
//   capture.color = {jpegBytes.data(), jpegBytes.size()};       // empty span: no colour image
//   capture.colorDeviceTimestampUsec = t + 160;
//   capture.depth = {depthMm.data(), depthMm.size()};            // width * height, little-endian
//   capture.ir = {irValues.data(), irValues.size()};
//   capture.depthDeviceTimestampUsec = t + 160;                  // depth and IR share one time
//   writer.addCapture(capture);                                  // captures in time order
//   writer.close();                                              // writes Cues, Duration, SeekHead
//
// Timestamps are device times in microseconds; the file time of a block is the device time
// minus start_timestamp_offset_usec and must not be negative. Every failure returns false and
// keeps one message in error() naming the file and the problem (nothing is printed).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/k4a/k4a_types.h"

namespace k4a {

// Segment-level text tags besides those the configuration gives.
struct RecordingTags {
    std::string serialNumber;
    std::string colorFirmwareVersion = "1.6.110";
    std::string depthFirmwareVersion = "1.6.79";
};

// One capture: each image is optional (an empty span leaves it out).
struct RecordingCapture {
    std::span<const uint8_t> color; // one JPEG (MJPG) or width * height * 4 bytes (BGRA32)
    uint64_t colorDeviceTimestampUsec = 0;
    std::span<const uint16_t> depth;       // width * height millimetres, 0 = no reading
    std::span<const uint16_t> ir;          // width * height
    uint64_t depthDeviceTimestampUsec = 0; // the time of depth and IR
};

class RecordingWriter {
public:
    RecordingWriter();
    ~RecordingWriter(); // closes an open file
    RecordingWriter(const RecordingWriter&) = delete;
    RecordingWriter& operator=(const RecordingWriter&) = delete;

    bool open(const std::string& path, const k4a_record_configuration_t& config, const std::string& calibrationJson,
              const RecordingTags& tags = {});
    bool addCapture(const RecordingCapture& capture);
    bool close();

    bool isOpen() const;
    const std::string& error() const { return error_; }

private:
    struct State;
    std::unique_ptr<State> state_;
    std::string error_;
};

} // namespace k4a
