/*
 * Parses a Matroska file into lists of tracks, tags, attachments, cues and video blocks, keeping
 * only file positions for image and attachment data. open() walks the children of the Segment and
 * hands each to its parse method; these go through readHeader for element headers and peek or read
 * for bytes. Nested elements are walked strictly by eachChild, while damage at the top level or in
 * a cluster is skipped by searching for the next believable cluster. Tracks must come before the
 * clusters, since blocks are filtered by track. Problems that do not stop the parse are gathered
 * in warnings_.
 */
#include "platform/k4a/MatroskaReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace k4a {

namespace {

// Element IDs, marker bits included.
enum : uint32_t {
    kEbmlHead = 0x1A45DFA3,
    kDocType = 0x4282,
    kSegment = 0x18538067,
    kSeekHead = 0x114D9B74,
    kInfo = 0x1549A966,
    kTimestampScale = 0x2AD7B1,
    kDuration = 0x4489,
    kTitle = 0x7BA9,
    kMuxingApp = 0x4D80,
    kWritingApp = 0x5741,
    kTracks = 0x1654AE6B,
    kTrackEntry = 0xAE,
    kTrackNumber = 0xD7,
    kTrackUid = 0x73C5,
    kTrackType = 0x83,
    kCodecId = 0x86,
    kName = 0x536E,
    kCodecPrivate = 0x63A2,
    kDefaultDuration = 0x23E383,
    kVideo = 0xE0,
    kPixelWidth = 0xB0,
    kPixelHeight = 0xBA,
    kContentEncodings = 0x6D80,
    kAttachments = 0x1941A469,
    kAttachedFile = 0x61A7,
    kFileName = 0x466E,
    kFileMimeType = 0x4660,
    kFileData = 0x465C,
    kFileUid = 0x46AE,
    kTags = 0x1254C367,
    kTag = 0x7373,
    kTargets = 0x63C0,
    kTargetTypeValue = 0x68CA,
    kTagTrackUid = 0x63C5,
    kTagAttachmentUid = 0x63C6,
    kSimpleTag = 0x67C8,
    kTagName = 0x45A3,
    kTagString = 0x4487,
    kCluster = 0x1F43B675,
    kClusterTimestamp = 0xE7,
    kSimpleBlock = 0xA3,
    kBlockGroup = 0xA0,
    kBlock = 0xA1,
    kCues = 0x1C53BB6B,
    kCuePoint = 0xBB,
    kCueTime = 0xB3,
    kCueTrackPositions = 0xB7,
    kCueTrack = 0xF7,
    kCueClusterPosition = 0xF1,
    kChapters = 0x1043A770,
    kVoid = 0xEC,
    kCrc32 = 0xBF,
    kClusterPosition = 0xA7,
    kClusterPrevSize = 0xAB,
};

// These elements occur only directly under the Segment, so meeting one inside another element
// shows that the outer one has ended. Void and CRC-32 are left out because they may appear at any
// level.
bool isLevel1(uint32_t id)
{
    return id == kSeekHead || id == kInfo || id == kTracks || id == kAttachments || id == kTags || id == kCluster ||
           id == kCues || id == kChapters;
}

std::string elementName(uint32_t id)
{
    switch (id) {
    case kSeekHead:
        return "SeekHead";
    case kInfo:
        return "segment Info";
    case kTracks:
        return "Tracks";
    case kAttachments:
        return "Attachments";
    case kTags:
        return "Tags";
    case kCluster:
        return "Cluster";
    case kCues:
        return "Cues";
    case kChapters:
        return "Chapters";
    default:
        break;
    }
    char text[32];
    snprintf(text, sizeof text, "element 0x%X", static_cast<unsigned>(id));
    return text;
}

constexpr size_t kWindowSize = 512;               // headers only: a cluster costs one small read
// An Info or Tracks element above this size is refused or left out; Attachments, Tags and Cues
// above it are measured again by their children.
constexpr uint64_t kMaxMasterBytes = 64ull << 20; // tracks, tags, cues, ... are far smaller
constexpr size_t kMaxCodecPrivate = 1 << 20;
constexpr size_t kMaxText = 1 << 20;
constexpr size_t kMaxTracks = 64;
constexpr size_t kMaxTags = 100000;
constexpr size_t kMaxCues = 10000000;

std::string hex(uint64_t value)
{
    char text[32];
    snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

// Control characters other than tab and line ends rule text out; bytes from 0x80 up are accepted,
// so UTF-8 passes.
bool looksLikeText(const uint8_t* data, size_t size)
{
    if (size == 0)
        return false;
    for (size_t i = 0; i < size; ++i) {
        const uint8_t c = data[i];
        if (c < 0x20 && c != '\n' && c != '\r' && c != '\t')
            return false;
        if (c == 0x7F)
            return false;
    }
    return true;
}

} // namespace

// One parsed element header. readHeader cuts size to the parent, so end() stays within the limit
// it was given even when the written size is unknown or too large.
struct MatroskaReader::Element {
    uint32_t id = 0;
    uint64_t offset = 0;     // first byte of the ID
    uint64_t dataOffset = 0; // first byte of the content
    uint64_t size = 0;
    bool unknownSize = false;
    bool overruns = false;    // claims more bytes than its parent holds
    uint64_t claimedSize = 0; // as written, before overruns are cut to the parent
    uint64_t end() const { return dataOffset + size; }
};

// A failed open() leaves its descriptor to be closed here.
MatroskaReader::~MatroskaReader()
{
    if (fd_ >= 0)
        ::close(fd_);
}

// Reads exactly size bytes or fails. The size is compared with what remains after offset, because
// offset + size could wrap: in a file of 100 bytes, 20 bytes at offset 90 fail as 20 > 10. pread
// leaves the shared file position alone and may deliver less than asked, hence the loop; 0 bytes
// means the file became shorter since it was opened.
bool MatroskaReader::read(uint64_t offset, void* destination, size_t size) const
{
    if (fd_ < 0 || offset > fileSize_ || size > fileSize_ - offset)
        return false;
    auto* out = static_cast<uint8_t*>(destination);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd_, out + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Serves small header reads from one 512-byte window, refilled from offset when the range is not
// inside it. The pointer holds only until the next peek(), which may move the window, so callers
// copy what they need first. Although const, it changes the window, which read() does not.
const uint8_t* MatroskaReader::peek(uint64_t offset, size_t size) const
{
    if (offset > fileSize_ || size > fileSize_ - offset || size > kWindowSize)
        return nullptr;
    if (offset >= windowStart_ && offset + size <= windowStart_ + window_.size())
        return window_.data() + (offset - windowStart_);
    const size_t length = static_cast<size_t>(std::min<uint64_t>(kWindowSize, fileSize_ - offset));
    window_.resize(length);
    windowStart_ = offset;
    if (!read(offset, window_.data(), length)) {
        // An empty window matches no later request, so bytes of a failed read are not served.
        window_.clear();
        return nullptr;
    }
    return window_.data();
}

// Decodes an element's ID and size at offset, within the parent's end. The number of leading zero
// bits in the first byte gives the length of each. For the bytes A3 41 F4 the ID is A3, and 41
// announces a two-byte size: 0x01 after its marker is masked, then F4, so 500 bytes of content
// start at offset + 3.
bool MatroskaReader::readHeader(uint64_t offset, uint64_t end, Element* element, std::string* error) const
{
    *element = Element{};
    element->offset = offset;
    // Twelve bytes hold the longest header, four of ID and eight of size; two are the least a
    // header can have.
    const size_t available = static_cast<size_t>(std::min<uint64_t>(12, end > offset ? end - offset : 0));
    const uint8_t* p = available >= 2 ? peek(offset, available) : nullptr;
    if (!p) {
        *error = "data ends inside an element header at offset " + std::to_string(offset);
        return false;
    }
    int idLength = 0;
    for (int i = 0; i < 4; ++i)
        if (p[0] & (0x80 >> i)) {
            idLength = i + 1;
            break;
        }
    // At least one size byte has to follow the ID, so an ID that uses up all available bytes is
    // refused too.
    if (idLength == 0 || static_cast<size_t>(idLength) >= available) {
        *error = "invalid element ID at offset " + std::to_string(offset);
        return false;
    }
    uint32_t id = 0;
    for (int i = 0; i < idLength; ++i)
        id = (id << 8) | p[i];
    const uint8_t first = p[idLength];
    int sizeLength = 0;
    for (int i = 0; i < 8; ++i)
        if (first & (0x80 >> i)) {
            sizeLength = i + 1;
            break;
        }
    if (sizeLength == 0 || static_cast<size_t>(idLength + sizeLength) > available) {
        *error = "invalid element size at offset " + std::to_string(offset);
        return false;
    }
    uint64_t size = first & (0xFF >> sizeLength);
    // A size with all value bits set, such as the single byte FF, is reserved for an unknown size
    // and must not be taken as a number.
    bool allOnes = size == (0xFFu >> sizeLength);
    for (int i = 1; i < sizeLength; ++i) {
        size = (size << 8) | p[idLength + i];
        allOnes = allOnes && p[idLength + i] == 0xFF;
    }
    element->id = id;
    element->dataOffset = offset + idLength + sizeLength;
    element->unknownSize = allOnes;
    if (allOnes) {
        element->size = end - element->dataOffset;
    } else {
        element->size = element->claimedSize = size;
        // The header was found to fit before end, so this subtraction cannot wrap. The size is cut
        // here and the written one stays in claimedSize for messages.
        if (size > end - element->dataOffset) {
            element->overruns = true;
            element->size = end - element->dataOffset;
        }
    }
    return true;
}

// Reads a big-endian number of up to 8 bytes; an element without content is 0, as the format
// defines. A cut-off element fails, because its remaining bytes would give a wrong value.
bool MatroskaReader::readUnsigned(const Element& element, uint64_t* value) const
{
    if (element.size > 8 || element.overruns)
        return false;
    const uint8_t* p = element.size ? peek(element.dataOffset, static_cast<size_t>(element.size)) : nullptr;
    if (element.size && !p)
        return false;
    uint64_t v = 0;
    for (uint64_t i = 0; i < element.size; ++i)
        v = (v << 8) | p[i];
    *value = v;
    return true;
}

bool MatroskaReader::readFloat(const Element& element, double* value) const
{
    if (element.overruns)
        return false;
    if (element.size == 0) {
        *value = 0;
        return true;
    }
    if (element.size != 4 && element.size != 8)
        return false;
    // The bytes are assembled as an integer first, which takes care of their order; the copy then
    // keeps the bit pattern, so 3F800000 becomes 1.0.
    uint64_t bits = 0;
    if (!readUnsigned(element, &bits))
        return false;
    if (element.size == 4) {
        const uint32_t b = static_cast<uint32_t>(bits);
        float f;
        std::memcpy(&f, &b, 4);
        *value = f;
    } else {
        std::memcpy(value, &bits, 8);
    }
    return true;
}

// The limit is checked before the string is resized, so a damaged size cannot ask for a huge
// allocation.
bool MatroskaReader::readString(const Element& element, size_t limit, std::string* value) const
{
    if (element.overruns || element.size > limit)
        return false;
    value->resize(static_cast<size_t>(element.size));
    if (element.size && !read(element.dataOffset, value->data(), value->size()))
        return false;
    // Strings may be padded with NULs.
    const size_t nul = value->find('\0');
    if (nul != std::string::npos)
        value->resize(nul);
    return true;
}

// Checks the file type and the EBML header, finds the Segment and walks its children. Until the
// Tracks are parsed, an element that does not parse ends the call with *error. Afterwards most
// damage becomes a warning and the walk goes on, so a recording with damaged parts still opens
// with the blocks that were found.
bool MatroskaReader::open(const std::string& path, std::string* error)
{
    // Without O_NONBLOCK, opening a named pipe waits for a writer, possibly forever; the type
    // is checked on the open descriptor, so nothing can swap the file in between.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) {
        *error = std::string("cannot open: ") + std::strerror(errno);
        return false;
    }
    struct stat info {};
    if (fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
        *error = S_ISDIR(info.st_mode)                            ? "a folder, not a recording"
                 : S_ISFIFO(info.st_mode)                         ? "not a regular file (a named pipe)"
                 : S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode) ? "not a regular file (a device)"
                 : S_ISSOCK(info.st_mode)                         ? "not a regular file (a socket)"
                                                                  : "not a regular file";
        return false;
    }
    const int flags = fcntl(fd_, F_GETFL);
    // Non-blocking mode was needed only for the open itself.
    if (flags >= 0)
        fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
    fileSize_ = static_cast<uint64_t>(info.st_size);
    if (fileSize_ == 0) {
        *error = "empty file (0 bytes)";
        return false;
    }
    const uint8_t* start = peek(0, static_cast<size_t>(std::min<uint64_t>(fileSize_, 64)));
    if (!start) {
        *error = "cannot read the file";
        return false;
    }
    static const uint8_t kMagic[4] = {0x1A, 0x45, 0xDF, 0xA3};
    // The length is tested first, so a file shorter than the magic is not compared past its bytes.
    if (fileSize_ < 4 || std::memcmp(start, kMagic, 4) != 0) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(fileSize_, 64));
        if (looksLikeText(start, n)) {
            // Two texts users mistake for a recording: the pointer a repository's large-file
            // storage leaves until the file is fetched, and a dataset's own configuration.
            const std::string head(reinterpret_cast<const char*>(start), n);
            const size_t first = head.find_first_not_of(" \t\r\n");
            const char* what = head.rfind("version https://git-lfs", 0) == 0
                                   ? ": a large-file storage pointer; fetch the recording itself (git lfs pull)"
                               : first != std::string::npos && (head[first] == '{' || head[first] == '[')
                                   ? ": JSON, such as a cameraconfig.json, not a recording"
                                   : "";
            *error = "not a Matroska file (starts with text, " + std::to_string(fileSize_) + " bytes" + what + ")";
        } else
            *error = "not a Matroska file (no EBML header)";
        return false;
    }
    Element head;
    if (!readHeader(0, fileSize_, &head, error) || head.overruns || head.unknownSize) {
        *error = "damaged EBML header";
        return false;
    }
    if (!parseEbmlHeader(head, error))
        return false;

    // The segment (skipping Void and other top-level elements before it).
    Element segment;
    uint64_t offset = head.end();
    for (;;) {
        if (offset >= fileSize_) {
            *error = "no Segment after the EBML header";
            return false;
        }
        if (!readHeader(offset, fileSize_, &segment, error))
            return false;
        if (segment.id == kSegment)
            break;
        if (segment.overruns || segment.unknownSize) {
            *error = "damaged element before the Segment";
            return false;
        }
        offset = segment.end();
    }
    // readHeader has already cut the Segment to the file, so the walk can go on with what is
    // there. A Segment of unknown size also runs to the end of the file, but without this warning.
    if (segment.overruns)
        warnings_.push_back("the file is cut short (" + std::to_string(fileSize_) + " bytes)");
    const uint64_t segmentEnd = segment.end();

    bool haveInfo = false, haveTracks = false;
    offset = segment.dataOffset;
    // Every pass moves offset forward: an element has at least a two-byte header, and
    // resynchronise() returns a place after the one it was given or the end. Keep it so, or a
    // damaged file loops forever.
    while (offset < segmentEnd) {
        Element child;
        std::string problem;
        if (!readHeader(offset, segmentEnd, &child, &problem) || !plausibleTopLevel(child, segmentEnd, &problem)) {
            if (!haveTracks) {
                *error = problem;
                return false;
            }
            offset = resynchronise(offset, segmentEnd, problem);
            continue;
        }
        if (child.id == kCluster) {
            // Without the Tracks, parseBlock would know no video track and drop all blocks.
            if (!haveTracks) {
                *error = "a Cluster comes before the Tracks";
                return false;
            }
            // In a file cut short the last cluster always runs past the end: that is said once above.
            if (child.overruns && !segment.overruns)
                warnings_.push_back(
                    "Cluster at offset " + std::to_string(child.offset) + " claims " +
                    std::to_string(child.claimedSize) +
                    " bytes, more than the file holds; it is taken to end at the next top-level element");
            // Blocks found before the damage stay in the list. The search for the next cluster
            // starts from the damaged place, not from the cluster's claimed end, which may be
            // wrong. A damagedAt of 0 means none, as no cluster content lies at offset 0.
            const ClusterScan scan = parseCluster(child, segmentEnd);
            offset = scan.damagedAt ? resynchronise(scan.damagedAt, segmentEnd, scan.problem) : scan.end;
            continue;
        }
        // Timing and block filtering depend on Info and Tracks, so these are not patched up when
        // their size cannot be trusted, unlike Attachments, Tags and Cues.
        const bool strict = child.id == kInfo || child.id == kTracks;
        const bool parsed = strict || child.id == kAttachments || child.id == kTags || child.id == kCues;
        const bool untrusted = child.unknownSize || child.overruns || (parsed && child.size > kMaxMasterBytes);
        if (untrusted && strict) {
            problem = "element " + hex(child.id) + " at offset " + std::to_string(child.offset) +
                      (child.unknownSize ? " has an unknown size"
                       : child.overruns  ? " runs past the end of the file"
                                         : " is implausibly large");
            if (!haveTracks) {
                *error = problem;
                return false;
            }
            warnings_.push_back(problem + "; it is left out");
            uint32_t stop = 0;
            offset = endOfChildren(child, segmentEnd, &stop);
            continue;
        }
        if (isLevel1(child.id)) {
            // A size that cannot be trusted, or one that runs into the next top-level element, is
            // handled like an unknown size: the element ends where its children stop.
            uint32_t stop = 0;
            // A trusted size limits the search to the element itself. If Tags has content from
            // offset 1000 and claims 5000 bytes but a Cluster header stands at 3000, stop names
            // the Cluster and the size becomes 2000. If the children merely fail to parse, stop is
            // 0 and the size is kept, so the parse method reports the damage.
            const uint64_t end = endOfChildren(child, untrusted ? segmentEnd : child.end(), &stop);
            if (untrusted)
                warnings_.push_back(elementName(child.id) + " at offset " + std::to_string(child.offset) +
                                    (child.unknownSize ? " has an unknown size"
                                                       : " claims " + std::to_string(child.claimedSize) + " bytes") +
                                    "; it is taken to end at offset " + std::to_string(end));
            else if (stop)
                warnings_.push_back(elementName(child.id) + " at offset " + std::to_string(child.offset) + " claims " +
                                    std::to_string(child.claimedSize) + " bytes, running into the " +
                                    elementName(stop) + " at offset " + std::to_string(end) +
                                    "; it is taken to end there");
            if (untrusted || stop) {
                // With the new size set and both flags cleared, the parse methods below treat the
                // element as a sound one.
                child.size = end - child.dataOffset;
                child.unknownSize = child.overruns = false;
            }
        }
        bool ok = true;
        switch (child.id) {
        case kInfo:
            ok = parseInfo(child, &problem);
            haveInfo = haveInfo || ok;
            break;
        case kTracks:
            // A repeated Tracks element is skipped, since its track numbers would be refused as
            // duplicates.
            if (haveTracks)
                break;
            ok = parseTracks(child, &problem);
            haveTracks = ok;
            break;
        case kAttachments:
            ok = parseAttachments(child, &problem);
            break;
        case kTags:
            ok = parseTags(child, &problem);
            break;
        case kCues:
            ok = parseCues(child, &problem);
            break;
        default:
            break;
        }
        if (!ok) {
            // Entries that a parse method stored before it failed are kept in the case of a
            // warning.
            if (!haveTracks || child.id == kTracks || child.id == kInfo) {
                *error = problem;
                return false;
            }
            warnings_.push_back(problem);
        }
        offset = child.end();
    }
    if (!haveInfo) {
        *error = "no segment Info";
        return false;
    }
    if (!haveTracks) {
        *error = "no Tracks";
        return false;
    }
    // Losses of single blocks are counted during the walk and reported once each here, so a badly
    // damaged file does not give thousands of messages.
    if (lacedBlocks_)
        warnings_.push_back(std::to_string(lacedBlocks_) + " laced video blocks left out (not supported)");
    if (truncatedBlocks_)
        warnings_.push_back(std::to_string(truncatedBlocks_) + " blocks run past the end of the file and are left out");
    if (damagedBlocks_)
        warnings_.push_back(std::to_string(damagedBlocks_) + " damaged blocks left out (the first at offset " +
                            std::to_string(firstDamagedBlock_) + ")");
    if (quietResyncs_)
        warnings_.push_back(std::to_string(quietResyncs_) + " more damaged regions skipped (" +
                            std::to_string(quietSkippedBytes_) + " bytes)");
    // The window serves only header parsing; image data goes through read(), so its memory is
    // given back.
    window_.clear();
    window_.shrink_to_fit();
    return true;
}

