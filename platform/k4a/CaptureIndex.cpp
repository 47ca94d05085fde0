#include "platform/k4a/CaptureIndex.h"

#include <algorithm>

namespace k4a {

namespace {

int64_t floorDiv(int64_t a, int64_t b)
{
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

struct Event {
    int64_t alignedUs; // colour moved by the depth delay onto the depth clock
    int64_t timeUs;
    int32_t block;
    int kind; // 0 colour, 1 depth, 2 IR
};

} // namespace

void CaptureIndex::build(const std::vector<MatroskaBlock>& blocks, uint64_t colorTrack, uint64_t depthTrack,
                         uint64_t irTrack, int64_t depthDelayUs, int64_t framePeriodUs)
{
    entries_.clear();
    lastImageUs_ = 0;
    std::vector<Event> events;
    events.reserve(blocks.size());
    for (size_t i = 0; i < blocks.size(); ++i) {
        const MatroskaBlock& b = blocks[i];
        const int64_t us = floorDiv(b.timeNs, 1000);
        int kind = -1;
        if (colorTrack && b.track == colorTrack)
            kind = 0;
        else if (depthTrack && b.track == depthTrack)
            kind = 1;
        else if (irTrack && b.track == irTrack)
            kind = 2;
        if (kind < 0)
            continue;
        events.push_back({kind == 0 ? us + depthDelayUs : us, us, static_cast<int32_t>(i), kind});
    }
    // Stable: blocks of one time keep their file order (colour, depth, IR in the recorder's files).
    std::stable_sort(events.begin(), events.end(),
                     [](const Event& a, const Event& b) { return a.alignedUs < b.alignedUs; });
    const int64_t window = std::max<int64_t>(1, framePeriodUs / 2);
    entries_.reserve(events.size() / 2 + 1);
    size_t i = 0;
    while (i < events.size()) {
        CaptureEntry entry;
        const int64_t anchor = events[i].alignedUs;
        entry.firstUs = entry.lastUs = events[i].timeUs;
        for (; i < events.size() && events[i].alignedUs - anchor < window; ++i) {
            const Event& e = events[i];
            int32_t* slot = e.kind == 0 ? &entry.color : e.kind == 1 ? &entry.depth : &entry.ir;
            if (*slot >= 0)
                break; // a second image of one track starts the next capture
            *slot = e.block;
            entry.firstUs = std::min(entry.firstUs, e.timeUs);
            entry.lastUs = std::max(entry.lastUs, e.timeUs);
        }
        lastImageUs_ = std::max(lastImageUs_, entry.lastUs);
        entries_.push_back(entry);
    }
}

size_t CaptureIndex::firstAtOrAfter(int64_t fileTimeUs) const
{
    // Captures are in time order and the images of one capture lie within half a frame period,
    // so lastUs grows with the index.
    auto it = std::partition_point(entries_.begin(), entries_.end(),
                                   [&](const CaptureEntry& e) { return e.lastUs < fileTimeUs; });
    return static_cast<size_t>(it - entries_.begin());
}

} // namespace k4a
