/*
 * Opens a recorded camera file, checks that its tracks, tags and blocks agree, and hands out
 * captures that pair colour, depth and IR images. Loading goes one way: the reader scans the file,
 * the image tracks are described, the tags are checked against them, blocks of the wrong size are
 * dropped, and the rest are grouped into captures. After that a position in the capture index
 * moves with reading and seeking, and each capture gets payload descriptions that share ownership
 * of the file. Calibration is parsed on first request and kept, while colour conversion, colour
 * scale and read-ahead are settings consulted as each capture is made.
 */
#include "platform/k4a/Playback.h"

#include <charconv>
#include <cstdio>
#include <cstring>

#include "platform/k4a/CalibrationJson.h"
#include "platform/k4a/Capture.h"
#include "platform/k4a/ColorDecoder.h"
#include "platform/k4a/ReadAhead.h"
#include "platform/k4a/Image.h"
#include "platform/k4a/MatroskaReader.h"
#include "platform/k4a/RecordingModes.h"

namespace k4a {

namespace {

// A larger side is refused in readImageTrack. At the limit a four-byte image takes 8192 x 8192 x 4
// = 268435456 bytes, so the frame size sums there cannot overflow.
constexpr int kMaxImageSide = 8192;
// 1 MiB, tested before the text buffer is allocated, because the size comes from the file.
constexpr uint64_t kMaxCalibrationBytes = 1 << 20;
// 64 MiB. JPEG blocks have no exact size to be compared with, so load() can only hold them to a
// range.
constexpr uint64_t kMaxJpegBytes = 64ull << 20;

// The compression code sits at bytes 16 to 19 of a BITMAPINFOHEADER, lowest byte first. No length
// check is made here: the caller must have at least 20 bytes and readImageTrack insists on 40.
uint32_t fourccAt(const std::vector<uint8_t>& header)
{
    return static_cast<uint32_t>(header[16]) | (static_cast<uint32_t>(header[17]) << 8) |
           (static_cast<uint32_t>(header[18]) << 16) | (static_cast<uint32_t>(header[19]) << 24);
}

// Packs the characters in the same byte order as fourccAt, so the two results compare directly:
// "NV12" becomes 0x3231564E. The array of five is four characters and the terminator.
constexpr uint32_t fourcc(const char (&text)[5])
{
    return static_cast<uint32_t>(static_cast<uint8_t>(text[0])) |
           (static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 8) |
           (static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(text[3])) << 24);
}

// Writers of raw video (FFmpeg among them) leave the FourCC 0; other unprintable codes are
// given in hexadecimal.
std::string fourccText(uint32_t code)
{
    if (code == 0)
        return "FourCC 0 (none)";
    std::string text;
    for (int i = 0; i < 4; ++i) {
        // The first character is in the lowest byte, so the shift grows with i.
        const char c = static_cast<char>((code >> (8 * i)) & 0xFF);
        if (c < 0x20 || c >= 0x7F) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "0x%08X", code);
            return std::string("FourCC ") + hex;
        }
        text += c;
    }
    return text;
}

// Little-endian whatever the host: the loop starts at the highest byte and shifts it up. Bytes 00
// 05 00 00 give 0x500 = 1280. The caller guarantees that at + 3 is inside the vector.
int32_t readInt32(const std::vector<uint8_t>& b, size_t at)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | b[at + i];
    return static_cast<int32_t>(v);
}

// The whole text must be the number: "12ms" stops before the end and fails, as do empty text,
// leading spaces and values too large for T. For an unsigned T a minus sign fails too. The
// template lets one tag helper serve signed and unsigned values.
template <typename T>
bool parseNumber(const std::string& text, T* value)
{
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, *value);
    return ec == std::errc() && ptr == end;
}

std::string sizeText(int width, int height)
{
    return std::to_string(width) + " x " + std::to_string(height);
}

} // namespace

// The caller owns the result and deletes it. On failure the reason goes to stderr and, when
// message is not null, there as well, and null is returned, so no half-loaded object gets out.
Playback* Playback::open(const std::string& path, std::string* message)
{
    auto* playback = new Playback;
    std::string error;
    if (!playback->load(path, &error)) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), error.c_str());
        if (message)
            *message = path + ": " + error;
        delete playback;
        return nullptr;
    }
    return playback;
}

