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
};

bool isLevel1(uint32_t id) {
  return id == kSeekHead || id == kInfo || id == kTracks || id == kAttachments || id == kTags || id == kCluster ||
         id == kCues || id == kChapters;
}

constexpr size_t kWindowSize = 512;  // headers only: a cluster costs one small read
constexpr uint64_t kMaxMasterBytes = 64ull << 20;  // tracks, tags, cues, ... are far smaller
constexpr size_t kMaxCodecPrivate = 1 << 20;
constexpr size_t kMaxText = 1 << 20;
constexpr size_t kMaxTracks = 64;
constexpr size_t kMaxTags = 100000;
constexpr size_t kMaxCues = 10000000;

std::string hex(uint64_t value) {
  char text[32];
  snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

bool looksLikeText(const uint8_t* data, size_t size) {
  if (size == 0) return false;
  for (size_t i = 0; i < size; ++i) {
    const uint8_t c = data[i];
    if (c < 0x20 && c != '\n' && c != '\r' && c != '\t') return false;
    if (c == 0x7F) return false;
  }
  return true;
}

}  // namespace

struct MatroskaReader::Element {
  uint32_t id = 0;
  uint64_t offset = 0;      // first byte of the ID
  uint64_t dataOffset = 0;  // first byte of the content
  uint64_t size = 0;
  bool unknownSize = false;
  bool overruns = false;  // claims more bytes than its parent holds
  uint64_t end() const { return dataOffset + size; }
};

MatroskaReader::~MatroskaReader() {
  if (fd_ >= 0) ::close(fd_);
}

bool MatroskaReader::read(uint64_t offset, void* destination, size_t size) const {
  if (fd_ < 0 || offset > fileSize_ || size > fileSize_ - offset) return false;
  auto* out = static_cast<uint8_t*>(destination);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd_, out + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

const uint8_t* MatroskaReader::peek(uint64_t offset, size_t size) const {
  if (offset > fileSize_ || size > fileSize_ - offset || size > kWindowSize) return nullptr;
  if (offset >= windowStart_ && offset + size <= windowStart_ + window_.size()) return window_.data() + (offset - windowStart_);
  const size_t length = static_cast<size_t>(std::min<uint64_t>(kWindowSize, fileSize_ - offset));
  window_.resize(length);
  windowStart_ = offset;
  if (!read(offset, window_.data(), length)) {
    window_.clear();
    return nullptr;
  }
  return window_.data();
}

bool MatroskaReader::readHeader(uint64_t offset, uint64_t end, Element* element, std::string* error) const {
  *element = Element{};
  element->offset = offset;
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
  if (idLength == 0 || static_cast<size_t>(idLength) >= available) {
    *error = "invalid element ID at offset " + std::to_string(offset);
    return false;
  }
  uint32_t id = 0;
  for (int i = 0; i < idLength; ++i) id = (id << 8) | p[i];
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
    element->size = size;
    if (size > end - element->dataOffset) {
      element->overruns = true;
      element->size = end - element->dataOffset;
    }
  }
  return true;
}

bool MatroskaReader::readUnsigned(const Element& element, uint64_t* value) const {
  if (element.size > 8 || element.overruns) return false;
  const uint8_t* p = element.size ? peek(element.dataOffset, static_cast<size_t>(element.size)) : nullptr;
  if (element.size && !p) return false;
  uint64_t v = 0;
  for (uint64_t i = 0; i < element.size; ++i) v = (v << 8) | p[i];
  *value = v;
  return true;
}

