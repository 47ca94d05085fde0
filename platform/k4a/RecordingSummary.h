// What a recording holds beyond the maker's calls, for tools that describe a file: its image
// tracks as recorded, the device serial number, and how many captures hold which images over
// which span of file time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/k4a/k4a_types.h"

namespace k4a {

struct RecordingSummary {
    struct Track {
        const char* name = ""; // COLOR, DEPTH or IR
        k4a_image_format_t format = K4A_IMAGE_FORMAT_CUSTOM;
        int width = 0, height = 0;
    };

    std::string path;
    std::vector<Track> tracks; // those the file has, in the order COLOR, DEPTH, IR
    std::string serialNumber;  // empty when the file names none
    uint64_t captures = 0, capturesWithColor = 0, capturesWithDepth = 0;
    // The earliest and latest file time of any image (0 without captures), microseconds.
    int64_t firstFileTimeUsec = 0, lastFileTimeUsec = 0;

    // Of an open playback (an empty summary for none).
    static RecordingSummary of(k4a_playback_t playback);
};

} // namespace k4a
