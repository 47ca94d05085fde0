/*
 * Turns range text into index bounds and, given timestamps, narrows these by the bounds in
 * seconds, so that a frame must satisfy both kinds when both are set.
 */
#include "source/FrameRange.h"

#include <algorithm>
#include <charconv>

namespace {

bool toIndex(const std::string& s, size_t& out)
{
    // For an unsigned type from_chars takes neither signs nor leading spaces, and the end test
    // refuses leftovers such as "12x".
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return !s.empty() && ec == std::errc() && ptr == s.data() + s.size();
}

} // namespace

bool FrameRange::parseIndices(const std::string& text, std::string& error)
{
    std::vector<std::string> parts(1);
    for (char c : text) {
        if (c == ':')
            parts.emplace_back();
        else
            parts.back().push_back(c);
    }
    size_t a = 0, b = 0, s = 1;
    if ((parts.size() != 2 && parts.size() != 3) || !toIndex(parts[0], a) || !toIndex(parts[1], b) ||
        (parts.size() == 3 && !toIndex(parts[2], s)) || a > b || s < 1) {
        error = "--frames needs FIRST:LAST or FIRST:LAST:STEP with FIRST <= LAST and STEP >= 1, got '" + text + "'";
        return false;
    }
    // Assigned only once the whole text has passed, so a refused text leaves the range unchanged.
    firstIndex = a;
    lastIndex = b;
    step = s;
    return true;
}

std::vector<size_t> FrameRange::select(const std::vector<double>& timestamps) const
{
    std::vector<size_t> chosen;
    if (timestamps.empty())
        return chosen;
    const double t0 = timestamps.front();
    size_t begin = firstIndex.value_or(0);
    // `end` is exclusive: 2:5 on a take of 4 frames gives min(6, 4) = 4, hence frames 2 and 3.
    size_t end = lastIndex ? std::min(*lastIndex + 1, timestamps.size()) : timestamps.size();
    // Positions a hair short of a frame's time still take that frame: the seconds went
    // through decimal text.
    const double slack = 1e-6;
    while (fromSeconds && begin < end && timestamps[begin] - t0 < *fromSeconds - slack)
        ++begin;
    while (toSeconds && end > begin && timestamps[end - 1] - t0 > *toSeconds + slack)
        --end;
    // Steps count from the first frame left after trimming.
    for (size_t i = begin; i < end; i += step)
        chosen.push_back(i);
    return chosen;
}
