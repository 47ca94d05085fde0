// Builds small Matroska files byte by byte, for layouts our writer never makes: other
// timestamp scales, BlockGroups, lacing, unknown sizes, odd tracks and damaged headers.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace k4atest {

// IDs already carry their length marker, so only leading zero bytes are dropped: 0x4282 becomes 42
// 82. Once a byte is out, later zero bytes are kept.
inline std::string ebmlId(uint32_t id)
{
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8)
        if ((id >> shift) || !out.empty())
            out += char((id >> shift) & 0xFF);
    return out;
}

// The leading 0x01 marks an 8-byte field, leaving 56 bits for the value: 300 becomes 01 00 00 00
// 00 00 01 2C.
inline std::string ebmlSize(uint64_t size)
{ // always 8 bytes: simple and valid
    std::string out(1, char(0x01));
    for (int shift = 48; shift >= 0; shift -= 8)
        out += char((size >> shift) & 0xFF);
    return out;
}

inline std::string element(uint32_t id, const std::string& payload)
{
    return ebmlId(id) + ebmlSize(payload.size()) + payload;
}

// All 56 value bits set is EBML's reserved pattern for an unknown size, so a reader must find the
// end from the elements that follow.
inline std::string unknownSizeElement(uint32_t id, const std::string& payload)
{
    return ebmlId(id) + std::string("\x01\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8) + payload;
}

// Big-endian and always 8 bytes long; EBML allows the leading zeros.
inline std::string uintElement(uint32_t id, uint64_t value)
{
    std::string payload;
    for (int shift = 56; shift >= 0; shift -= 8)
        payload += char((value >> shift) & 0xFF);
    return element(id, payload);
}

// For the fields inside the codec header, which are little-endian unlike EBML's own numbers: 40
// becomes 28 00 00 00.
inline std::string littleEndian32(uint32_t v)
{
    std::string out;
    for (int i = 0; i < 4; ++i)
        out += char((v >> (8 * i)) & 0xFF);
    return out;
}

// `number` must stay below 128 because blocks store it in one byte, and `fourcc` needs at least
// four characters to fill its header field.
struct CraftedTrack {
    uint64_t number;
    std::string name;
    std::string fourcc;
    uint64_t width, height;
    uint64_t uid;
};

// A block's time is clusterTime + relative, in ticks of the recording's timestampScale: 1000 and
// -5 give tick 995.
struct CraftedBlock {
    uint64_t track;
    int64_t clusterTime; // ticks
    int16_t relative;    // ticks
    std::string payload;
    bool group = false; // BlockGroup instead of SimpleBlock
    bool laced = false;
};

struct CraftedRecording {
    std::string docType = "matroska";
    uint64_t timestampScale = 1000;
    std::vector<CraftedTrack> tracks;
    std::vector<std::pair<std::string, std::string>> tags; // segment-level
    std::string calibration;
    std::vector<CraftedBlock> blocks; // one cluster per distinct clusterTime, in order
    bool unknownSizeClusters = false;
    bool unknownSizeSegment = false;

    // Builds from the inside out, since each element's size is written ahead of its payload. The
    // order is track list, attachment, tags, then clusters.
    std::string bytes() const
    {
        std::string head = element(0x4282, docType) + uintElement(0x4287, 2) + uintElement(0x4285, 2);
        std::string segment = element(0x1549A966, uintElement(0x2AD7B1, timestampScale));
        std::string tracksPayload;
        for (const auto& t : tracks) {
            // Adds up to the 40 bytes its first field declares: five 4-byte fields and 20 zero
            // bytes.
            std::string bih = littleEndian32(40) + littleEndian32(uint32_t(t.width)) +
                              littleEndian32(uint32_t(t.height)) + std::string("\x01\x00\x10\x00", 4) +
                              t.fourcc.substr(0, 4) + std::string(20, '\0');
            std::string video = uintElement(0xB0, t.width) + uintElement(0xBA, t.height);
            tracksPayload +=
                element(0xAE, uintElement(0xD7, t.number) + uintElement(0x73C5, t.uid) + uintElement(0x83, 1) +
                                  element(0x86, "V_MS/VFW/FOURCC") + element(0x536E, t.name) + element(0x63A2, bih) +
                                  uintElement(0x23E383, 33333333) + element(0xE0, video));
        }
        segment += element(0x1654AE6B, tracksPayload);
        // An empty calibration leaves the attachment out altogether, rather than writing an empty
        // one.
        if (!calibration.empty())
            segment += element(0x1941A469, element(0x61A7, element(0x466E, "calibration.json") +
                                                               element(0x4660, "application/octet-stream") +
                                                               element(0x465C, calibration) + uintElement(0x46AE, 77)));
        std::string tagsPayload;
        for (const auto& [name, value] : tags)
            tagsPayload +=
                element(0x7373, element(0x63C0, "") + element(0x67C8, element(0x45A3, name) + element(0x4487, value)));
        if (!tagsPayload.empty())
            segment += element(0x1254C367, tagsPayload);
        // The inner loop advances `i`, taking a run of neighbouring blocks with equal clusterTime.
        // Blocks are not sorted, so times 0, 5, 0 make three clusters.
        for (size_t i = 0; i < blocks.size();) {
            const int64_t time = blocks[i].clusterTime;
            std::string cluster = uintElement(0xE7, uint64_t(time));
            for (; i < blocks.size() && blocks[i].clusterTime == time; ++i) {
                const CraftedBlock& b = blocks[i];
                std::string header;
                // The track number as a one-byte EBML number with its marker bit: track 3 becomes
                // 0x83.
                header += char(0x80 | b.track);
                // The relative time is big-endian two's complement, so -2 is written as FF FE.
                header += char((uint16_t(b.relative) >> 8) & 0xFF);
                header += char(uint16_t(b.relative) & 0xFF);
                // 0x80 is the keyframe flag, which exists only in a SimpleBlock; 0x02 selects Xiph
                // lacing. A laced SimpleBlock thus gets 0x82.
                header += char((b.group ? 0x00 : 0x80) | (b.laced ? 0x02 : 0x00));
                if (b.laced)
                    header += char(0); // one extra frame count byte (Xiph lacing, 1 frame)
                if (b.group)
                    cluster += element(0xA0, element(0xA1, header + b.payload));
                else
                    cluster += element(0xA3, header + b.payload);
            }
            segment += unknownSizeClusters ? unknownSizeElement(0x1F43B675, cluster) : element(0x1F43B675, cluster);
        }
        return element(0x1A45DFA3, head) +
               (unknownSizeSegment ? unknownSizeElement(0x18538067, segment) : element(0x18538067, segment));
    }
};

// Where the top-level elements of a file's segment lie, read independently of the reader
// under test, so that damage can be aimed at a cluster, the tags or the attachment.
struct TopLevelElement {
    uint32_t id = 0;
    size_t offset = 0;     // of the ID
    size_t sizeOffset = 0; // of the size field
    int sizeLength = 0;
    size_t dataOffset = 0;
    uint64_t size = 0;
    // For an unknown size this lies far past the file, because the all-ones value is taken as a
    // plain number.
    size_t end() const { return dataOffset + size_t(size); }
};

// The zero bits before the first set bit of the first byte give the length. For 42 82 that is two
// bytes: 0x4282 with the marker kept, 0x0282 without. Reading past the end throws
// std::out_of_range through at().
inline uint64_t readVint(const std::string& bytes, size_t at, int* length, bool keepMarker = false)
{
    const uint8_t first = uint8_t(bytes.at(at));
    int n = 1;
    while (n <= 8 && !(first & (0x80 >> (n - 1))))
        ++n;
    uint64_t value = keepMarker ? first : first & (0xFF >> n);
    for (int k = 1; k < n; ++k)
        value = (value << 8) | uint8_t(bytes.at(at + k));
    *length = n;
    return value;
}

// Expects the EBML header at offset 0 and the segment right after it. Only the segment's start is
// used, so its size may be unknown or damaged. A cluster of unknown size is the last one listed,
// as its end lies past the file.
inline std::vector<TopLevelElement> topLevelElements(const std::string& bytes)
{
    std::vector<TopLevelElement> out;
    auto header = [&](size_t at) {
        TopLevelElement e;
        int idLength = 0;
        e.offset = at;
        // The marker is part of an ID, so it is kept here to match the constants given to ebmlId;
        // sizes drop it.
        e.id = uint32_t(readVint(bytes, at, &idLength, true));
        e.sizeOffset = at + idLength;
        e.size = readVint(bytes, e.sizeOffset, &e.sizeLength);
        e.dataOffset = e.sizeOffset + e.sizeLength;
        return e;
    };
    const TopLevelElement head = header(0);
    const TopLevelElement segment = header(head.end());
    for (size_t at = segment.dataOffset; at < bytes.size();) {
        out.push_back(header(at));
        at = out.back().end();
    }
    return out;
}

// Rewrites an element's size field in place (same length), with the largest size it can hold
// when `size` does not fit.
inline void setElementSize(std::string& bytes, const TopLevelElement& e, uint64_t size)
{
    // Each size byte gives up one bit to the marker, leaving 7 per byte. In a one-byte field the
    // largest is 126, so a size of 200 is stored as 0xFE. As the length stays the same, offsets
    // found earlier still hold.
    const uint64_t largest = (uint64_t(1) << (7 * e.sizeLength)) - 2; // all ones means "unknown"
    const uint64_t value = std::min(size, largest) | (uint64_t(1) << (7 * e.sizeLength));
    for (int k = 0; k < e.sizeLength; ++k)
        bytes[e.sizeOffset + k] = char((value >> (8 * (e.sizeLength - 1 - k))) & 0xFF);
}

} // namespace k4atest