Playback::~Playback()
{
    // Decodes under way hold their own share of the file and finish on their own.
    if (readAhead_)
        readAhead_->cancel();
}

// Picks a tag by how closely it is aimed: first one for the given track, then one aimed at neither
// track nor attachment, then whatever has the name. A trackUid of 0 skips the first choice. The
// result points into the reader's tag list, so it lasts as long as the file object; null means no
// tag has the name.
const std::string* Playback::tagValue(const char* name, uint64_t trackUid) const
{
    const MatroskaTag* segmentLevel = nullptr;
    const MatroskaTag* anyTarget = nullptr;
    for (const auto& tag : file_->tags()) {
        if (tag.name != name)
            continue;
        // Only this match may end the search early; the weaker candidates are remembered because a
        // better one may still follow. Among equals the first in the file wins.
        if (trackUid && tag.trackUid == trackUid)
            return &tag.value;
        if (tag.trackUid == 0 && tag.attachmentUid == 0 && !segmentLevel)
            segmentLevel = &tag;
        if (!anyTarget)
            anyTarget = &tag;
    }
    // Remuxing tools may renumber the track UIDs; a mode tag aimed elsewhere still counts.
    if (segmentLevel)
        return &segmentLevel->value;
    return anyTarget ? &anyTarget->value : nullptr;
}

// Describes one track in *out, or fails with the reason in *error. The name decides which codecs
// and sample formats are accepted.
bool Playback::readImageTrack(const MatroskaTrack* track, const char* name, ImageTrack* out, std::string* error)
{
    *out = ImageTrack{};
    // A missing track is no error: *out keeps number 0, which the rest of the class reads as "no
    // such track".
    if (!track)
        return true;
    const bool isColor = std::strcmp(name, "COLOR") == 0;
    auto fail = [&](const std::string& what) {
        *error = std::string(name) + " track: " + what;
        return false;
    };
    if (track->type != 1)
        return fail("not a video track");
    if (track->hasContentEncoding)
        return fail("compressed or encrypted blocks are not supported");
    uint32_t code = 0;
    // Clamping to 2^30 before the conversion keeps a huge claimed size positive, so that it fails
    // the range check below instead of turning into a negative or small number.
    int64_t width = static_cast<int64_t>(std::min<uint64_t>(track->pixelWidth, 1u << 30));
    int64_t height = static_cast<int64_t>(std::min<uint64_t>(track->pixelHeight, 1u << 30));
    if (track->codecId == "V_MS/VFW/FOURCC") {
        // The fixed part of a BITMAPINFOHEADER is 40 bytes; the reads below at offsets 4, 8 and 16
        // rely on this check.
        if (track->codecPrivate.size() < 40)
            return fail("no BITMAPINFOHEADER (CodecPrivate of " + std::to_string(track->codecPrivate.size()) +
                        " bytes)");
        code = fourccAt(track->codecPrivate);
        // The track's own pixel size has priority; the bitmap header only fills in a side that is
        // 0.
        if (width == 0)
            width = readInt32(track->codecPrivate, 4);
        // Bitmap heights are negative for images stored top row first. Widening to 64 bits before
        // taking the absolute value keeps the most negative 32-bit number representable.
        if (height == 0)
            height = std::abs(static_cast<int64_t>(readInt32(track->codecPrivate, 8)));
    } else if (isColor && track->codecId == "V_MJPEG") {
        // This codec ID carries no FourCC, so one is supplied and the format choice below can
        // treat both kinds of JPEG track alike.
        code = fourcc("MJPG");
    } else {
        return fail("codec " + track->codecId + " is not supported");
    }
    // Must come before the casts to int and the frame size products, which depend on both sides
    // being between 1 and the limit.
    if (width <= 0 || height <= 0 || width > kMaxImageSide || height > kMaxImageSide)
        return fail("claims " +
                    sizeText(static_cast<int>(std::min<int64_t>(width, 1 << 30)),
                             static_cast<int>(std::min<int64_t>(height, 1 << 30))) +
                    " pixels (at most " + std::to_string(kMaxImageSide) + " per side)");
    out->number = track->number;
    out->width = static_cast<int>(width);
    out->height = static_cast<int>(height);
    const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    if (isColor) {
        // frameSize stays 0 for JPEG, whose blocks vary in length; load() takes 0 as "check a
        // range, not an exact size".
        if (code == fourcc("MJPG")) {
            out->format = K4A_IMAGE_FORMAT_COLOR_MJPG;
        } else if (code == fourcc("NV12")) {
            // A full-size brightness plane plus half as much colour: 1280 x 720 gives 921600 x 3 /
            // 2 = 1382400 bytes.
            out->format = K4A_IMAGE_FORMAT_COLOR_NV12;
            out->frameSize = pixels * 3 / 2;
        } else if (code == fourcc("YUY2")) {
            out->format = K4A_IMAGE_FORMAT_COLOR_YUY2;
            out->frameSize = pixels * 2;
        } else if (code == fourcc("BGRA")) {
            out->format = K4A_IMAGE_FORMAT_COLOR_BGRA32;
            out->frameSize = pixels * 4;
        } else {
            return fail("colour format " + fourccText(code) + " is not supported");
        }
    } else {
        // Depth and IR tracks must hold 16-bit samples with the high byte first; makeCapture asks
        // for them to be byte-swapped.
        if (code != fourcc("b16g"))
            return fail("sample format " + fourccText(code) + " is not b16g");
        out->format = std::strcmp(name, "DEPTH") == 0 ? K4A_IMAGE_FORMAT_DEPTH16 : K4A_IMAGE_FORMAT_IR16;
        out->frameSize = pixels * 2;
    }
    return true;
}

