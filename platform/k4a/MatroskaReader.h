// Reads the structure of a Matroska file: header, segment info, tracks, attachments, tags,
// cues, and the position, time and size of every block of the video tracks. Payloads are not
// read while scanning; read() fetches them later. Every size is checked against its parent
// and the file before anything is read or allocated from it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace k4a {

struct MatroskaTrack {
    uint64_t number = 0;
    uint64_t uid = 0;
    uint64_t type = 0; // 1 video, 17 subtitle, ...
    std::string name;
    std::string codecId;
    std::vector<uint8_t> codecPrivate;
    uint64_t defaultDurationNs = 0; // 0: not given
    uint64_t pixelWidth = 0, pixelHeight = 0;
    bool hasContentEncoding = false; // compressed or encrypted blocks
};

struct MatroskaTag {
    uint64_t targetTypeValue = 50;
    uint64_t trackUid = 0;      // 0: not aimed at a track
    uint64_t attachmentUid = 0; // 0: not aimed at an attachment
    std::string name;
    std::string value;
};

struct MatroskaAttachment {
    std::string fileName;
    std::string mimeType;
    uint64_t uid = 0;
    uint64_t dataOffset = 0, dataSize = 0; // the file's bytes, read on demand
};

struct MatroskaBlock {
    uint64_t track = 0;
    int64_t timeNs = 0;  // (cluster time + relative time) x TimestampScale
    uint64_t offset = 0; // of the frame's first byte in the file
    uint32_t size = 0;
    bool keyframe = false;
};

struct MatroskaCue {
    uint64_t timeTicks = 0;
    uint64_t track = 0;
    uint64_t clusterPosition = 0; // relative to the segment's data
};

class MatroskaReader {
public:
    MatroskaReader() = default;
    ~MatroskaReader();
    MatroskaReader(const MatroskaReader&) = delete;
    MatroskaReader& operator=(const MatroskaReader&) = delete;

    // Opens and scans the file. On failure returns false with the reason in *error (without the
    // file name). Damage after the track list is reported in warnings(): a file cut short ends the
    // scan; after bytes that are not a valid element the scan goes on at the next cluster whose
    // timestamp and first block parse; a size past the file or into the next top-level element
    // is taken as unknown (the element ends at the next top-level element).
    bool open(const std::string& path, std::string* error);
    // Reads size bytes at offset; false on a short read or I/O error. Safe from several threads.
    bool read(uint64_t offset, void* destination, size_t size) const;

    uint64_t fileSize() const { return fileSize_; }
    uint64_t timestampScale() const { return timestampScale_; }
    double durationTicks() const { return durationTicks_; }
    const std::string& title() const { return title_; }
    const std::string& writingApp() const { return writingApp_; }
    const std::string& muxingApp() const { return muxingApp_; }
    const std::vector<MatroskaTrack>& tracks() const { return tracks_; }
    const std::vector<MatroskaTag>& tags() const { return tags_; }
    const std::vector<MatroskaAttachment>& attachments() const { return attachments_; }
    const std::vector<MatroskaCue>& cues() const { return cues_; }
    // Blocks of video tracks in file order.
    const std::vector<MatroskaBlock>& blocks() const { return blocks_; }
    const std::vector<std::string>& warnings() const { return warnings_; }

    const MatroskaTrack* trackByName(const std::string& name) const;
    const MatroskaTrack* trackByNumber(uint64_t number) const;

private:
    struct Element;

    bool readHeader(uint64_t offset, uint64_t end, Element* element, std::string* error) const;
    bool readUnsigned(const Element& element, uint64_t* value) const;
    bool readFloat(const Element& element, double* value) const;
    bool readString(const Element& element, size_t limit, std::string* value) const;
    // Hands each child of `master` to `visit` in order. False at the first child whose header
    // does not parse, that runs past `master` or has no known size (with *error = `damaged`,
    // or the header's own reason when `damaged` is null), and at the first visit that
    // returns false (which says why itself).
    template <typename Visit>
    bool eachChild(const Element& master, const char* damaged, std::string* error, Visit&& visit) const;
    bool parseEbmlHeader(const Element& head, std::string* error);
    bool parseInfo(const Element& info, std::string* error);
    bool parseTracks(const Element& tracks, std::string* error);
    bool parseTrackEntry(const Element& entry, std::string* error);
    bool parseAttachments(const Element& attachments, std::string* error);
    bool parseTags(const Element& tags, std::string* error);
    bool parseCues(const Element& cues, std::string* error);
    // Where a cluster's scan stopped: its end, or (damagedAt non-zero) the first byte that is
    // not a valid element, from where the next cluster is searched.
    struct ClusterScan {
        uint64_t end = 0;
        uint64_t damagedAt = 0;
        std::string problem;
    };
    ClusterScan parseCluster(const Element& cluster, uint64_t segmentEnd);
    // Adds a video block to blocks(); damaged, laced and cut blocks are counted instead.
    void parseBlock(const Element& block, uint64_t clusterTime, bool simple);
    bool plausibleTopLevel(const Element& element, uint64_t segmentEnd, std::string* problem) const;
    // Where a master element of untrusted size ends: at the first thing in it that is not a
    // child (a top-level element, whose ID goes to *stop, bytes that are not an element, or
    // the limit).
    uint64_t endOfChildren(const Element& master, uint64_t limit, uint32_t* stop) const;
    bool blockHeaderParses(const Element& block) const;
    // A Cluster whose timestamp and first block parse starts at offset.
    bool clusterStartsAt(uint64_t offset, uint64_t end) const;
    // The offset of the next such Cluster at or after from, 0 when there is none.
    uint64_t findCluster(uint64_t from, uint64_t end) const;
    // After damage at `from`: says so (with `problem`) and returns where reading goes on.
    uint64_t resynchronise(uint64_t from, uint64_t end, const std::string& problem);

    int fd_ = -1;
    uint64_t fileSize_ = 0;
    uint64_t timestampScale_ = 1000000;
    double durationTicks_ = 0;
    std::string title_, writingApp_, muxingApp_;
    std::vector<MatroskaTrack> tracks_;
    std::vector<MatroskaTag> tags_;
    std::vector<MatroskaAttachment> attachments_;
    std::vector<MatroskaCue> cues_;
    std::vector<MatroskaBlock> blocks_;
    std::vector<std::string> warnings_;
    std::vector<uint64_t> videoTracks_;
    uint64_t lacedBlocks_ = 0, truncatedBlocks_ = 0, damagedBlocks_ = 0, firstDamagedBlock_ = 0;
    uint64_t resyncs_ = 0, quietResyncs_ = 0, quietSkippedBytes_ = 0;
    const uint8_t* peek(uint64_t offset, size_t size) const;

    mutable std::vector<uint8_t> window_; // read-ahead for headers while scanning (one thread)
    mutable uint64_t windowStart_ = 0;
};

} // namespace k4a