// Visits the direct children of master in file order and stops at the first failure. Any child
// that overruns or has no known size counts as damage. A text in damaged replaces readHeader's
// message; null leaves the message to the caller. A visitor that returns false sets *error itself
// or leaves that to its caller.
template <typename Visit>
bool MatroskaReader::eachChild(const Element& master, const char* damaged, std::string* error, Visit&& visit) const
{
    for (uint64_t offset = master.dataOffset; offset < master.end();) {
        Element child;
        if (!readHeader(offset, master.end(), &child, error) || child.overruns || child.unknownSize) {
            if (damaged)
                *error = damaged;
            return false;
        }
        if (!visit(child))
            return false;
        offset = child.end();
    }
    return true;
}

bool MatroskaReader::parseEbmlHeader(const Element& head, std::string* error)
{
    std::string docType = "matroska"; // the default when absent
    if (!eachChild(head, "damaged EBML header", error, [&](const Element& child) {
            if (child.id == kDocType && !readString(child, 64, &docType)) {
                *error = "damaged DocType";
                return false;
            }
            return true;
        }))
        return false;
    if (docType != "matroska") {
        *error = "DocType is \"" + docType + "\", not \"matroska\"";
        return false;
    }
    return true;
}

bool MatroskaReader::parseInfo(const Element& info, std::string* error)
{
    return eachChild(info, "damaged segment Info", error, [&](const Element& child) {
        bool ok = true;
        switch (child.id) {
        case kTimestampScale: {
            uint64_t scale = 0;
            // Nanoseconds per tick, commonly 1000000 for milliseconds. Zero would make parseBlock
            // divide by zero, and the upper bound of one second keeps its time calculation within
            // 64 bits.
            ok = readUnsigned(child, &scale) && scale > 0 && scale <= 1000000000ull;
            if (ok)
                timestampScale_ = scale;
            break;
        }
        case kDuration:
            ok = readFloat(child, &durationTicks_);
            break;
        case kTitle:
            ok = readString(child, kMaxText, &title_);
            break;
        case kMuxingApp:
            ok = readString(child, kMaxText, &muxingApp_);
            break;
        case kWritingApp:
            ok = readString(child, kMaxText, &writingApp_);
            break;
        default:
            break;
        }
        if (!ok)
            *error = "invalid value of element " + hex(child.id) + " in the segment Info";
        return ok;
    });
}