// Fills configuration_ from the tags and the tracks. It needs color_, depth_ and ir_ already set
// by readImageTrack, because a tag that contradicts its track is an error and a missing mode is
// worked out from the track's size.
bool Playback::readTags(std::string* error)
{
    const MatroskaTrack* colorTrack = file_->trackByName("COLOR");
    const MatroskaTrack* depthTrack = file_->trackByName("DEPTH");
    const MatroskaTrack* irTrack = file_->trackByName("IR");
    // A reference, so configuration_ is filled as the checks proceed. After a failure it may be
    // half filled, and open() then discards the whole object.
    k4a_record_configuration_t& c = configuration_;
    c = {};
    c.color_format = K4A_IMAGE_FORMAT_COLOR_MJPG;
    c.camera_fps = K4A_FRAMES_PER_SECOND_30;

    // Colour mode: the tag, checked against the track; the track alone when the tag is missing.
    const std::string* colorMode = tagValue("K4A_COLOR_MODE", colorTrack ? colorTrack->uid : 0);
    if (colorMode) {
        k4a_image_format_t format = K4A_IMAGE_FORMAT_COLOR_MJPG;
        k4a_color_resolution_t resolution = K4A_COLOR_RESOLUTION_OFF;
        if (!RecordingModes::parseColorMode(*colorMode, &format, &resolution)) {
            *error = "K4A_COLOR_MODE \"" + *colorMode + "\" is not a colour mode";
            return false;
        }
        // A tag that says the camera was off may stand without a track; one that names a
        // resolution may not.
        if (resolution != K4A_COLOR_RESOLUTION_OFF && !color_.number) {
            *error = "no COLOR track although K4A_COLOR_MODE is " + *colorMode;
            return false;
        }
        if (color_.number) {
            const ModeGeometry g = RecordingModes::colorGeometry(resolution);
            if (resolution != K4A_COLOR_RESOLUTION_OFF && (g.width != color_.width || g.height != color_.height)) {
                *error = "COLOR track is " + sizeText(color_.width, color_.height) + " pixels but K4A_COLOR_MODE " +
                         *colorMode + " means " + sizeText(g.width, g.height);
                return false;
            }
            if (resolution != K4A_COLOR_RESOLUTION_OFF && format != color_.format) {
                *error = std::string("COLOR track holds ") + RecordingModes::colorFormatName(color_.format) +
                         " but K4A_COLOR_MODE is " + *colorMode;
                return false;
            }
        }
        c.color_format = format;
        c.color_resolution = resolution;
    }
    // Reached when the tag is missing and also when it says off although a colour track exists: in
    // both cases the track decides, by its size and format.
    if (color_.number && c.color_resolution == K4A_COLOR_RESOLUTION_OFF) {
        const auto resolution = RecordingModes::colorResolutionForSize(color_.width, color_.height);
        if (!resolution) {
            *error =
                "COLOR track is " + sizeText(color_.width, color_.height) + " pixels, not a colour camera resolution";
            return false;
        }
        c.color_resolution = *resolution;
        c.color_format = color_.format;
    }
    c.color_track_enabled = color_.number != 0;

    const std::string* depthMode = tagValue("K4A_DEPTH_MODE", depthTrack ? depthTrack->uid : 0);
    if (depthMode) {
        const auto mode = RecordingModes::parseDepthMode(*depthMode);
        if (!mode) {
            *error = "K4A_DEPTH_MODE \"" + *depthMode + "\" is not a depth mode";
            return false;
        }
        c.depth_mode = *mode;
        // Passive IR is let through without a DEPTH track because that mode produces IR images
        // only.
        if (*mode != K4A_DEPTH_MODE_OFF && *mode != K4A_DEPTH_MODE_PASSIVE_IR && !depth_.number) {
            *error = "no DEPTH track although K4A_DEPTH_MODE is " + *depthMode;
            return false;
        }
    }
    // The depth track decides the mode if there is one, otherwise the IR track. Without either,
    // number is 0 and the mode is left as the tag gave it.
    const ImageTrack& sized = depth_.number ? depth_ : ir_;
    if (c.depth_mode == K4A_DEPTH_MODE_OFF && sized.number) {
        const auto mode = RecordingModes::depthModeForSize(sized.width, sized.height);
        if (!mode) {
            *error = std::string(depth_.number ? "DEPTH" : "IR") + " track is " + sizeText(sized.width, sized.height) +
                     " pixels, not a depth camera mode";
            return false;
        }
        c.depth_mode = *mode;
    }
    if (c.depth_mode != K4A_DEPTH_MODE_OFF) {
        const ModeGeometry g = RecordingModes::depthGeometry(c.depth_mode);
        // Both tracks are compared even when the mode was derived from one of them, so a depth and
        // an IR track of different sizes cannot pass together.
        for (const ImageTrack* track : {&depth_, &ir_})
            if (track->number && (track->width != g.width || track->height != g.height)) {
                *error = std::string(track == &depth_ ? "DEPTH" : "IR") + " track is " +
                         sizeText(track->width, track->height) + " pixels but depth mode " +
                         RecordingModes::depthModeName(c.depth_mode) + " means " + sizeText(g.width, g.height);
                return false;
            }
    }
    c.depth_track_enabled = depth_.number != 0;
    c.ir_track_enabled = ir_.number != 0;
    // The IMU track is only noted as present; no samples are taken from it here.
    c.imu_track_enabled = file_->trackByName("IMU") != nullptr;

    // A missing tag leaves the value at its default of 0 and counts as success; only text that
    // does not parse is an error. The type of the pointer decides whether a negative number is
    // accepted.
    auto integerTag = [&](const char* name, auto* value) {
        const std::string* text = tagValue(name, 0);
        if (text && !parseNumber(*text, value)) {
            *error = std::string(name) + " \"" + *text + "\" is not an integer";
            return false;
        }
        return true;
    };
    int64_t depthDelayNs = 0;
    uint64_t subordinateDelayNs = 0, startOffsetNs = 0;
    if (!integerTag("K4A_DEPTH_DELAY_NS", &depthDelayNs) ||
        !integerTag("K4A_SUBORDINATE_DELAY_NS", &subordinateDelayNs) ||
        !integerTag("K4A_START_OFFSET_NS", &startOffsetNs))
        return false;
    constexpr int64_t kOneHourNs = 3600ll * 1000000000ll;
    if (depthDelayNs < -kOneHourNs || depthDelayNs > kOneHourNs ||
        subordinateDelayNs > static_cast<uint64_t>(kOneHourNs) || startOffsetNs > (1ull << 62)) {
        *error = "a delay or start offset tag is out of range";
        return false;
    }
    c.depth_delay_off_color_usec = static_cast<int32_t>(depthDelayNs / 1000);
    c.subordinate_delay_off_master_usec = static_cast<uint32_t>(subordinateDelayNs / 1000);
    // The limit of 2^62 ns leaves at most about 4.6 x 10^15 here, so the signed 64-bit sums in
    // makeCapture and seek have ample room.
    c.start_timestamp_offset_usec = startOffsetNs / 1000;
    if (const std::string* sync = tagValue("K4A_WIRED_SYNC_MODE", 0)) {
        const auto mode = RecordingModes::parseSyncMode(*sync);
        if (!mode) {
            *error = "K4A_WIRED_SYNC_MODE \"" + *sync + "\" is not a sync mode";
            return false;
        }
        c.wired_sync_mode = *mode;
    }
    if (const std::string* serial = tagValue("K4A_DEVICE_SERIAL_NUMBER", 0))
        serial_ = *serial;

    // The frame rate is the video tracks' DefaultDuration (there is no rate tag).
    for (const MatroskaTrack* track : {colorTrack, depthTrack, irTrack})
        if (track && track->defaultDurationNs >= 1000000 && track->defaultDurationNs <= 1000000000) {
            // The first of colour, depth and IR with a frame time between 1 ms and 1 s sets the
            // period: 33333333 ns becomes 33333 us. If none qualifies, framePeriodUs_ keeps the
            // value it had.
            framePeriodUs_ = static_cast<int64_t>(track->defaultDurationNs / 1000);
            break;
        }
    c.camera_fps = RecordingModes::fpsForPeriodUsec(static_cast<double>(framePeriodUs_));
    return true;
}

