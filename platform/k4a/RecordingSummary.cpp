/*
 * Walks an open playback once to collect its path, its recorded tracks, its serial number, the
 * counts of captures with colour and with depth, and the span of file time they cover.
 */
#include "platform/k4a/RecordingSummary.h"

#include "platform/k4a/Playback.h"

namespace k4a {

RecordingSummary RecordingSummary::of(k4a_playback_t playback)
{
    RecordingSummary summary;
    if (!playback)
        return summary;
    summary.path = playback->path();
    const std::pair<const char*, const ImageTrack*> tracks[] = {
        {"COLOR", &playback->colorTrack()}, {"DEPTH", &playback->depthTrack()}, {"IR", &playback->irTrack()}};
    for (const auto& [name, track] : tracks)
        if (track->number)
            summary.tracks.push_back({name, track->format, track->width, track->height});
    summary.serialNumber = playback->serialNumber();
    const auto& entries = playback->captures().entries();
    summary.captures = entries.size();
    for (size_t i = 0; i < entries.size(); ++i) {
        // A negative index marks a missing image, and the comparison adds 0 or 1.
        summary.capturesWithColor += entries[i].color >= 0;
        summary.capturesWithDepth += entries[i].depth >= 0;
        // The first capture seeds the bound, since the initial 0 would beat any later start.
        if (i == 0 || entries[i].firstUs < summary.firstFileTimeUsec)
            summary.firstFileTimeUsec = entries[i].firstUs;
        if (i == 0 || entries[i].lastUs > summary.lastFileTimeUsec)
            summary.lastFileTimeUsec = entries[i].lastUs;
    }
    return summary;
}

} // namespace k4a