bool MatroskaReader::parseTracks(const Element& tracks, std::string* error)
{
    if (!eachChild(tracks, "damaged Tracks", error, [&](const Element& child) {
            if (child.id != kTrackEntry)
                return true;
            if (tracks_.size() >= kMaxTracks) {
                *error = "more than " + std::to_string(kMaxTracks) + " tracks";
                return false;
            }
            return parseTrackEntry(child, error);
        }))
        return false;
    // Type 1 is video. parseBlock compares each block's track with this list, so the other tracks
    // leave no entries in blocks_.
    for (const auto& track : tracks_)
        if (track.type == 1)
            videoTracks_.push_back(track.number);
    return true;
}

bool MatroskaReader::parseTrackEntry(const Element& entry, std::string* error)
{
    MatroskaTrack track;
    if (!eachChild(entry, "damaged track entry", error, [&](const Element& child) {
            bool ok = true;
            switch (child.id) {
            case kTrackNumber:
                ok = readUnsigned(child, &track.number);
                break;
            case kTrackUid:
                ok = readUnsigned(child, &track.uid);
                break;
            case kTrackType:
                ok = readUnsigned(child, &track.type);
                break;
            case kCodecId:
                ok = readString(child, 256, &track.codecId);
                break;
            case kName:
                ok = readString(child, 256, &track.name);
                break;
            case kDefaultDuration:
                ok = readUnsigned(child, &track.defaultDurationNs);
                break;
            case kContentEncodings:
                track.hasContentEncoding = true;
                break;
            case kCodecPrivate:
                // The size is checked before the resize, so that a damaged one does not allocate;
                // read() then fails if the data reaches past the file.
                ok = child.size <= kMaxCodecPrivate;
                if (ok) {
                    track.codecPrivate.resize(static_cast<size_t>(child.size));
                    ok = read(child.dataOffset, track.codecPrivate.data(), track.codecPrivate.size());
                }
                break;
            case kVideo:
                ok = eachChild(child, nullptr, error, [&](const Element& video) {
                    if (video.id == kPixelWidth)
                        return readUnsigned(video, &track.pixelWidth);
                    if (video.id == kPixelHeight)
                        return readUnsigned(video, &track.pixelHeight);
                    return true;
                });
                break;
            default:
                break;
            }
            if (!ok)
                *error = "invalid value of element " + hex(child.id) + " in track entry";
            return ok;
        }))
        return false;
    // Zero is the value left when the element is absent, and it also stands for a missing track
    // elsewhere, so it cannot be a track's number.
    if (track.number == 0) {
        *error = "a track has no number";
        return false;
    }
    // Blocks name their track by number alone, so two tracks with one number could not be told
    // apart.
    if (trackByNumber(track.number)) {
        *error = "track number " + std::to_string(track.number) + " appears twice";
        return false;
    }
    tracks_.push_back(std::move(track));
    return true;
}