// The order matters: readTags compares against the described tracks, the block filter needs their
// frame sizes, and the capture index needs the filtered blocks, the depth delay and the frame
// period.
bool Playback::load(const std::string& path, std::string* error)
{
    // Path, file and decoder are shared because makeCapture puts shares of them into image
    // payloads, which can then outlive this object.
    path_ = std::make_shared<const std::string>(path);
    file_ = std::make_shared<MatroskaReader>();
    decoder_ = std::make_shared<ColorDecoder>();
    if (!file_->open(path, error))
        return false;
    // Damage that the reader could get past is printed but does not stop the recording from
    // opening.
    for (const auto& warning : file_->warnings())
        std::fprintf(stderr, "%s: %s\n", path.c_str(), warning.c_str());
    if (!readImageTrack(file_->trackByName("COLOR"), "COLOR", &color_, error) ||
        !readImageTrack(file_->trackByName("DEPTH"), "DEPTH", &depth_, error) ||
        !readImageTrack(file_->trackByName("IR"), "IR", &ir_, error))
        return false;
    if (!readTags(error))
        return false;
    if (!color_.number && !depth_.number && !ir_.number) {
        *error = "no COLOR, DEPTH or IR track";
        return false;
    }

    // Blocks that cannot hold their image are left out, with one line per track.
    std::vector<MatroskaBlock> blocks;
    blocks.reserve(file_->blocks().size());
    struct Rejected {
        const char* name;
        uint64_t count = 0;
        uint32_t example = 0;
    } rejected[3] = {{"COLOR"}, {"DEPTH"}, {"IR"}};
    const ImageTrack* tracks[3] = {&color_, &depth_, &ir_};
    for (const MatroskaBlock& block : file_->blocks()) {
        for (int t = 0; t < 3; ++t) {
            if (!tracks[t]->number || block.track != tracks[t]->number)
                continue;
            const uint64_t expected = tracks[t]->frameSize;
            // Raw images must match exactly; a JPEG needs at least 2 bytes and at most the limit.
            // For a 640 x 576 depth track that means 640 x 576 x 2 = 737280 bytes.
            const bool fits = expected ? block.size == expected : (block.size >= 2 && block.size <= kMaxJpegBytes);
            if (fits) {
                // Blocks of video tracks other than these three never get here and so drop out
                // silently, without counting as rejected.
                blocks.push_back(block);
            } else {
                // The size of the first rejected block is kept as the example for the message.
                if (!rejected[t].count)
                    rejected[t].example = block.size;
                ++rejected[t].count;
            }
        }
    }
    for (int t = 0; t < 3; ++t)
        if (rejected[t].count) {
            std::string expected = tracks[t]->frameSize ? std::to_string(tracks[t]->frameSize) + " bytes" : "a JPEG";
            std::fprintf(stderr, "%s: %llu %s blocks left out: %u bytes where the image needs %s\n", path.c_str(),
                         static_cast<unsigned long long>(rejected[t].count), rejected[t].name, rejected[t].example,
                         expected.c_str());
        }
    // The capture entries refer to blocks by index in this filtered list, so blocks_ must be in
    // place before build and must not be reordered or shortened afterwards.
    blocks_ = std::move(blocks);
    captures_.build(blocks_, color_.number, depth_.number, ir_.number, configuration_.depth_delay_off_color_usec,
                    framePeriodUs_);
    return true;
}