bool MatroskaReader::readFloat(const Element& element, double* value) const {
  if (element.overruns) return false;
  if (element.size == 0) {
    *value = 0;
    return true;
  }
  if (element.size != 4 && element.size != 8) return false;
  uint64_t bits = 0;
  if (!readUnsigned(element, &bits)) return false;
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

bool MatroskaReader::readString(const Element& element, size_t limit, std::string* value) const {
  if (element.overruns || element.size > limit) return false;
  value->resize(static_cast<size_t>(element.size));
  if (element.size && !read(element.dataOffset, value->data(), value->size())) return false;
  // Strings may be padded with NULs.
  const size_t nul = value->find('\0');
  if (nul != std::string::npos) value->resize(nul);
  return true;
}

bool MatroskaReader::open(const std::string& path, std::string* error) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) {
    *error = std::string("cannot open: ") + std::strerror(errno);
    return false;
  }
  struct stat info {};
  if (fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
    *error = S_ISDIR(info.st_mode) ? "a folder, not a recording" : "not a regular file";
    return false;
  }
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
  if (fileSize_ < 4 || std::memcmp(start, kMagic, 4) != 0) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(fileSize_, 64));
    if (looksLikeText(start, n))
      *error = "not a Matroska file (starts with text, " + std::to_string(fileSize_) +
               " bytes; a large-file storage pointer?)";
    else
      *error = "not a Matroska file (no EBML header)";
    return false;
  }
  Element head;
  if (!readHeader(0, fileSize_, &head, error) || head.overruns || head.unknownSize) {
    *error = "damaged EBML header";
    return false;
  }
  if (!parseEbmlHeader(head, error)) return false;

  // The segment (skipping Void and other top-level elements before it).
  Element segment;
  uint64_t offset = head.end();
  for (;;) {
    if (offset >= fileSize_) {
      *error = "no Segment after the EBML header";
      return false;
    }
    if (!readHeader(offset, fileSize_, &segment, error)) return false;
    if (segment.id == kSegment) break;
    if (segment.overruns || segment.unknownSize) {
      *error = "damaged element before the Segment";
      return false;
    }
    offset = segment.end();
  }
  if (segment.overruns) warnings_.push_back("the file is cut short (" + std::to_string(fileSize_) + " bytes)");
  const uint64_t segmentEnd = segment.end();

  bool haveInfo = false, haveTracks = false;
  offset = segment.dataOffset;
  while (offset < segmentEnd) {
    Element child;
    std::string problem;
    if (!readHeader(offset, segmentEnd, &child, &problem)) {
      if (!haveTracks) {
        *error = problem;
        return false;
      }
      warnings_.push_back(problem + "; the rest of the file is ignored");
      break;
    }
    if (child.id == kCluster) {
      if (!haveTracks) {
        *error = "a Cluster comes before the Tracks";
        return false;
      }
      uint64_t clusterEnd = 0;
      if (!parseCluster(child, segmentEnd, &clusterEnd, &problem)) {
        warnings_.push_back(problem + "; the rest of the file is ignored");
        break;
      }
      offset = clusterEnd;
      continue;
    }
    if (child.unknownSize) {
      *error = "element " + hex(child.id) + " at offset " + std::to_string(child.offset) + " has an unknown size";
      if (!haveTracks) return false;
      warnings_.push_back(*error + "; the rest of the file is ignored");
      break;
    }
    const bool parsed = child.id == kInfo || child.id == kTracks || child.id == kAttachments || child.id == kTags ||
                        child.id == kCues;
    if (parsed && (child.overruns || child.size > kMaxMasterBytes)) {
      problem = "element " + hex(child.id) + " at offset " + std::to_string(child.offset) +
                (child.overruns ? " runs past the end of the file" : " is implausibly large");
      if (!haveTracks || child.id == kTracks) {
        *error = problem;
        return false;
      }
      warnings_.push_back(problem + "; the rest of the file is ignored");
      break;
    }
    bool ok = true;
    switch (child.id) {
      case kInfo:
        ok = parseInfo(child, &problem);
        haveInfo = haveInfo || ok;
        break;
      case kTracks:
        if (haveTracks) break;
        ok = parseTracks(child, &problem);
        haveTracks = ok;
        break;
      case kAttachments: ok = parseAttachments(child, &problem); break;
      case kTags: ok = parseTags(child, &problem); break;
      case kCues: ok = parseCues(child, &problem); break;
      default: break;
    }
    if (!ok) {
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
  if (lacedBlocks_) warnings_.push_back(std::to_string(lacedBlocks_) + " laced video blocks left out (not supported)");
  if (truncatedBlocks_)
    warnings_.push_back(std::to_string(truncatedBlocks_) + " blocks run past the end of the file and are left out");
  window_.clear();
  window_.shrink_to_fit();
  return true;
}

bool MatroskaReader::parseEbmlHeader(const Element& head, std::string* error) {
  std::string docType = "matroska";  // the default when absent
  for (uint64_t offset = head.dataOffset; offset < head.end();) {
    Element child;
    if (!readHeader(offset, head.end(), &child, error) || child.overruns || child.unknownSize) {
      *error = "damaged EBML header";
      return false;
    }
    if (child.id == kDocType && !readString(child, 64, &docType)) {
      *error = "damaged DocType";
      return false;
    }
    offset = child.end();
  }
  if (docType != "matroska") {
    *error = "DocType is \"" + docType + "\", not \"matroska\"";
    return false;
  }
  return true;
}

bool MatroskaReader::parseInfo(const Element& info, std::string* error) {
  for (uint64_t offset = info.dataOffset; offset < info.end();) {
    Element child;
    if (!readHeader(offset, info.end(), &child, error) || child.overruns || child.unknownSize) {
      *error = "damaged segment Info";
      return false;
    }
    bool ok = true;
    switch (child.id) {
      case kTimestampScale: {
        uint64_t scale = 0;
        ok = readUnsigned(child, &scale) && scale > 0 && scale <= 1000000000ull;
        if (ok) timestampScale_ = scale;
        break;
      }
      case kDuration: ok = readFloat(child, &durationTicks_); break;
      case kTitle: ok = readString(child, kMaxText, &title_); break;
      case kMuxingApp: ok = readString(child, kMaxText, &muxingApp_); break;
      case kWritingApp: ok = readString(child, kMaxText, &writingApp_); break;
      default: break;
    }
    if (!ok) {
      *error = "invalid value of element " + hex(child.id) + " in the segment Info";
      return false;
    }
    offset = child.end();
  }
  return true;
}

bool MatroskaReader::parseTracks(const Element& tracks, std::string* error) {
  for (uint64_t offset = tracks.dataOffset; offset < tracks.end();) {
    Element child;
    if (!readHeader(offset, tracks.end(), &child, error) || child.overruns || child.unknownSize) {
      *error = "damaged Tracks";
      return false;
    }
    if (child.id == kTrackEntry) {
      if (tracks_.size() >= kMaxTracks) {
        *error = "more than " + std::to_string(kMaxTracks) + " tracks";
        return false;
      }
      if (!parseTrackEntry(child, error)) return false;
    }
    offset = child.end();
  }
  for (const auto& track : tracks_)
    if (track.type == 1) videoTracks_.push_back(track.number);
  return true;
}

bool MatroskaReader::parseTrackEntry(const Element& entry, std::string* error) {
  MatroskaTrack track;
  for (uint64_t offset = entry.dataOffset; offset < entry.end();) {
    Element child;
    if (!readHeader(offset, entry.end(), &child, error) || child.overruns || child.unknownSize) {
      *error = "damaged track entry";
      return false;
    }
    bool ok = true;
    switch (child.id) {
      case kTrackNumber: ok = readUnsigned(child, &track.number); break;
      case kTrackUid: ok = readUnsigned(child, &track.uid); break;
      case kTrackType: ok = readUnsigned(child, &track.type); break;
      case kCodecId: ok = readString(child, 256, &track.codecId); break;
      case kName: ok = readString(child, 256, &track.name); break;
      case kDefaultDuration: ok = readUnsigned(child, &track.defaultDurationNs); break;
      case kContentEncodings: track.hasContentEncoding = true; break;
      case kCodecPrivate:
        ok = child.size <= kMaxCodecPrivate;
        if (ok) {
          track.codecPrivate.resize(static_cast<size_t>(child.size));
          ok = read(child.dataOffset, track.codecPrivate.data(), track.codecPrivate.size());
        }
        break;
      case kVideo:
        for (uint64_t videoOffset = child.dataOffset; ok && videoOffset < child.end();) {
          Element video;
          ok = readHeader(videoOffset, child.end(), &video, error) && !video.overruns && !video.unknownSize;
          if (!ok) break;
          if (video.id == kPixelWidth) ok = readUnsigned(video, &track.pixelWidth);
          if (video.id == kPixelHeight) ok = readUnsigned(video, &track.pixelHeight);
          videoOffset = video.end();
        }
        break;
      default: break;
    }
    if (!ok) {
      *error = "invalid value of element " + hex(child.id) + " in track entry";
      return false;
    }
    offset = child.end();
  }
  if (track.number == 0) {
    *error = "a track has no number";
    return false;
  }
  if (trackByNumber(track.number)) {
    *error = "track number " + std::to_string(track.number) + " appears twice";
    return false;
  }
  tracks_.push_back(std::move(track));
  return true;
}

bool MatroskaReader::parseAttachments(const Element& attachments, std::string* error) {
  for (uint64_t offset = attachments.dataOffset; offset < attachments.end();) {
    Element file;
    if (!readHeader(offset, attachments.end(), &file, error) || file.overruns || file.unknownSize) {
      *error = "damaged Attachments";
      return false;
    }
    if (file.id == kAttachedFile) {
      MatroskaAttachment attachment;
      bool haveData = false;
      for (uint64_t childOffset = file.dataOffset; childOffset < file.end();) {
        Element child;
        if (!readHeader(childOffset, file.end(), &child, error) || child.overruns || child.unknownSize) {
          *error = "damaged attached file";
          return false;
        }
        bool ok = true;
        switch (child.id) {
          case kFileName: ok = readString(child, 4096, &attachment.fileName); break;
          case kFileMimeType: ok = readString(child, 4096, &attachment.mimeType); break;
          case kFileUid: ok = readUnsigned(child, &attachment.uid); break;
          case kFileData:
            attachment.dataOffset = child.dataOffset;
            attachment.dataSize = child.size;
            haveData = true;
            break;
          default: break;
        }
        if (!ok) {
          *error = "invalid value in attached file";
          return false;
        }
        childOffset = child.end();
      }
      if (haveData) attachments_.push_back(std::move(attachment));
    }
    offset = file.end();
  }
  return true;
}

bool MatroskaReader::parseTags(const Element& tags, std::string* error) {
  for (uint64_t offset = tags.dataOffset; offset < tags.end();) {
    Element tag;
    if (!readHeader(offset, tags.end(), &tag, error) || tag.overruns || tag.unknownSize) {
      *error = "damaged Tags";
      return false;
    }
    if (tag.id == kTag) {
      MatroskaTag target;
      std::vector<MatroskaTag> simple;
      for (uint64_t childOffset = tag.dataOffset; childOffset < tag.end();) {
        Element child;
        if (!readHeader(childOffset, tag.end(), &child, error) || child.overruns || child.unknownSize) {
          *error = "damaged Tag";
          return false;
        }
        bool ok = true;
        if (child.id == kTargets || child.id == kSimpleTag) {
          MatroskaTag entry;
          for (uint64_t o = child.dataOffset; ok && o < child.end();) {
            Element leaf;
            ok = readHeader(o, child.end(), &leaf, error) && !leaf.overruns && !leaf.unknownSize;
            if (!ok) break;
            switch (leaf.id) {
              case kTargetTypeValue: ok = readUnsigned(leaf, &target.targetTypeValue); break;
              case kTagTrackUid: ok = readUnsigned(leaf, &target.trackUid); break;
              case kTagAttachmentUid: ok = readUnsigned(leaf, &target.attachmentUid); break;
              case kTagName: ok = readString(leaf, 4096, &entry.name); break;
              case kTagString: ok = readString(leaf, kMaxText, &entry.value); break;
              default: break;  // nested SimpleTags and binary values are not used
            }
            o = leaf.end();
          }
          if (ok && child.id == kSimpleTag && !entry.name.empty()) simple.push_back(std::move(entry));
        }
        if (!ok) {
          *error = "invalid value in a Tag";
          return false;
        }
        childOffset = child.end();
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
  return true;
}

bool MatroskaReader::parseCues(const Element& cues, std::string* error) {
  for (uint64_t offset = cues.dataOffset; offset < cues.end();) {
    Element point;
    if (!readHeader(offset, cues.end(), &point, error) || point.overruns || point.unknownSize) {
      *error = "damaged Cues";
      return false;
    }
    if (point.id == kCuePoint) {
      MatroskaCue cue;
      bool ok = true;
      for (uint64_t childOffset = point.dataOffset; ok && childOffset < point.end();) {
        Element child;
        ok = readHeader(childOffset, point.end(), &child, error) && !child.overruns && !child.unknownSize;
        if (!ok) break;
        if (child.id == kCueTime) ok = readUnsigned(child, &cue.timeTicks);
        if (child.id == kCueTrackPositions) {
          for (uint64_t o = child.dataOffset; ok && o < child.end();) {
            Element leaf;
            ok = readHeader(o, child.end(), &leaf, error) && !leaf.overruns && !leaf.unknownSize;
            if (!ok) break;
            if (leaf.id == kCueTrack) ok = readUnsigned(leaf, &cue.track);
            if (leaf.id == kCueClusterPosition) ok = readUnsigned(leaf, &cue.clusterPosition);
            o = leaf.end();
          }
        }
        childOffset = child.end();
      }
      if (!ok) {
        *error = "damaged cue point";
        return false;
      }
      if (cues_.size() >= kMaxCues) {
        *error = "too many cue points";
        return false;
      }
      cues_.push_back(cue);
    }
    offset = point.end();
  }
  return true;
}

bool MatroskaReader::parseCluster(const Element& cluster, uint64_t segmentEnd, uint64_t* clusterEnd,
                                  std::string* error) {
  const uint64_t end = cluster.unknownSize ? segmentEnd : cluster.end();
  uint64_t clusterTime = 0;
  uint64_t offset = cluster.dataOffset;
  while (offset < end) {
    Element child;
    if (!readHeader(offset, end, &child, error)) {
      *error = "damaged cluster at offset " + std::to_string(cluster.offset) + ": " + *error;
      return false;
    }
    if (cluster.unknownSize && isLevel1(child.id)) break;  // the next top-level element
    switch (child.id) {
      case kClusterTimestamp:
        if (!readUnsigned(child, &clusterTime)) {
          *error = "damaged cluster timestamp at offset " + std::to_string(child.offset);
          return false;
        }
        break;
      case kSimpleBlock:
        if (!parseBlock(child, clusterTime, true, error)) return false;
        break;
      case kBlockGroup:
        for (uint64_t o = child.dataOffset; o < child.end();) {
          Element inner;
          if (!readHeader(o, child.end(), &inner, error)) return false;
          if (inner.id == kBlock && !parseBlock(inner, clusterTime, false, error)) return false;
          if (inner.unknownSize) break;
          o = inner.end();
        }
        break;
      default: break;
    }
    if (child.unknownSize) {
      *error = "element with unknown size inside a cluster at offset " + std::to_string(child.offset);
      return false;
    }
    offset = child.end();
    if (child.overruns) break;
  }
  *clusterEnd = std::min(offset, end);
  if (!cluster.unknownSize) *clusterEnd = cluster.end();
  return true;
}

bool MatroskaReader::parseBlock(const Element& block, uint64_t clusterTime, bool simple, std::string* error) {
  const uint8_t* p = peek(block.dataOffset, static_cast<size_t>(std::min<uint64_t>(block.size, 12)));
  if (!p || block.size < 4) {
    if (block.overruns) {
      ++truncatedBlocks_;
      return true;
    }
    *error = "damaged block at offset " + std::to_string(block.offset);
    return false;
  }
  int trackLength = 0;
  for (int i = 0; i < 8; ++i)
    if (p[0] & (0x80 >> i)) {
      trackLength = i + 1;
      break;
    }
  if (trackLength == 0 || static_cast<uint64_t>(trackLength) + 3 > block.size) {
    *error = "damaged block header at offset " + std::to_string(block.offset);
    return false;
  }
  uint64_t track = p[0] & (0xFF >> trackLength);
  for (int i = 1; i < trackLength; ++i) track = (track << 8) | p[i];
  if (std::find(videoTracks_.begin(), videoTracks_.end(), track) == videoTracks_.end()) return true;
  const int16_t relative = static_cast<int16_t>((p[trackLength] << 8) | p[trackLength + 1]);
  const uint8_t flags = p[trackLength + 2];
  if (block.overruns) {
    ++truncatedBlocks_;
    return true;
  }
  if (flags & 0x06) {
    ++lacedBlocks_;
    return true;
  }
  const uint64_t payloadSize = block.size - trackLength - 3;
  if (payloadSize > 0xFFFFFFFFull) {
    *error = "block of " + std::to_string(payloadSize) + " bytes at offset " + std::to_string(block.offset);
    return false;
  }
  constexpr uint64_t kMaxTicks = (1ull << 62) / 1000000000ull;
  if (clusterTime > kMaxTicks * 1000000000ull / timestampScale_) {
    *error = "implausible cluster timestamp at offset " + std::to_string(block.offset);
    return false;
  }
  MatroskaBlock entry;
  entry.track = track;
  entry.timeNs = (static_cast<int64_t>(clusterTime) + relative) * static_cast<int64_t>(timestampScale_);
  entry.offset = block.dataOffset + trackLength + 3;
  entry.size = static_cast<uint32_t>(payloadSize);
  entry.keyframe = simple ? (flags & 0x80) != 0 : true;
  blocks_.push_back(entry);
  return true;
}

const MatroskaTrack* MatroskaReader::trackByName(const std::string& name) const {
  for (const auto& track : tracks_)
    if (track.name == name) return &track;
  return nullptr;
}

const MatroskaTrack* MatroskaReader::trackByNumber(uint64_t number) const {
  for (const auto& track : tracks_)
    if (track.number == number) return &track;
  return nullptr;
}

}  // namespace k4a