bool MatroskaReader::parseAttachments(const Element& attachments, std::string* error)
{
    return eachChild(attachments, "damaged Attachments", error, [&](const Element& file) {
        if (file.id != kAttachedFile)
            return true;
        MatroskaAttachment attachment;
        bool haveData = false;
        if (!eachChild(file, "damaged attached file", error, [&](const Element& child) {
                bool ok = true;
                switch (child.id) {
                case kFileName:
                    ok = readString(child, 4096, &attachment.fileName);
                    break;
                case kFileMimeType:
                    ok = readString(child, 4096, &attachment.mimeType);
                    break;
                case kFileUid:
                    ok = readUnsigned(child, &attachment.uid);
                    break;
                case kFileData:
                    // Only the place of the data is recorded; the bytes stay in the file until
                    // somebody reads them. A file entry without a data element is dropped, one
                    // with empty data is kept.
                    attachment.dataOffset = child.dataOffset;
                    attachment.dataSize = child.size;
                    haveData = true;
                    break;
                default:
                    break;
                }
                if (!ok)
                    *error = "invalid value in attached file";
                return ok;
            }))
            return false;
        if (haveData)
            attachments_.push_back(std::move(attachment));
        return true;
    });
}

// Flattens each Tag into one entry per named SimpleTag, each carrying a copy of the Tag's targets.
// A Tag for one track with two SimpleTags gives two entries with the same trackUid.
bool MatroskaReader::parseTags(const Element& tags, std::string* error)
{
    // A damaged Tag whose own size holds is left out alone; after a damaged size the rest is.
    uint64_t damaged = 0;
    auto said = [&] { return damaged ? "; " + std::to_string(damaged) + " damaged tags left out" : std::string(); };
    for (uint64_t offset = tags.dataOffset; offset < tags.end();) {
        Element tag;
        if (!readHeader(offset, tags.end(), &tag, error) || tag.overruns || tag.unknownSize) {
            *error =
                "damaged Tags at offset " + std::to_string(offset) + "; the tags from there on are left out" + said();
            return false;
        }
        if (tag.id == kTag) {
            // Targets and SimpleTags may come in either order, so the names and values wait in
            // simple until the whole Tag is read and the targets are known.
            MatroskaTag target;
            std::vector<MatroskaTag> simple;
            const bool whole = eachChild(tag, nullptr, error, [&](const Element& child) {
                if (child.id != kTargets && child.id != kSimpleTag)
                    return true;
                MatroskaTag entry;
                const bool ok = eachChild(child, nullptr, error, [&](const Element& leaf) {
                    switch (leaf.id) {
                    case kTargetTypeValue:
                        return readUnsigned(leaf, &target.targetTypeValue);
                    case kTagTrackUid:
                        return readUnsigned(leaf, &target.trackUid);
                    case kTagAttachmentUid:
                        return readUnsigned(leaf, &target.attachmentUid);
                    case kTagName:
                        return readString(leaf, 4096, &entry.name);
                    case kTagString:
                        return readString(leaf, kMaxText, &entry.value);
                    default:
                        return true; // nested SimpleTags and binary values are not used
                    }
                });
                if (ok && child.id == kSimpleTag && !entry.name.empty())
                    simple.push_back(std::move(entry));
                return ok;
            });
            // The Tag's own size still leads to the next one.
            if (!whole) {
                ++damaged;
                // The damage may have hit the targets, and a value tied to the wrong track would
                // be worse than a missing one.
                simple.clear();
            }
            for (auto& entry : simple) {
                if (tags_.size() >= kMaxTags) {
                    *error = "too many tags";
                    return false;
                }
                entry.targetTypeValue = target.targetTypeValue;
                entry.trackUid = target.trackUid;
                entry.attachmentUid = target.attachmentUid;
                tags_.push_back(std::move(entry));
            }
        }
        offset = tag.end();
    }
    if (damaged)
        warnings_.push_back(said().substr(2));
    return true;
}

