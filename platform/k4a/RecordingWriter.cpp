/*
 * Writes a camera recording as a Matroska file through libebml and libmatroska. open() checks the
 * configuration, then writes the head, an empty gap, the info, tracks, attachment and tags;
 * addCapture() checks one capture and appends it as clusters with cue points; close() adds the
 * cues and goes back to fill in the duration, the seek head and the segment size. What has to last
 * between the calls sits in state_, which is set only while a file is open. Calls must come in
 * that order, with captures in time order, and a failure returns false with its reason in error_.
 */
#include "platform/k4a/RecordingWriter.h"

#include <ebml/EbmlHead.h>
#include <ebml/EbmlSubHead.h>
#include <ebml/EbmlVoid.h>
#include <ebml/StdIOCallback.h>
#include <matroska/KaxAttached.h>
#include <matroska/KaxAttachments.h>
#include <matroska/KaxBlock.h>
#include <matroska/KaxCluster.h>
#include <matroska/KaxCues.h>
#include <matroska/KaxCuesData.h>
#include <matroska/KaxInfo.h>
#include <matroska/KaxInfoData.h>
#include <matroska/KaxSeekHead.h>
#include <matroska/KaxSegment.h>
#include <matroska/KaxTag.h>
#include <matroska/KaxTags.h>
#include <matroska/KaxTrackEntryData.h>
#include <matroska/KaxTrackVideo.h>
#include <matroska/KaxTracks.h>
#include <matroska/KaxVersion.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <vector>

#include "platform/k4a/RecordingModes.h"

using namespace libebml;
using namespace libmatroska;

