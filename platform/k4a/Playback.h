// A playback handle's object: one open recording, its record configuration from the tags and
// tracks, its calibration from the attachment, the capture index, and the read position.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/k4a/CaptureIndex.h"
#include "platform/k4a/MatroskaReader.h"
#include "platform/k4a/k4a_types.h"

namespace k4a {

class ColorDecoder;
class ReadAhead;

// What a recorded image track holds.
struct ImageTrack {
    uint64_t number = 0; // 0: no such track
    int width = 0, height = 0;
    k4a_image_format_t format = K4A_IMAGE_FORMAT_CUSTOM;
    uint64_t frameSize = 0; // bytes per block; 0 for MJPG (any size)
};

class Playback {
public:
    // Opens and indexes the file; null after printing one line "<path>: <problem>" to stderr
    // (also left in *message without the newline).
    static Playback* open(const std::string& path, std::string* message = nullptr);
    ~Playback();

    const k4a_record_configuration_t& configuration() const { return configuration_; }
    // The calibration for the recording's modes; null after printing the problem.
    const k4a_calibration_t* calibration();
    const std::string* rawCalibration(); // null after printing the problem

    bool setColorConversion(k4a_image_format_t format);
    // Decoded JPEG colour of later captures at eighths/8 of its size (1 to 8); other formats
    // stay full size.
    bool setColorEighths(int eighths);
    // Colour of this many captures after each one read is decoded ahead on worker threads.
    bool setReadAhead(int captures);
    // The capture of this index is never read ahead (nobody is going to show it).
    bool skipReadAhead(size_t index);
    // Colour images decoded ahead so far (for tests and benchmarks).
    size_t colorDecodesAhead() const;
    bool colorDecodedAhead(size_t index) const;
    k4a_stream_result_t nextCapture(Capture** capture);
    k4a_stream_result_t previousCapture(Capture** capture);
    bool seek(int64_t offsetUsec, k4a_playback_seek_origin_t origin);

    const CaptureIndex& captures() const { return captures_; }
    const MatroskaReader& file() const { return *file_; }
    const std::string& path() const { return *path_; }
    const ImageTrack& colorTrack() const { return color_; }
    const ImageTrack& depthTrack() const { return depth_; }
    const ImageTrack& irTrack() const { return ir_; }
    const std::string& serialNumber() const { return serial_; }
    int64_t framePeriodUsec() const { return framePeriodUs_; }
    // Device time of file time 0 (the start offset).
    uint64_t startOffsetUsec() const { return configuration_.start_timestamp_offset_usec; }
    int64_t recordingLengthUsec() const { return captures_.lastImageUs(); }

    // The capture of an index entry (a new reference).
    Capture* makeCapture(const CaptureEntry& entry) const;

private:
    Playback() = default;
    bool load(const std::string& path, std::string* error);
    bool readTags(std::string* error);
    bool readImageTrack(const MatroskaTrack* track, const char* name, ImageTrack* out, std::string* error);
    const std::string* tagValue(const char* name, uint64_t trackUid) const;

    std::shared_ptr<MatroskaReader> file_;
    std::shared_ptr<const std::string> path_;
    std::shared_ptr<ColorDecoder> decoder_;
    k4a_record_configuration_t configuration_{};
    ImageTrack color_, depth_, ir_;
    std::string serial_;
    int64_t framePeriodUs_ = 33333;
    std::vector<MatroskaBlock> blocks_; // the blocks that can hold their image
    CaptureIndex captures_;
    size_t position_ = 0;
    bool decodeColor_ = false;
    int colorEighths_ = 8;
    std::shared_ptr<ReadAhead> readAhead_; // null until asked for
    std::vector<size_t> skippedAhead_;     // kept for a read-ahead made later
    std::optional<k4a_calibration_t> calibration_;
    std::optional<std::string> rawCalibration_;
    bool calibrationFailed_ = false;
};

} // namespace k4a