// Stores one entry per CuePoint. The cluster position is kept as written, which in Matroska counts
// from the start of the Segment's content, not of the file. A damaged point ends the walk, and the
// cues before it remain.
bool MatroskaReader::parseCues(const Element& cues, std::string* error)
{
    return eachChild(cues, "damaged Cues", error, [&](const Element& point) {
        if (point.id != kCuePoint)
            return true;
        MatroskaCue cue;
        const bool ok = eachChild(point, nullptr, error, [&](const Element& child) {
            if (child.id == kCueTime && !readUnsigned(child, &cue.timeTicks))
                return false;
            if (child.id != kCueTrackPositions)
                return true;
            return eachChild(child, nullptr, error, [&](const Element& leaf) {
                if (leaf.id == kCueTrack)
                    return readUnsigned(leaf, &cue.track);
                if (leaf.id == kCueClusterPosition)
                    return readUnsigned(leaf, &cue.clusterPosition);
                return true;
            });
        });
        if (!ok) {
            *error = "damaged cue point";
            return false;
        }
        if (cues_.size() >= kMaxCues) {
            *error = "too many cue points";
            return false;
        }
        cues_.push_back(cue);
        return true;
    });
}

// Walks a cluster's children, remembers its timestamp and passes each block to parseBlock. The
// result says either where the cluster ends or, in damagedAt, where its structure broke and the
// search for the next cluster should begin.
MatroskaReader::ClusterScan MatroskaReader::parseCluster(const Element& cluster, uint64_t segmentEnd)
{
    // A size that is unknown or claims more than the segment holds ends at the next top-level
    // element; so does a size that runs into one.
    const bool sized = !cluster.unknownSize && !cluster.overruns;
    const uint64_t end = sized ? cluster.end() : segmentEnd;
    ClusterScan scan;
    uint64_t clusterTime = 0;
    uint64_t offset = cluster.dataOffset;
    auto damaged = [&](uint64_t at, const std::string& problem) {
        scan.damagedAt = at;
        scan.problem = "damaged Cluster at offset " + std::to_string(cluster.offset) + ": " + problem;
        return scan;
    };
    while (offset < end) {
        Element child;
        std::string problem;
        if (!readHeader(offset, end, &child, &problem))
            return damaged(offset, problem);
        // A top-level element cannot be a cluster's child. For a cluster without a usable size
        // this is the normal end; for one with a size it shows that the size was too large, which
        // deserves a warning.
        if (isLevel1(child.id)) {
            if (sized)
                warnings_.push_back("Cluster at offset " + std::to_string(cluster.offset) + " claims " +
                                    std::to_string(cluster.claimedSize) + " bytes, running into the " +
                                    elementName(child.id) + " at offset " + std::to_string(offset) +
                                    "; it is taken to end there");
            scan.end = offset;
            return scan;
        }
        if (child.unknownSize)
            return damaged(offset, "element with unknown size at offset " + std::to_string(child.offset));
        switch (child.id) {
        case kClusterTimestamp:
            // Without its time no block of the cluster can be placed.
            if (!readUnsigned(child, &clusterTime))
                return damaged(offset, "damaged timestamp at offset " + std::to_string(child.offset));
            break;
        case kSimpleBlock:
            parseBlock(child, clusterTime, true);
            break;
        case kBlockGroup:
            for (uint64_t o = child.dataOffset; o < child.end();) {
                Element inner;
                if (!readHeader(o, child.end(), &inner, &problem) || inner.unknownSize)
                    return damaged(o, problem);
                // A block that overruns its group still goes to parseBlock, which counts it as
                // truncated.
                if (inner.id == kBlock)
                    parseBlock(inner, clusterTime, false);
                o = inner.end();
            }
            break;
        default:
            break;
        }
        offset = child.end();
        if (child.overruns)
            break;
    }
    // A child that overruns a sized cluster does not move the cluster's own end, so the walk goes
    // on with the element after it. Otherwise the cluster ends where its children did.
    scan.end = sized ? cluster.end() : std::min(offset, end);
    return scan;
}