// Returns the calibration text and keeps it after the first successful read. Failures are not
// remembered here, so another call tries again and prints again. The pointer refers to a member
// and stays the playback's property.
const std::string* Playback::rawCalibration()
{
    if (rawCalibration_)
        return &*rawCalibration_;
    const std::string* tagged = tagValue("K4A_CALIBRATION_FILE", 0);
    const std::string name = tagged ? *tagged : "calibration.json";
    const MatroskaAttachment* found = nullptr;
    // The loop does not stop at a match, so of several attachments with the same name the last is
    // used.
    for (const auto& attachment : file_->attachments())
        if (attachment.fileName == name)
            found = &attachment;
    // If the name leads nowhere, the attachment UID that the tag is aimed at is tried.
    if (!found)
        for (const auto& tag : file_->tags())
            if (tag.name == "K4A_CALIBRATION_FILE" && tag.attachmentUid)
                for (const auto& attachment : file_->attachments())
                    if (attachment.uid == tag.attachmentUid)
                        found = &attachment;
    std::string problem;
    if (!found) {
        problem = "no calibration attachment \"" + name + "\"";
    } else if (found->dataSize > kMaxCalibrationBytes) {
        problem = "calibration attachment of " + std::to_string(found->dataSize) + " bytes is implausibly large";
    } else {
        std::string text(static_cast<size_t>(found->dataSize), '\0');
        if (file_->read(found->dataOffset, text.data(), text.size())) {
            rawCalibration_ = std::move(text);
            return &*rawCalibration_;
        }
        problem = "cannot read the calibration attachment";
    }
    std::fprintf(stderr, "%s: %s\n", path_->c_str(), problem.c_str());
    return nullptr;
}