namespace k4a {

namespace {

constexpr uint64_t kTimestampScale = 1000; // ns per tick: microsecond ticks
// Block times are signed 16-bit offsets from their cluster, so with microsecond ticks a cluster
// spans at most 32.767 ms.
constexpr int64_t kMaxRelativeTicks = 32767;

// Bytes are taken as unsigned, so a name with bytes above 127 hashes alike whether char is signed
// or not. The result must not be 0, which addTag() in open() takes as no target.
uint64_t hashUid(const std::string& text)
{
    uint64_t h = 1469598103934665603ull; // FNV-1a: the same inputs give the same file
    for (unsigned char c : text)
        h = (h ^ c) * 1099511628211ull;
    return (h >> 8) | 1; // non-zero, below 2^56 like the recorder's
}

void putLe32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Builds the 40-byte BITMAPINFOHEADER that the V_MS/VFW/FOURCC codec expects as its private data,
// low byte first. Only the low bytes of the two 16-bit fields, planes and bit count, are set,
// which suits values below 256. fourcc must have four characters, and the fields after the image
// size stay 0.
std::vector<uint8_t> bitmapInfoHeader(int width, int height, int bitCount, const char* fourcc, uint32_t imageSize)
{
    std::vector<uint8_t> b(40, 0);
    putLe32(b, 0, 40);
    putLe32(b, 4, static_cast<uint32_t>(width));
    putLe32(b, 8, static_cast<uint32_t>(height));
    b[12] = 1; // planes
    b[14] = static_cast<uint8_t>(bitCount);
    for (int i = 0; i < 4; ++i)
        b[16 + i] = static_cast<uint8_t>(fourcc[i]);
    putLe32(b, 20, imageSize);
    return b;
}

// entry stays null while the track is off, which is how addCapture() recognises an image it has no
// track for. It points into the tracks owned by the segment.
struct TrackPlan {
    const char* name;
    KaxTrackEntry* entry = nullptr;
    uint64_t uid = 0;
    int width = 0, height = 0;
};

// Owns nothing: data points into the caller's colour bytes or State's conversion buffers, which
// must stay unchanged until the cluster is rendered. ticks count from the start offset.
struct PendingBlock {
    KaxTrackEntry* track;
    uint64_t ticks;
    uint8_t* data;
    uint32_t size;
};

} // namespace

// The raw pointers refer to children of segment and end with it. out is declared before segment,
// so it is destroyed after it. depthBigEndian and irBigEndian are kept between captures to reuse
// their memory.
struct RecordingWriter::State {
    std::string path;
    std::unique_ptr<StdIOCallback> out;
    std::unique_ptr<KaxSegment> segment;
    KaxInfo* info = nullptr;
    KaxTracks* tracks = nullptr;
    KaxAttachments* attachments = nullptr;
    KaxTags* tags = nullptr;
    KaxCues cues;
    KaxSeekHead seekHead;
    EbmlVoid seekSpace;
    uint64_t infoPosition = 0;
    k4a_record_configuration_t config{};
    TrackPlan color{"COLOR"}, depth{"DEPTH"}, ir{"IR"};
    uint64_t lastTicks = 0;
    bool anyBlock = false;
    std::vector<uint8_t> depthBigEndian, irBigEndian;
};

RecordingWriter::RecordingWriter() = default;

RecordingWriter::~RecordingWriter()
{
    if (state_)
        close();
}

bool RecordingWriter::isOpen() const
{
    return state_ != nullptr;
}

bool RecordingWriter::open(const std::string& path, const k4a_record_configuration_t& config,
                           const std::string& calibrationJson, const RecordingTags& recordingTags)
{
    error_.clear();
    if (state_) {
        error_ = path + ": the writer already has a file open";
        return false;
    }
    auto fail = [&](const std::string& what) {
        error_ = path + ": " + what;
        state_.reset();
        return false;
    };
    // UIDs come from the serial and the file's name, not its folder: a dataset written twice
    // to different places is the same bytes.
    const std::string fileName = std::filesystem::path(path).filename().string();
    const ModeGeometry colorGeometry = RecordingModes::colorGeometry(config.color_resolution);
    const ModeGeometry depthGeometry = RecordingModes::depthGeometry(config.depth_mode);
    // These checks come before the file is created, so a refused configuration leaves an existing
    // file at the path as it was.
    if (config.color_track_enabled) {
        if (colorGeometry.width == 0)
            return fail("colour track enabled without a colour resolution");
        if (config.color_format != K4A_IMAGE_FORMAT_COLOR_MJPG && config.color_format != K4A_IMAGE_FORMAT_COLOR_BGRA32)
            return fail("colour can be written as MJPG or BGRA32 only");
    }
    if ((config.depth_track_enabled || config.ir_track_enabled) && depthGeometry.width == 0)
        return fail("depth or IR track enabled without a depth mode");
    if (config.depth_track_enabled && config.depth_mode == K4A_DEPTH_MODE_PASSIVE_IR)
        return fail("PASSIVE_IR records no depth track");
    if (!config.color_track_enabled && !config.depth_track_enabled && !config.ir_track_enabled)
        return fail("no track enabled");

    auto s = std::make_unique<State>();
    s->path = path;
    s->config = config;
    try {
        s->out = std::make_unique<StdIOCallback>(path.c_str(), MODE_CREATE);
    } catch (const std::exception&) {
        return fail("cannot create the file");
    }
    try {
        IOCallback& out = *s->out;
        EbmlHead head;
        GetChild<EDocType>(head).SetValue("matroska");
        GetChild<EDocTypeVersion>(head).SetValue(2);
        GetChild<EDocTypeReadVersion>(head).SetValue(2);
        head.Render(out, true);

        s->segment = std::make_unique<KaxSegment>();
        KaxSegment& segment = *s->segment;
        // The size is not known yet; 8 bytes are reserved for it, so that close() can write it in
        // place.
        segment.WriteHead(out, 8);
        // Keeps 300 bytes at the front of the segment, which close() replaces with the seek head
        // once the positions are known.
        s->seekSpace.SetSize(300);
        s->seekSpace.Render(out);

        s->info = &GetChild<KaxInfo>(segment);
        KaxInfo& info = *s->info;
        GetChild<KaxTimecodeScale>(info).SetValue(kTimestampScale);
        auto& duration = GetChild<KaxDuration>(info);
        // Fixed at 8 bytes, so the info has the same length when close() writes it again with the
        // real duration; a longer one would run into the tracks behind it.
        duration.SetPrecision(EbmlFloat::FLOAT_64);
        duration.SetValue(0.0);
        GetChild<KaxMuxingApp>(info).SetValueUTF8("libmatroska-" + KaxCodeVersion);
        GetChild<KaxWritingApp>(info).SetValueUTF8("veltrix-recording-writer");
        GetChild<KaxTitle>(info).SetValueUTF8("Azure Kinect");
        s->infoPosition = out.getFilePointer();
        info.Render(out);

        s->tracks = &GetChild<KaxTracks>(segment);
        KaxTracks& tracks = *s->tracks;
        uint64_t number = 0;
        auto addTrack = [&](TrackPlan& plan, int width, int height, int bits, const char* fourcc) {
            KaxTrackEntry& track = AddNewChild<KaxTrackEntry>(tracks);
            track.SetGlobalTimecodeScale(kTimestampScale);
            plan.entry = &track;
            plan.uid = hashUid(recordingTags.serialNumber + "/" + plan.name + "/" + fileName);
            plan.width = width;
            plan.height = height;
            // Numbers start at 1 and only enabled tracks take one: without colour, depth is 1 and
            // IR is 2.
            GetChild<KaxTrackNumber>(track).SetValue(++number);
            GetChild<KaxTrackUID>(track).SetValue(plan.uid);
            GetChild<KaxTrackType>(track).SetValue(1); // video
            GetChild<KaxCodecID>(track).SetValue("V_MS/VFW/FOURCC");
            GetChild<KaxTrackName>(track).SetValueUTF8(plan.name);
            // For MJPG the 24 bits are nominal: 1280 * 720 * 3 = 2764800 is stored whatever size
            // the JPEGs have. Depth at 640 by 576 gives 737280.
            const auto header =
                bitmapInfoHeader(width, height, bits, fourcc, static_cast<uint32_t>(width * height * (bits / 8)));
            GetChild<KaxCodecPrivate>(track).CopyBuffer(header.data(), static_cast<uint32>(header.size()));
            GetChild<KaxTrackDefaultDuration>(track).SetValue(1000000000ull /
                                                              RecordingModes::fpsValue(config.camera_fps));
            track.EnableLacing(false);
            KaxTrackVideo& video = GetChild<KaxTrackVideo>(track);
            GetChild<KaxVideoPixelWidth>(video).SetValue(width);
            GetChild<KaxVideoPixelHeight>(video).SetValue(height);
        };
        if (config.color_track_enabled) {
            const bool bgra = config.color_format == K4A_IMAGE_FORMAT_COLOR_BGRA32;
            addTrack(s->color, colorGeometry.width, colorGeometry.height, bgra ? 32 : 24, bgra ? "BGRA" : "MJPG");
        }
        // Both 16-bit tracks carry big-endian samples; addCapture() converts them to match.
        if (config.depth_track_enabled)
            addTrack(s->depth, depthGeometry.width, depthGeometry.height, 16, "b16g");
        if (config.ir_track_enabled)
            addTrack(s->ir, depthGeometry.width, depthGeometry.height, 16, "b16g");
        tracks.Render(out);

        s->attachments = &GetChild<KaxAttachments>(segment);
        KaxAttached& attached = AddNewChild<KaxAttached>(*s->attachments);
        const uint64_t attachmentUid = hashUid(recordingTags.serialNumber + "/calibration/" + fileName);
        GetChild<KaxFileName>(attached).SetValueUTF8("calibration.json");
        GetChild<KaxMimeType>(attached).SetValue("application/octet-stream");
        GetChild<KaxFileData>(attached).CopyBuffer(reinterpret_cast<const binary*>(calibrationJson.data()),
                                                   static_cast<uint32>(calibrationJson.size()));
        GetChild<KaxFileUID>(attached).SetValue(attachmentUid);
        s->attachments->Render(out);

        s->tags = &GetChild<KaxTags>(segment);
        KaxTags& tags = *s->tags;
        // A null type or a UID of 0 leaves that target out; with all three left out the tag speaks
        // for the whole file.
        auto addTag = [&](const char* targetType, uint64_t trackUid, uint64_t attachUid, const std::string& name,
                          const std::string& value) {
            KaxTag& tag = AddNewChild<KaxTag>(tags);
            KaxTagTargets& targets = GetChild<KaxTagTargets>(tag);
            if (targetType)
                GetChild<KaxTagTargetType>(targets).SetValue(targetType);
            if (trackUid)
                GetChild<KaxTagTrackUID>(targets).SetValue(trackUid);
            if (attachUid)
                GetChild<KaxTagAttachmentUID>(targets).SetValue(attachUid);
            KaxTagSimple& simple = GetChild<KaxTagSimple>(tag);
            GetChild<KaxTagName>(simple).SetValueUTF8(name);
            GetChild<KaxTagString>(simple).SetValueUTF8(value);
        };
        if (config.color_track_enabled) {
            addTag("TRACK", s->color.uid, 0, "K4A_COLOR_TRACK", std::to_string(s->color.uid));
            addTag("TRACK", s->color.uid, 0, "K4A_COLOR_MODE",
                   std::string(RecordingModes::colorFormatName(config.color_format)) + "_" +
                       RecordingModes::colorResolutionName(config.color_resolution));
        }
        if (config.depth_track_enabled) {
            addTag("TRACK", s->depth.uid, 0, "K4A_DEPTH_TRACK", std::to_string(s->depth.uid));
            addTag("TRACK", s->depth.uid, 0, "K4A_DEPTH_MODE", RecordingModes::depthModeName(config.depth_mode));
        }
        if (config.ir_track_enabled) {
            addTag("TRACK", s->ir.uid, 0, "K4A_IR_TRACK", std::to_string(s->ir.uid));
            addTag("TRACK", s->ir.uid, 0, "K4A_IR_MODE",
                   config.depth_mode == K4A_DEPTH_MODE_PASSIVE_IR ? "PASSIVE" : "ACTIVE");
        }
        // Without a depth track there is none to carry the mode, so it goes to the whole file; the
        // image size alone would fit WFOV_UNBINNED as well.
        if (config.depth_mode == K4A_DEPTH_MODE_PASSIVE_IR && !config.depth_track_enabled)
            addTag(nullptr, 0, 0, "K4A_DEPTH_MODE", "PASSIVE_IR");
        // Widened before the multiplication: in 32 bits, delays beyond about 2.1 seconds would
        // overflow once in nanoseconds.
        addTag(nullptr, 0, 0, "K4A_DEPTH_DELAY_NS", std::to_string(int64_t(config.depth_delay_off_color_usec) * 1000));
        addTag(nullptr, 0, 0, "K4A_WIRED_SYNC_MODE", RecordingModes::syncModeName(config.wired_sync_mode));
        if (config.wired_sync_mode == K4A_WIRED_SYNC_MODE_SUBORDINATE)
            addTag(nullptr, 0, 0, "K4A_SUBORDINATE_DELAY_NS",
                   std::to_string(uint64_t(config.subordinate_delay_off_master_usec) * 1000));
        addTag(nullptr, 0, 0, "K4A_COLOR_FIRMWARE_VERSION", recordingTags.colorFirmwareVersion);
        addTag(nullptr, 0, 0, "K4A_DEPTH_FIRMWARE_VERSION", recordingTags.depthFirmwareVersion);
        addTag(nullptr, 0, 0, "K4A_DEVICE_SERIAL_NUMBER", recordingTags.serialNumber);
        addTag("ATTACHMENT", 0, attachmentUid, "K4A_CALIBRATION_FILE", "calibration.json");
        addTag(nullptr, 0, 0, "K4A_START_OFFSET_NS", std::to_string(config.start_timestamp_offset_usec * 1000));
        tags.Render(out);
        s->cues.SetGlobalTimecodeScale(kTimestampScale);
    } catch (const std::exception& e) {
        return fail(std::string("cannot write the header (") + e.what() + ")");
    }
    state_ = std::move(s);
    return true;
}

bool RecordingWriter::addCapture(const RecordingCapture& capture)
{
    if (!state_) {
        error_ = "recording writer: no file open";
        return false;
    }
    State& s = *state_;
    // Unlike the one in open(), this keeps the state: nothing of the capture has been written when
    // a check refuses it, so the caller can go on with the next.
    auto fail = [&](const std::string& what) {
        error_ = s.path + ": " + what;
        return false;
    };
    const uint64_t startOffset = s.config.start_timestamp_offset_usec;
    std::vector<PendingBlock> blocks;
    auto fileTicks = [&](uint64_t deviceUs, uint64_t* ticks) {
        // Unsigned subtraction would wrap for an earlier time. Device time 1500000 with offset
        // 1000000 gives tick 500000.
        if (deviceUs < startOffset)
            return false;
        *ticks = deviceUs - startOffset;
        return true;
    };
    auto toBigEndian = [](std::span<const uint16_t> samples, std::vector<uint8_t>& out) {
        out.resize(samples.size() * 2);
        // Shifts rather than a byte swap give the same result on any host: 0x1234 becomes 12 34.
        for (size_t i = 0; i < samples.size(); ++i) {
            out[i * 2] = static_cast<uint8_t>(samples[i] >> 8);
            out[i * 2 + 1] = static_cast<uint8_t>(samples[i] & 0xFF);
        }
    };
    if (!capture.color.empty()) {
        if (!s.color.entry)
            return fail("colour image given but the colour track is off");
        // BGRA must have the exact size; a JPEG can be of any length, so only its start marker FF
        // D8 and a minimum of 4 bytes are checked.
        if (s.config.color_format == K4A_IMAGE_FORMAT_COLOR_BGRA32) {
            if (capture.color.size() != static_cast<size_t>(s.color.width) * s.color.height * 4)
                return fail("BGRA colour image of " + std::to_string(capture.color.size()) + " bytes, expected " +
                            std::to_string(static_cast<size_t>(s.color.width) * s.color.height * 4));
        } else if (capture.color.size() < 4 || capture.color[0] != 0xFF || capture.color[1] != 0xD8) {
            return fail("colour payload is not a JPEG");
        }
        if (capture.color.size() > 0xFFFFFFF0u)
            return fail("colour payload too large");
        uint64_t ticks;
        if (!fileTicks(capture.colorDeviceTimestampUsec, &ticks))
            return fail("colour timestamp before the start offset");
        // The colour bytes are not copied; the cast is needed as DataBuffer takes a non-const
        // pointer.
        blocks.push_back({s.color.entry, ticks, const_cast<uint8_t*>(capture.color.data()),
                          static_cast<uint32_t>(capture.color.size())});
    }
    const bool hasDepth = !capture.depth.empty(), hasIr = !capture.ir.empty();
    if (hasDepth || hasIr) {
        uint64_t ticks;
        if (!fileTicks(capture.depthDeviceTimestampUsec, &ticks))
            return fail("depth timestamp before the start offset");
        if (hasDepth) {
            if (!s.depth.entry)
                return fail("depth image given but the depth track is off");
            if (capture.depth.size() != static_cast<size_t>(s.depth.width) * s.depth.height)
                return fail("depth image of " + std::to_string(capture.depth.size()) + " samples, expected " +
                            std::to_string(static_cast<size_t>(s.depth.width) * s.depth.height));
            toBigEndian(capture.depth, s.depthBigEndian);
            blocks.push_back(
                {s.depth.entry, ticks, s.depthBigEndian.data(), static_cast<uint32_t>(s.depthBigEndian.size())});
        }
        if (hasIr) {
            if (!s.ir.entry)
                return fail("IR image given but the IR track is off");
            if (capture.ir.size() != static_cast<size_t>(s.ir.width) * s.ir.height)
                return fail("IR image of " + std::to_string(capture.ir.size()) + " samples, expected " +
                            std::to_string(static_cast<size_t>(s.ir.width) * s.ir.height));
            // A second buffer is needed, as the depth block still points into the first.
            toBigEndian(capture.ir, s.irBigEndian);
            blocks.push_back({s.ir.entry, ticks, s.irBigEndian.data(), static_cast<uint32_t>(s.irBigEndian.size())});
        }
    }
    if (blocks.empty())
        return fail("a capture without any image");
    // Depth may be earlier than colour. Images with equal times keep the order colour, depth, IR.
    std::stable_sort(blocks.begin(), blocks.end(),
                     [](const PendingBlock& a, const PendingBlock& b) { return a.ticks < b.ticks; });
    // lastTicks is the latest image written, not the latest start: after images at 100 and 260,
    // the next capture must begin at 260 or later. Equal times pass.
    if (s.anyBlock && blocks.front().ticks < s.lastTicks)
        return fail("captures must be added in time order");

    try {
        IOCallback& out = *s.out;
        size_t first = 0;
        while (first < blocks.size()) {
            // One cluster per capture, unless its images lie too far apart for 16-bit relative times.
            const uint64_t clusterTicks = blocks[first].ticks;
            // Ticks 0, 20000 and 40000 give one cluster for the first two and another starting at
            // 40000. The first block always fits its own cluster, so each round moves on.
            size_t last = first;
            while (last < blocks.size() && blocks[last].ticks - clusterTicks <= kMaxRelativeTicks)
                ++last;
            auto cluster = std::make_unique<KaxCluster>();
            cluster->SetParent(*s.segment);
            // The cluster needs its time before frames are added, since blocks store their times
            // relative to it.
            cluster->InitTimecode(clusterTicks, kTimestampScale);
            for (size_t i = first; i < last; ++i) {
                KaxSimpleBlock& block = AddNewChild<KaxSimpleBlock>(*cluster);
                block.SetParent(*cluster);
                block.SetKeyframe(true);
                // AddFrame takes nanoseconds, hence the factor, and DataBuffer only refers to the
                // bytes, so rendering has to happen before this call returns.
                block.AddFrame(*blocks[i].track, blocks[i].ticks * kTimestampScale,
                               *new DataBuffer(blocks[i].data, blocks[i].size), LACING_NONE);
            }
            // Render() asks for a cue list; this one is thrown away and the cue point is made by
            // hand below, once the cluster has its place in the file.
            KaxCues unused;
            unused.SetGlobalTimecodeScale(kTimestampScale);
            cluster->Render(out, unused);
            KaxCuePoint& point = AddNewChild<KaxCuePoint>(s.cues);
            GetChild<KaxCueTime>(point).SetValue(clusterTicks);
            KaxCueTrackPositions& positions = GetChild<KaxCueTrackPositions>(point);
            GetChild<KaxCueTrack>(positions).SetValue(GetChild<KaxTrackNumber>(*blocks[first].track).GetValue());
            // Matroska counts this position from the start of the segment's data, not of the file.
            GetChild<KaxCueClusterPosition>(positions).SetValue(s.segment->GetRelativePosition(*cluster));
            // Blocks are sorted, so the cluster's last one is its latest; close() writes the final
            // value as the duration.
            s.lastTicks = std::max(s.lastTicks, blocks[last - 1].ticks);
            s.anyBlock = true;
            first = last;
        }
    } catch (const std::exception& e) {
        return fail(std::string("cannot write a cluster (") + e.what() + ")");
    }
    return true;
}

bool RecordingWriter::close()
{
    // With nothing open the answer depends on the last error, so close() after a failed open() is
    // false too.
    if (!state_)
        return error_.empty();
    State& s = *state_;
    bool ok = true;
    try {
        IOCallback& out = *s.out;
        if (s.cues.ListSize() > 0)
            s.cues.Render(out);
        const uint64_t end = out.getFilePointer();

        // Duration in ticks: the file time of the last image, as the recorder writes it.
        GetChild<KaxDuration>(*s.info).SetValue(static_cast<double>(s.lastTicks));
        out.setFilePointer(static_cast<int64>(s.infoPosition));
        s.info->Render(out);

        // Positions are taken from the rendered elements, so this has to follow their writing;
        // cues exist only if a capture was added.
        s.seekHead.IndexThis(*s.info, *s.segment);
        s.seekHead.IndexThis(*s.tracks, *s.segment);
        s.seekHead.IndexThis(*s.attachments, *s.segment);
        s.seekHead.IndexThis(*s.tags, *s.segment);
        if (s.cues.ListSize() > 0)
            s.seekHead.IndexThis(s.cues, *s.segment);
        // The seek head takes the gap's place, and what it leaves of the 300 bytes stays void, so
        // nothing behind it moves.
        s.seekSpace.ReplaceWith(s.seekHead, out, true);

        out.setFilePointer(static_cast<int64>(end));
        // The size counts from the end of the segment's head: data from 60 to 1060 gives 1000. It
        // goes into the 8 bytes reserved by open().
        if (s.segment->ForceSize(end - s.segment->GetDataStart())) {
            s.segment->OverwriteHead(out);
        } else {
            ok = false;
            error_ = s.path + ": cannot write the segment size";
        }
        s.out->close();
    } catch (const std::exception& e) {
        ok = false;
        error_ = s.path + ": cannot finish the file (" + e.what() + ")";
    }
    // The segment owns info, tracks, attachments and tags; cues and seek head are members.
    state_.reset();
    // The state is gone on failure as well, so a failed close() cannot be repeated; error_ keeps
    // the reason.
    return ok;
}

} // namespace k4a