// Reads a block's header and adds an entry for its image. The header is a track number of 1 to 8
// bytes, a signed 16-bit time relative to the cluster and a byte of flags. For 81 00 21 80 in a
// cluster at 1000 with millisecond ticks, the track is 1, the time 1033 ms and the payload starts
// four bytes into the block.
void MatroskaReader::parseBlock(const Element& block, uint64_t clusterTime, bool simple)
{
    auto damaged = [&] {
        if (!damagedBlocks_++)
            firstDamagedBlock_ = block.offset;
    };
    const uint8_t* p = peek(block.dataOffset, static_cast<size_t>(std::min<uint64_t>(block.size, 12)));
    if (!p || block.size < 4) {
        // A block cut off by the end of its parent is counted as truncated, not as damaged, even
        // if too little is left to read its header.
        if (block.overruns)
            ++truncatedBlocks_;
        else
            damaged();
        return;
    }
    int trackLength = 0;
    for (int i = 0; i < 8; ++i)
        if (p[0] & (0x80 >> i)) {
            trackLength = i + 1;
            break;
        }
    if (trackLength == 0 || static_cast<uint64_t>(trackLength) + 3 > block.size)
        return damaged();
    uint64_t track = p[0] & (0xFF >> trackLength);
    for (int i = 1; i < trackLength; ++i)
        track = (track << 8) | p[i];
    // This comes before the checks for truncated and laced blocks, so blocks of audio or other
    // tracks do not add to those warnings.
    if (std::find(videoTracks_.begin(), videoTracks_.end(), track) == videoTracks_.end())
        return;
    const int16_t relative = static_cast<int16_t>((p[trackLength] << 8) | p[trackLength + 1]);
    const uint8_t flags = p[trackLength + 2];
    if (block.overruns) {
        ++truncatedBlocks_;
        return;
    }
    // These two flag bits announce lacing, several frames in one block, so the payload would not
    // be a single image.
    if (flags & 0x06) {
        ++lacedBlocks_;
        return;
    }
    const uint64_t payloadSize = block.size - trackLength - 3;
    // Keeps the cluster time at or below 2^62 ns, which leaves room for the relative time in a
    // signed 64-bit value. With millisecond ticks the limit is 4611686018000. The payload limit
    // comes from the 32-bit size of an entry.
    constexpr uint64_t kMaxTicks = (1ull << 62) / 1000000000ull;
    if (payloadSize > 0xFFFFFFFFull || clusterTime > kMaxTicks * 1000000000ull / timestampScale_)
        return damaged();
    MatroskaBlock entry;
    entry.track = track;
    entry.timeNs = (static_cast<int64_t>(clusterTime) + relative) * static_cast<int64_t>(timestampScale_);
    entry.offset = block.dataOffset + trackLength + 3;
    entry.size = static_cast<uint32_t>(payloadSize);
    // Only a SimpleBlock has a keyframe flag; a Block inside a group is taken as a keyframe.
    entry.keyframe = simple ? (flags & 0x80) != 0 : true;
    blocks_.push_back(entry);
}