// Parses for the depth mode and colour resolution found by readTags, once. The returned pointer
// belongs to this object.
const k4a_calibration_t* Playback::calibration()
{
    if (calibration_)
        return &*calibration_;
    if (calibrationFailed_)
        return nullptr;
    // Set before the attempt and cleared only on success, so each early return below leaves the
    // failure recorded and later calls return null without repeating the work or the message.
    calibrationFailed_ = true;
    if (configuration_.depth_mode == K4A_DEPTH_MODE_OFF &&
        configuration_.color_resolution == K4A_COLOR_RESOLUTION_OFF) {
        std::fprintf(stderr, "%s: neither depth nor colour camera is on; no calibration\n", path_->c_str());
        return nullptr;
    }
    const std::string* text = rawCalibration();
    if (!text)
        return nullptr;
    std::string error;
    calibration_ = CalibrationJson::parse(*text, configuration_.depth_mode, configuration_.color_resolution, &error);
    if (!calibration_) {
        std::fprintf(stderr, "%s: %s\n", path_->c_str(), error.c_str());
        return nullptr;
    }
    calibrationFailed_ = false;
    return &*calibration_;
}

// Affects captures made from now on. BGRA32 turns decoding on; the recorded format turns it off,
// so blocks are passed on as they are.
bool Playback::setColorConversion(k4a_image_format_t format)
{
    if (format == K4A_IMAGE_FORMAT_COLOR_BGRA32) {
        decodeColor_ = true;
        return true;
    }
    // With no colour track there is nothing to convert, so asking for MJPG is accepted as the
    // default.
    if (format == color_.format || (format == K4A_IMAGE_FORMAT_COLOR_MJPG && !color_.number)) {
        decodeColor_ = false;
        return true;
    }
    std::fprintf(stderr, "%s: colour cannot be converted to %s\n", path_->c_str(),
                 RecordingModes::colorFormatName(format));
    return false;
}

// The scale takes effect in makeCapture only when decoding is on and the track is JPEG; otherwise
// images keep their full size.
bool Playback::setColorEighths(int eighths)
{
    if (eighths < 1 || eighths > 8) {
        std::fprintf(stderr, "%s: colour scale %d/8 is not one of 1/8 to 8/8\n", path_->c_str(), eighths);
        return false;
    }
    colorEighths_ = eighths;
    return true;
}

