#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// A choice of camera 0's frames for the tools that work through a take: by frame index
// (A:B[:STEP], both ends included) or by play position in seconds (from camera 0's first
// frame), every STEP-th frame.
class FrameRange {
public:
    std::optional<size_t> firstIndex, lastIndex;
    std::optional<double> fromSeconds, toSeconds;
    size_t step = 1;

    // "A:B" or "A:B:STEP" with A <= B, STEP >= 1; false with a reason in `error`.
    bool parseIndices(const std::string& text, std::string& error);

    // The chosen indices into `timestamps` (camera 0's device times, seconds), in order;
    // indices past the take are dropped.
    std::vector<size_t> select(const std::vector<double>& timestamps) const;
};