// Decides whether open() may trust this header or should search for the next cluster instead.
// Known top-level IDs pass at once, even with a bad size, because open() and parseCluster deal
// with those.
bool MatroskaReader::plausibleTopLevel(const Element& element, uint64_t segmentEnd, std::string* problem) const
{
    if (isLevel1(element.id))
        return true;
    // Void, CRC-32 and other top-level elements (of later versions, with four-byte IDs) are
    // skipped by their size, so it has to be one that fits and leads to the next top-level
    // element: a damaged ID with a random size would otherwise skip good clusters.
    if ((element.id == kVoid || element.id == kCrc32 || element.id >= 0x10000000u) && !element.unknownSize &&
        !element.overruns) {
        Element next;
        std::string ignored;
        // An element that ends exactly with the Segment has no successor to check and is accepted.
        if (element.end() >= segmentEnd || (readHeader(element.end(), segmentEnd, &next, &ignored) &&
                                            (isLevel1(next.id) || next.id == kVoid || next.id == kCrc32)))
            return true;
    }
    *problem = "bytes at offset " + std::to_string(element.offset) + " are not a top-level element (ID " +
               hex(element.id) + ")";
    return false;
}

// Finds where an element's content really ends by stepping from child to child. It stops at a
// top-level element, whose ID goes to *stop, at a header that does not parse, or at a child that
// does not fit; *stop is 0 in the last two cases and at the limit. Nothing is stored, so the
// caller can correct the size before it parses the element.
uint64_t MatroskaReader::endOfChildren(const Element& master, uint64_t limit, uint32_t* stop) const
{
    *stop = 0;
    uint64_t offset = master.dataOffset;
    while (offset < limit) {
        Element child;
        std::string ignored;
        if (!readHeader(offset, limit, &child, &ignored))
            break;
        if (isLevel1(child.id)) {
            *stop = child.id;
            break;
        }
        if (child.unknownSize || child.overruns)
            break;
        offset = child.end();
    }
    return std::min(offset, limit);
}

