// Groups the image blocks of a recording into captures: DEPTH and IR of one moment share a
// time; a colour block at time t joins the depth block near t + depth delay when it lies within
// half a frame period, otherwise each is a capture of its own with the other image missing.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/k4a/MatroskaReader.h"

namespace k4a {

struct CaptureEntry {
    int32_t color = -1, depth = -1, ir = -1; // indices into the block list, -1 = missing
    int64_t firstUs = 0, lastUs = 0;         // file times of its earliest and latest image
};

class CaptureIndex {
public:
    // Track numbers of 0 mean the track does not exist.
    void build(const std::vector<MatroskaBlock>& blocks, uint64_t colorTrack, uint64_t depthTrack, uint64_t irTrack,
               int64_t depthDelayUs, int64_t framePeriodUs);

    const std::vector<CaptureEntry>& entries() const { return entries_; }
    size_t size() const { return entries_.size(); }
    // The first capture with an image at or after this file time (size() when there is none).
    size_t firstAtOrAfter(int64_t fileTimeUs) const;
    // File time of the latest image of the recording (0 when empty).
    int64_t lastImageUs() const { return lastImageUs_; }

private:
    std::vector<CaptureEntry> entries_;
    int64_t lastImageUs_ = 0;
};

} // namespace k4a