// The read-ahead object is created on the first call with a positive count, and only if there is a
// colour track. Later calls change its depth, and 0 keeps the object.
bool Playback::setReadAhead(int captures)
{
    if (captures < 0)
        return false;
    if (!readAhead_ && captures > 0 && color_.number) {
        // One slot per capture, in index order, so that a capture's position addresses both lists.
        // A capture without a colour or depth image leaves its slot at the default.
        std::vector<ReadAhead::Block> colorBlocks(captures_.size()), depthBlocks(captures_.size());
        for (size_t i = 0; i < captures_.size(); ++i) {
            const CaptureEntry& e = captures_.entries()[i];
            if (e.color >= 0)
                colorBlocks[i] = {blocks_[e.color].offset, blocks_[e.color].size};
            if (e.depth >= 0)
                depthBlocks[i] = {blocks_[e.depth].offset, blocks_[e.depth].size};
        }
        readAhead_ = std::make_shared<ReadAhead>(file_, color_.format, color_.width, color_.height,
                                                 std::move(colorBlocks), std::move(depthBlocks));
    }
    if (readAhead_)
        readAhead_->setDepth(captures);
    // Skips requested before the object existed were kept in skippedAhead_; they are passed on now
    // and cleared so that they are not sent twice.
    if (readAhead_ && !skippedAhead_.empty()) {
        for (size_t index : skippedAhead_)
            readAhead_->skip(index);
        skippedAhead_.clear();
    }
    return true;
}

// May be called before setReadAhead: the index is then stored until there is something to tell.
// False means that the index is past the last capture.
bool Playback::skipReadAhead(size_t index)
{
    if (index >= captures_.size())
        return false;
    if (readAhead_)
        readAhead_->skip(index);
    else
        skippedAhead_.push_back(index);
    return true;
}

bool Playback::colorDecodedAhead(size_t index) const
{
    return readAhead_ && readAhead_->colorDecoded(index);
}

size_t Playback::colorDecodesAhead() const
{
    return readAhead_ ? readAhead_->colorDecodes() : 0;
}

// Builds the images from block positions and sizes without reading the file here. An entry index
// below 0 means that the image is absent, and null is passed for it.
Capture* Playback::makeCapture(const CaptureEntry& entry) const
{
    const int64_t startOffset = static_cast<int64_t>(configuration_.start_timestamp_offset_usec);
    auto deviceTime = [&](int32_t block) {
        // File time in microseconds plus the recording's start offset: a block at 2000000 ns with
        // an offset of 500 gives 2500. Negative sums become 0 because the result is unsigned.
        const int64_t us = blocks_[block].timeNs / 1000 + startOffset;
        return static_cast<uint64_t>(us < 0 ? 0 : us);
    };
    auto payload = [&](int32_t block, k4a_image_format_t format, bool swap, bool decode) {
        RecordedPayload p;
        p.file = file_;
        p.path = path_;
        // The decoder goes along only when the image is to be converted, so it is null for images
        // handed out as recorded.
        p.decoder = decode ? decoder_ : nullptr;
        p.offset = blocks_[block].offset;
        p.size = blocks_[block].size;
        p.recordedFormat = format;
        p.swapBytes = swap;
        return p;
    };
    Image* color = nullptr;
    Image* depth = nullptr;
    Image* ir = nullptr;
    // Read ahead only for captures of this recording's index.
    const auto& all = captures_.entries();
    // The capture's position is recovered from the entry's address, so callers must pass a
    // reference into entries(). A copied entry still gives a capture, but one without read-ahead.
    const bool indexed = readAhead_ && &entry >= all.data() && &entry < all.data() + all.size();
    const size_t position = indexed ? static_cast<size_t>(&entry - all.data()) : 0;
    if (entry.color >= 0) {
        const int w = color_.width, h = color_.height;
        const size_t recordedSize = blocks_[entry.color].size;
        if (decodeColor_) {
            RecordedPayload p = payload(entry.color, color_.format, false, true);
            p.recordedWidth = w;
            p.recordedHeight = h;
            // Only JPEG is decoded at reduced size; the raw formats are converted at 8/8 whatever
            // the setting says.
            p.eighths = color_.format == K4A_IMAGE_FORMAT_COLOR_MJPG ? colorEighths_ : 8;
            const int sw = ColorDecoder::scaledSize(w, p.eighths), sh = ColorDecoder::scaledSize(h, p.eighths);
            if (indexed) {
                p.readAhead = readAhead_;
                p.position = position;
            }
            color = Image::recorded(K4A_IMAGE_FORMAT_COLOR_BGRA32, sw, sh, sw * 4, static_cast<size_t>(sw) * sh * 4,
                                    deviceTime(entry.color), std::move(p));
        } else {
            // Bytes per row of the recorded format; for NV12 this is the brightness plane's row.
            // JPEG has no fixed row length and gets 0.
            const int stride = color_.format == K4A_IMAGE_FORMAT_COLOR_NV12     ? w
                               : color_.format == K4A_IMAGE_FORMAT_COLOR_YUY2   ? w * 2
                               : color_.format == K4A_IMAGE_FORMAT_COLOR_BGRA32 ? w * 4
                                                                                : 0;
            color = Image::recorded(color_.format, w, h, stride, recordedSize, deviceTime(entry.color),
                                    payload(entry.color, color_.format, false, false));
        }
    }
    if (entry.depth >= 0) {
        // Depth samples are swapped to low byte first. They also take part in read-ahead, which IR
        // images do not.
        RecordedPayload p = payload(entry.depth, K4A_IMAGE_FORMAT_DEPTH16, true, false);
        if (indexed) {
            p.readAhead = readAhead_;
            p.position = position;
        }
        depth = Image::recorded(K4A_IMAGE_FORMAT_DEPTH16, depth_.width, depth_.height, depth_.width * 2,
                                blocks_[entry.depth].size, deviceTime(entry.depth), std::move(p));
    }
    if (entry.ir >= 0)
        ir = Image::recorded(K4A_IMAGE_FORMAT_IR16, ir_.width, ir_.height, ir_.width * 2, blocks_[entry.ir].size,
                             deviceTime(entry.ir), payload(entry.ir, K4A_IMAGE_FORMAT_IR16, true, false));
    return Capture::create(color, depth, ir);
}