// Applies parseBlock's header checks without storing or counting anything, for use on a cluster
// that is only suspected. The track has to be one of the file's own, of any type, which random
// bytes rarely meet.
bool MatroskaReader::blockHeaderParses(const Element& block) const
{
    if (block.overruns || block.size < 4)
        return false;
    const uint8_t* p = peek(block.dataOffset, 8);
    if (!p)
        return false;
    int trackLength = 0;
    for (int i = 0; i < 8; ++i)
        if (p[0] & (0x80 >> i)) {
            trackLength = i + 1;
            break;
        }
    if (trackLength == 0 || static_cast<uint64_t>(trackLength) + 3 > block.size)
        return false;
    uint64_t track = p[0] & (0xFF >> trackLength);
    for (int i = 1; i < trackLength; ++i)
        track = (track << 8) | p[i];
    return trackByNumber(track) != nullptr;
}

// Tells a real cluster from image data that happens to contain its four ID bytes. The first six
// children must include one timestamp followed by a block with a valid header: six is the
// timestamp, one each of the four optional elements, and the block. Any other child, or a child
// that does not fit, rejects the candidate.
bool MatroskaReader::clusterStartsAt(uint64_t offset, uint64_t end) const
{
    Element cluster;
    std::string ignored;
    if (!readHeader(offset, end, &cluster, &ignored) || cluster.id != kCluster)
        return false;
    // The size of the cluster itself may be the damaged part, so an unusable one does not reject
    // the candidate.
    const uint64_t limit = cluster.unknownSize || cluster.overruns ? end : cluster.end();
    bool haveTime = false;
    uint64_t o = cluster.dataOffset;
    // The timestamp, then the first block; CRC-32, Void, Position and PrevSize may come between.
    for (int i = 0; i < 6 && o < limit; ++i) {
        Element child;
        if (!readHeader(o, limit, &child, &ignored) || child.unknownSize || child.overruns)
            return false;
        uint64_t time = 0;
        switch (child.id) {
        case kClusterTimestamp:
            if (haveTime || !readUnsigned(child, &time))
                return false;
            haveTime = true;
            break;
        case kSimpleBlock:
            return haveTime && blockHeaderParses(child);
        case kBlockGroup: {
            Element inner;
            return haveTime && readHeader(child.dataOffset, child.end(), &inner, &ignored) && inner.id == kBlock &&
                   blockHeaderParses(inner);
        }
        case kCrc32:
        case kVoid:
        case kClusterPosition:
        case kClusterPrevSize:
            break;
        default:
            return false;
        }
        o = child.end();
    }
    return false;
}

// Returns the offset of the first believable cluster at or after from, or 0 when there is none or
// the file cannot be read. 0 is free for this because a file that got this far starts with its
// EBML header.
uint64_t MatroskaReader::findCluster(uint64_t from, uint64_t end) const
{
    // Read in large pieces, overlapping by three bytes so that an ID across a border is seen;
    // each candidate costs a few header reads, so the scan is linear in the bytes passed.
    constexpr size_t kPiece = 1 << 16;
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min<uint64_t>(kPiece, end > from ? end - from : 0)));
    for (uint64_t at = from; at < end && end - at >= 4;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kPiece, end - at));
        if (!read(at, buffer.data(), n))
            return 0;
        const uint8_t* data = buffer.data();
        for (size_t i = 0; i + 4 <= n; ++i) {
            // The search length leaves three bytes after a hit, so the comparison of the other ID
            // bytes stays inside the piece.
            const void* hit = std::memchr(data + i, 0x1F, n - 3 - i);
            if (!hit)
                break;
            i = static_cast<size_t>(static_cast<const uint8_t*>(hit) - data);
            if (data[i + 1] == 0x43 && data[i + 2] == 0xB6 && data[i + 3] == 0x75 && clusterStartsAt(at + i, end))
                return at + i;
        }
        if (n < kPiece)
            break;
        // A full piece of 65536 bytes advances by 65533, so the last three bytes are looked at
        // again together with the next piece.
        at += n - 3;
    }
    return 0;
}

// Gives open() the place to go on after damage: the next believable cluster, or the end. Searching
// from the byte after from keeps a cluster that broke at its own header from being found again.
uint64_t MatroskaReader::resynchronise(uint64_t from, uint64_t end, const std::string& problem)
{
    const uint64_t next = findCluster(from + 1, end);
    // A file damaged all over says the first regions and counts the rest.
    constexpr int kSaidRegions = 8;
    // The first eight regions get a warning each; from the ninth on only their number and bytes
    // are added up, for one summary at the end of open().
    if (resyncs_++ >= kSaidRegions) {
        ++quietResyncs_;
        quietSkippedBytes_ += (next ? next : end) - from;
        return next ? next : end;
    }
    if (!next) {
        warnings_.push_back(problem + "; no cluster follows, the rest of the file (" + std::to_string(end - from) +
                            " bytes) is ignored");
        return end;
    }
    warnings_.push_back(problem + "; " + std::to_string(next - from) + " bytes skipped to the next cluster at offset " +
                        std::to_string(next));
    return next;
}

// Gives the first track of that name, as names may repeat, or null. The pointer leads into
// tracks_, so it holds as long as this reader and its track list do.
const MatroskaTrack* MatroskaReader::trackByName(const std::string& name) const
{
    for (const auto& track : tracks_)
        if (track.name == name)
            return &track;
    return nullptr;
}

// Null when the number is unknown. parseTrackEntry relies on that to refuse duplicates, which in
// turn makes the match here the only one.
const MatroskaTrack* MatroskaReader::trackByNumber(uint64_t number) const
{
    for (const auto& track : tracks_)
        if (track.number == number)
            return &track;
    return nullptr;
}

} // namespace k4a