// position_ lies between captures: this returns the one after it and then steps over it. At the
// end it stays equal to the number of captures, so previousCapture then returns the last one.
k4a_stream_result_t Playback::nextCapture(Capture** capture)
{
    *capture = nullptr;
    if (position_ >= captures_.size())
        return K4A_STREAM_RESULT_EOF;
    *capture = makeCapture(captures_.entries()[position_++]);
    return K4A_STREAM_RESULT_SUCCEEDED;
}

// Steps back before reading, so a call right after nextCapture returns the same capture again. At
// the start it reports end of file and stays at 0.
k4a_stream_result_t Playback::previousCapture(Capture** capture)
{
    *capture = nullptr;
    if (position_ == 0)
        return K4A_STREAM_RESULT_EOF;
    *capture = makeCapture(captures_.entries()[--position_]);
    return K4A_STREAM_RESULT_SUCCEEDED;
}

// Turns the offset into file time and moves to the first capture at or after it. An unknown origin
// fails and leaves the position as it was.
bool Playback::seek(int64_t offsetUsec, k4a_playback_seek_origin_t origin)
{
    int64_t fileTime = 0;
    // Offsets are held to 2^61 us either way so that the additions and subtractions below cannot
    // overflow for extreme arguments.
    constexpr int64_t kLimit = int64_t(1) << 61;
    if (offsetUsec > kLimit)
        offsetUsec = kLimit;
    if (offsetUsec < -kLimit)
        offsetUsec = -kLimit;
    switch (origin) {
    case K4A_PLAYBACK_SEEK_BEGIN:
        fileTime = offsetUsec;
        break;
    // Offset 0 from the end is just past the last image: the next read reports end of file.
    case K4A_PLAYBACK_SEEK_END:
        fileTime = captures_.lastImageUs() + 1 + offsetUsec;
        break;
    case K4A_PLAYBACK_SEEK_DEVICE_TIME:
        // Reverses the sum in makeCapture: with a start offset of 500, device time 2500 is file
        // time 2000.
        fileTime = offsetUsec - static_cast<int64_t>(configuration_.start_timestamp_offset_usec);
        break;
    default:
        std::fprintf(stderr, "%s: unknown seek origin %d\n", path_->c_str(), static_cast<int>(origin));
        return false;
    }
    position_ = captures_.firstAtOrAfter(fileTime);
    return true;
}

} // namespace k4a
