// Damaged and wrong files: one message naming the file and the problem, never a crash, never
// an allocation from an unchecked size.
#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <random>
#include <sstream>

#include "platform/k4a/ColorDecoder.h"
#include "support/EbmlBuilder.h"
#include "support/K4aTestSupport.h"

using namespace k4atest;

namespace {

// Whether a file opened, and what the recording layer printed while it was read.
struct Opened {
    bool opened = false;
    std::string messages;
};

// Opens a file and, when that works, hands `each` every capture with the recording's
// configuration. Colour is decoded to BGRA when asked for, after the calibration is read.
template <typename Each>
Opened forEachCapture(const std::string& path, bool decodeColour, Each each)
{
    // The capture of stderr starts before the open, so that the reason for a failed open is caught
    // too.
    Opened out;
    StderrCapture errors;
    k4a_playback_t playback = nullptr;
    if (k4a_playback_open(path.c_str(), &playback) == K4A_RESULT_SUCCEEDED) {
        out.opened = true;
        // Zeroed, so the callback gets defined values even when the configuration cannot be read.
        // That failure is a test error only when colour is decoded.
        k4a_record_configuration_t config{};
        const bool configured = k4a_playback_get_record_configuration(playback, &config) == K4A_RESULT_SUCCEEDED;
        if (decodeColour) {
            EXPECT_TRUE(configured);
            k4a_calibration_t calibration{};
            // The result is ignored, but anything printed about the calibration still ends up in
            // the messages.
            k4a_playback_get_calibration(playback, &calibration);
            k4a_playback_set_color_conversion(playback, K4A_IMAGE_FORMAT_COLOR_BGRA32);
        }
        k4a_capture_t capture = nullptr;
        // The end of the recording and a read error both end the loop; callers tell them apart by
        // the number of captures and the messages.
        while (k4a_playback_get_next_capture(playback, &capture) == K4A_STREAM_RESULT_SUCCEEDED) {
            each(config, capture);
            // The capture is released here, so the callback releases only the images it takes from
            // it.
            k4a_capture_release(capture);
        }
        k4a_playback_close(playback);
    }
    // Read after the playback is closed, so that lines printed up to and during the close are
    // included.
    out.messages = errors.text();
    return out;
}

// Every capture read with every buffer decoded.
struct Outcome : Opened {
    int captures = 0;
};

Outcome openAndReadAll(const std::string& path)
{
    Outcome outcome;
    // Only the base part is assigned. The callback counts into outcome.captures while the call
    // runs, and assigning a whole Outcome would overwrite that count.
    static_cast<Opened&>(outcome) =
        forEachCapture(path, true, [&](const k4a_record_configuration_t&, k4a_capture_t capture) {
            ++outcome.captures;
            for (k4a_image_t image : {k4a_capture_get_color_image(capture), k4a_capture_get_depth_image(capture),
                                      k4a_capture_get_ir_image(capture)}) {
                // An image may be absent, because the recording has no such track or because its
                // colour did not decode.
                if (!image)
                    continue;
                const uint8_t* buffer = k4a_image_get_buffer(image);
                EXPECT_NE(buffer, nullptr);
                // The rows that stride and height promise must fit in the buffer, or a consumer
                // walking them would read past its end.
                EXPECT_EQ(k4a_image_get_size(image) >=
                              size_t(k4a_image_get_stride_bytes(image)) * k4a_image_get_height_pixels(image),
                          true);
                k4a_image_release(image);
            }
        });
    return outcome;
}

void expectOneLineNaming(const std::string& messages, const std::string& path, const std::string& problem)
{
    // rfind with position 0 matches only at the very start, so this is a "starts with" test.
    EXPECT_EQ(messages.rfind(path + ": ", 0), 0u) << messages;
    EXPECT_NE(messages.find(problem), std::string::npos) << messages;
    // Exactly one newline means one complete line: a repeated message or a second complaint fails
    // here.
    EXPECT_EQ(std::count(messages.begin(), messages.end(), '\n'), 1) << messages;
}

// The depth file times of every capture (device time less the start offset, which damaged
// tags may lose), read without decoding anything.
struct DepthTimes : Opened {
    std::vector<uint64_t> times;
};

DepthTimes readDepthTimes(const std::string& path)
{
    DepthTimes out;
    static_cast<Opened&>(out) =
        forEachCapture(path, false, [&](const k4a_record_configuration_t& config, k4a_capture_t capture) {
            if (k4a_image_t depth = k4a_capture_get_depth_image(capture)) {
                // Taking the offset away makes the times of a damaged file comparable with those
                // of the intact one, even where the damage cost it the tag holding the offset.
                out.times.push_back(k4a_image_get_device_timestamp_usec(depth) - config.start_timestamp_offset_usec);
                k4a_image_release(depth);
            }
        });
    return out;
}

// How many depth frames independent readers find in a file (-1 when none is installed).
int depthFramesOtherReadersFind(const std::string& path)
{
    // With no tool installed the result stays -1, and a check of the form "at least as many as
    // others" then passes for any count.
    int most = -1;
    if (haveTool("ffprobe")) {
        // ffprobe counts streams from 0, so stream 1 is the second track, the same one that
        // mkvinfo calls track number 2. Depth must therefore be the second track in files given to
        // this function.
        const auto r =
            run("ffprobe -v quiet -select_streams 1 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 '" +
                path + "'");
        most = std::max(most, std::atoi(r.output.c_str()));
    }
    if (haveTool("mkvinfo")) {
        const auto r = run("mkvinfo -v '" + path + "'");
        // mkvinfo gives no total here, so the mentions of the track in its output are counted
        // instead.
        int blocks = 0;
        for (size_t at = r.output.find("track number 2,"); at != std::string::npos;
             at = r.output.find("track number 2,", at + 1))
            ++blocks;
        most = std::max(most, blocks);
    }
    return most;
}

TEST(DamagedFile, WrongFilesSayWhatIsWrong)
{
    TempDir dir;
    // Byte counts in the expected problems are the lengths of the contents: "recorded on Tuesday"
    // and its newline make 20 bytes. Changing a text means changing its count. The garbage case
    // passes its length explicitly because its first byte is a NUL, which would otherwise end the
    // string.
    struct Case {
        const char* name;
        std::string bytes;
        const char* problem;
    } cases[] = {
        {"pointer.mkv",
         "version https://git-lfs.github.com/spec/v1\noid "
         "sha256:4d7a214614ab2935c943f9e0ff69d22eadbb8f32b1258daaa5e2ca24d17e2393\nsize 1699264\n",
         "not a Matroska file (starts with text, 132 bytes: a large-file storage pointer; fetch the recording itself "
         "(git lfs pull))"},
        {"config.mkv", "\n  {\"camera\": [{\"filename\": \"output_master.mkv\"}]}\n",
         "not a Matroska file (starts with text, 51 bytes: JSON, such as a cameraconfig.json, not a recording)"},
        {"notes.mkv", "recorded on Tuesday\n", "not a Matroska file (starts with text, 20 bytes)"},
        {"empty.mkv", "", "empty file"},
        {"garbage.mkv", std::string("\x00\x01\x02\x03\xFF\xFE\x10\x11", 8), "no EBML header"},
        {"webm.mkv",
         [] {
             // Apart from the DocType this is a default crafted recording, so the container is
             // well formed and the type alone is at fault.
             CraftedRecording r;
             r.docType = "webm";
             return r.bytes();
         }(),
         "DocType is \"webm\""},
        {"no-tracks.mkv",
         element(0x1A45DFA3, element(0x4282, "matroska")) + element(0x18538067, element(0x1549A966, "")), "no Tracks"},
    };
    for (const Case& c : cases) {
        const std::string path = dir.file(c.name);
        writeFile(path, c.bytes);
        const Outcome outcome = openAndReadAll(path);
        EXPECT_FALSE(outcome.opened) << c.name;
        expectOneLineNaming(outcome.messages, path, c.problem);
    }
    // This path is never written, so the message has to come from the failed open of the file.
    const Outcome missing = openAndReadAll(dir.file("missing.mkv"));
    EXPECT_FALSE(missing.opened);
    expectOneLineNaming(missing.messages, dir.file("missing.mkv"), "No such file");
}

// A file name, what is done to a good recording, and the problem it must be named for.
struct Damage {
    const char* name;
    // A plain function pointer: the lambdas given here can capture nothing and work only on the
    // recording passed to them.
    void (*change)(CraftedRecording&);
    const char* problem;
};

// One depth track whose size and format agree with its mode tag, a calibration, and one full
// frame. It reads without complaint, so a line printed after a change is due to that change.
CraftedRecording depthRecording()
{
    CraftedRecording r;
    r.tracks = {{1, "DEPTH", "b16g", 640, 576, 21}};
    r.tags = {{"K4A_DEPTH_MODE", "NFOV_UNBINNED"}};
    r.calibration = fixtureCalibrationJson();
    // 16 bits a pixel: 640 * 576 * 2 = 737280 bytes, the size that the short-block case is
    // measured against.
    r.blocks = {{1, 1000, 0, std::string(640 * 576 * 2, '\x01')}};
    return r;
}

// The good recording with the damage done, written and read all; the one line naming the
// file and its problem is checked here.
Outcome readDamaged(const TempDir& dir, const Damage& damage)
{
    // Built anew for each case, so one damage never carries over into the next.
    CraftedRecording r = depthRecording();
    damage.change(r);
    const std::string path = dir.file(damage.name);
    writeFile(path, r.bytes());
    const Outcome outcome = openAndReadAll(path);
    expectOneLineNaming(outcome.messages, path, damage.problem);
    return outcome;
}

TEST(DamagedFile, InconsistentTracksAreRejected)
{
    TempDir dir;
    // Each case breaks one property and leaves the rest consistent. The FourCC cases cover the
    // printed form: four zero bytes show as 0 (none), and bytes 01 02 03 04, read as a
    // little-endian number, show as 0x04030201.
    const Damage cases[] = {
        {"huge.mkv", [](CraftedRecording& r) { r.tracks[0].width = r.tracks[0].height = 100000; },
         "claims 100000 x 100000 pixels"},
        {"no-depth.mkv", [](CraftedRecording& r) { r.tracks[0].name = "DEPTX"; },
         "no DEPTH track although K4A_DEPTH_MODE is NFOV_UNBINNED"},
        {"wrong-size.mkv", [](CraftedRecording& r) { r.tracks[0].width = 320; }, "DEPTH track is 320 x 576 pixels"},
        {"wrong-fourcc.mkv", [](CraftedRecording& r) { r.tracks[0].fourcc = "Y16 "; }, "is not b16g"},
        {"fourcc-zero.mkv", [](CraftedRecording& r) { r.tracks[0].fourcc = std::string(4, '\0'); },
         "sample format FourCC 0 (none) is not b16g"},
        {"fourcc-unprintable.mkv", [](CraftedRecording& r) { r.tracks[0].fourcc = std::string("\x01\x02\x03\x04", 4); },
         "sample format FourCC 0x04030201 is not b16g"},
        {"bad-mode.mkv", [](CraftedRecording& r) { r.tags[0].second = "NFOV_SOMETHING"; }, "is not a depth mode"},
        {"bad-number.mkv",
         [](CraftedRecording& r) {
             // The leading 12 parses as a number, so this fails only if the whole text of the tag
             // has to be an integer.
             r.tags.push_back({"K4A_START_OFFSET_NS", "12x"});
         },
         "K4A_START_OFFSET_NS \"12x\" is not an integer"},
    };
    for (const Damage& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(readDamaged(dir, c).opened);
    }
}

TEST(DamagedFile, BadBlocksAreLeftOutWithOneLine)
{
    TempDir dir;
    const Damage cases[] = {
        {"short-block.mkv",
         [](CraftedRecording& r) {
             // Time 2000 sets this block apart from the good one at 1000, which must still be
             // delivered as the only capture.
             r.blocks.push_back({1, 2000, 0, std::string(1000, '\0')});
         },
         "1 DEPTH blocks left out: 1000 bytes where the image needs 737280 bytes"},
        {"laced.mkv",
         [](CraftedRecording& r) {
             // The frame has its full size, so lacing is the only reason left for rejecting the
             // block.
             r.blocks.push_back({1, 2000, 0, std::string(640 * 576 * 2, '\0')});
             r.blocks.back().laced = true;
         },
         "laced video blocks left out"},
    };
    for (const Damage& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = readDamaged(dir, c);
        // Unlike a bad track, a bad block must not stop the file from opening; it costs only its
        // own image.
        EXPECT_TRUE(outcome.opened) << outcome.messages;
        EXPECT_EQ(outcome.captures, 1);
    }
}

TEST(DamagedFile, MissingCalibrationFailsOnlyTheCalibration)
{
    TempDir dir;
    CraftedRecording r = depthRecording();
    // Everything else stays valid, so the open below must succeed and the failure must wait until
    // the calibration is asked for.
    r.calibration.clear();
    const std::string path = dir.file("no-calibration.mkv");
    writeFile(path, r.bytes());
    k4a_playback_t playback = nullptr;
    ASSERT_EQ(k4a_playback_open(path.c_str(), &playback), K4A_RESULT_SUCCEEDED);
    // Started after the open, so the one expected line has to come from the calibration call.
    StderrCapture errors;
    k4a_calibration_t c{};
    EXPECT_EQ(k4a_playback_get_calibration(playback, &c), K4A_RESULT_FAILED);
    expectOneLineNaming(errors.text(), path, "no calibration attachment \"calibration.json\"");
    k4a_playback_close(playback);
}

TEST(DamagedFile, JpegThatDoesNotDecodeLeavesTheCaptureWithoutColour)
{
    TempDir dir;
    const std::string path = dir.file("bad-jpeg.mkv");
    k4a_record_configuration_t config = smallConfig();
    config.color_format = K4A_IMAGE_FORMAT_COLOR_MJPG;
    config.ir_track_enabled = false;
    k4a::RecordingWriter writer;
    ASSERT_TRUE(writer.open(path, config, fixtureCalibrationJson()));
    // A JPEG start marker and a segment whose length bytes 1, 2 claim 258 bytes, in a buffer of
    // 12. It begins like a picture but holds none.
    const std::vector<uint8_t> broken = {0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3, 4, 5, 6, 7, 8};
    const auto depth = depthPattern(0);
    k4a::RecordingCapture c;
    c.color = broken;
    // Both images carry the same device time, so that they belong to one capture.
    c.colorDeviceTimestampUsec = 300000;
    c.depth = depth;
    c.depthDeviceTimestampUsec = 300000;
    ASSERT_TRUE(writer.addCapture(c));
    ASSERT_TRUE(writer.close());
    k4a_playback_t playback = nullptr;
    ASSERT_EQ(k4a_playback_open(path.c_str(), &playback), K4A_RESULT_SUCCEEDED);
    k4a_playback_set_color_conversion(playback, K4A_IMAGE_FORMAT_COLOR_BGRA32);
    k4a_capture_t capture = nullptr;
    // The capture itself arrives without an error, since the broken picture matters only once its
    // image is requested.
    ASSERT_EQ(k4a_playback_get_next_capture(playback, &capture), K4A_STREAM_RESULT_SUCCEEDED);
    // Started after the capture was read, so the expected line must be printed by the requests for
    // the colour image.
    StderrCapture errors;
    EXPECT_EQ(k4a_capture_get_color_image(capture), nullptr);
    EXPECT_EQ(k4a_capture_get_color_image(capture), nullptr); // decoded once, reported once
    // The failed colour must not take the depth of the same capture with it.
    k4a_image_t d = k4a_capture_get_depth_image(capture);
    EXPECT_NE(d, nullptr);
    k4a_image_release(d);
    expectOneLineNaming(errors.text(), path, "colour at device time 300000 us: JPEG does not decode");
    k4a_capture_release(capture);
    k4a_playback_close(playback);
}

// The real recording and one of ours, cut at many offsets: every cut either opens (with no
// more captures than the whole file) or fails with a message naming the file.
TEST(DamagedFile, FilesCutAtManyOffsets)
{
    TempDir dir;
    const std::string ours = dir.file("ours.mkv");
    const std::vector<uint8_t> jpeg = fixtureJpeg();
    // A fatal assertion inside a helper only leaves the helper. This wrapper ends the test as
    // well, instead of going on with a file that was not written.
    ASSERT_NO_FATAL_FAILURE(writeJpegRecording(ours, {jpeg, jpeg, jpeg}));
    for (const std::string& source : {fixtureRecording(), ours}) {
        const std::string whole = readFile(source);
        // The uncut file sets the upper limit: a cut may lose captures but must not produce
        // additional ones.
        const int wholeCaptures = openAndReadAll(source).captures;
        std::vector<size_t> cuts;
        // A cut every 7 bytes through the first 12000, where the headers lie. The first cut is at
        // 0 and leaves an empty file.
        for (size_t at = 0; at < std::min<size_t>(whole.size(), 12000); at += 7)
            cuts.push_back(at);
        // 39 evenly spaced cuts through the whole file, most of them among the image data.
        for (int i = 1; i < 40; ++i)
            cuts.push_back(whole.size() * i / 40);
        // Cuts just short of the end, which leave the final element incomplete by a few bytes.
        for (size_t back : {1, 2, 3, 5, 9, 13, 40})
            cuts.push_back(whole.size() - back);
        const std::string cutPath = dir.file("cut.mkv");
        int opened = 0;
        for (size_t at : cuts) {
            writeFile(cutPath, whole.substr(0, at));
            const Outcome outcome = openAndReadAll(cutPath);
            if (outcome.opened) {
                ++opened;
                EXPECT_LE(outcome.captures, wholeCaptures) << at;
            } else {
                // Only the file name at the start is checked, because the problem named depends on
                // where the cut falls.
                EXPECT_EQ(outcome.messages.rfind(cutPath + ": ", 0), 0u) << at << ": " << outcome.messages;
            }
        }
        EXPECT_GT(opened, 0) << source; // files cut in their clusters still open
    }
}

// Random bytes overwritten in the headers of the real recording.
TEST(DamagedFile, CorruptedHeadersNeverCrash)
{
    TempDir dir;
    const std::string whole = readFile(fixtureRecording());
    // The offsets below are taken modulo the size less 6700; a shorter file would make that zero
    // or wrap around.
    ASSERT_GT(whole.size(), 6700u) << "the real recording is shorter than its headers";
    const std::string path = dir.file("corrupt.mkv");
    // A fixed seed gives the same 400 files on each run, so a failure can be repeated.
    std::mt19937 random(1234);
    int opened = 0;
    for (int i = 0; i < 400; ++i) {
        std::string bytes = whole;
        const int changes = 1 + int(random() % 4);
        for (int k = 0; k < changes; ++k) {
            // Mostly the structure before the first cluster, sometimes block headers.
            const size_t at = random() % 3 ? random() % 6700 : 6700 + random() % (bytes.size() - 6700);
            // One write in four uses 0xFF on purpose: as an EBML size byte it means "unknown
            // size", a value that random bytes alone would seldom hit.
            bytes[at] = char(random() % 4 == 0 ? 0xFF : random() % 256);
        }
        writeFile(path, bytes);
        const Outcome outcome = openAndReadAll(path);
        opened += outcome.opened;
        if (!outcome.opened) {
            EXPECT_EQ(outcome.messages.rfind(path + ": ", 0), 0u) << outcome.messages;
        }
    }
    // Guards the test itself: if each file were rejected at once, the code that reads captures
    // would never meet damaged data.
    EXPECT_GT(opened, 0);
}

// Damage inside a recording: the reader says where and how many bytes it skipped, and keeps
// every capture outside the damaged bytes (as many as other Matroska readers find, or more).
TEST(DamagedFile, DamagedRegionsLoseOnlyTheCapturesInsideThem)
{
    TempDir dir;
    const std::string intactPath = dir.file("intact.mkv");
    ASSERT_NO_FATAL_FAILURE(
        writeJpegRecording(intactPath, std::vector<std::vector<uint8_t>>(5, fixtureJpeg()), 0, false));
    const std::string intact = readFile(intactPath);
    const DepthTimes whole = readDepthTimes(intactPath);
    ASSERT_EQ(whole.times.size(), 5u) << whole.messages;
    std::vector<TopLevelElement> clusters;
    TopLevelElement tags, attachments;
    // The Matroska IDs tested are those of Cluster, Tags and Attachments. Their offsets let the
    // cases aim damage at a known element.
    for (const TopLevelElement& e : topLevelElements(intact)) {
        if (e.id == 0x1F43B675)
            clusters.push_back(e);
        if (e.id == 0x1254C367)
            tags = e;
        if (e.id == 0x1941A469)
            attachments = e;
    }
    // Five captures in five clusters: the limit on losses below counts one capture for each
    // cluster touched.
    ASSERT_EQ(clusters.size(), 5u);
    ASSERT_TRUE(tags.size && attachments.size);
    // The Tags data starts with the ID of its first Tag, and the size field follows that ID.
    // Measuring the length of the ID finds the field; only its place and length are filled in, for
    // the case that overwrites it.
    int tagLength = 0;
    readVint(intact, tags.dataOffset, &tagLength, true);
    TopLevelElement firstTag; // the first Tag inside the Tags
    firstTag.sizeOffset = tags.dataOffset + tagLength;
    readVint(intact, firstTag.sizeOffset, &firstTag.sizeLength);

    struct Region {
        size_t begin, end;
    };
    std::mt19937 random(7);
    auto overwrite = [&](std::string& b, size_t at, size_t n, bool zeros) {
        // Cut to the end of the file, so "damage to the end" can simply pass the whole file size
        // as its length. The offset must lie within the file, or the subtraction would wrap.
        n = std::min(n, b.size() - at);
        for (size_t i = 0; i < n; ++i)
            b[at + i] = zeros ? '\0' : char(random());
        // Half-open, from the first spoiled byte to one past the last, as the overlap test below
        // expects.
        return Region{at, at + n};
    };
    struct Case {
        const char* name;
        // Returns the regions it overwrote. An empty result means that no image data was touched,
        // and then not a single capture may be lost. A std::function is needed because the lambdas
        // capture the offsets found above.
        std::function<std::vector<Region>(std::string&)> damage; // the bytes it spoils
        std::string says;
        // Counts only the lines containing the text above; other lines are allowed as long as they
        // name the file.
        int lines; // lines saying it
    } cases[] = {
        {"zeros at the first cluster",
         [&](std::string& b) { return std::vector{overwrite(b, clusters[0].offset, 4096, true)}; },
         "bytes skipped to the next cluster at offset " + std::to_string(clusters[1].offset), 1},
        {"zeros inside the tags",
         [&](std::string& b) { return std::vector{overwrite(b, tags.dataOffset + 20, 4096, true)}; },
         "bytes skipped to the next cluster", 1},
        {"zeros from the attachment into the tags",
         [&](std::string& b) { return std::vector{overwrite(b, attachments.end() - 1000, 2000, true)}; },
         "bytes skipped to the next cluster", 1},
        {"random bytes across a cluster header",
         [&](std::string& b) { return std::vector{overwrite(b, clusters[2].offset - 1500, 4096, false)}; },
         "bytes skipped to the next cluster", 1},
        {"two damaged clusters",
         [&](std::string& b) {
             // Two separate regions with an intact cluster between them: the reader has to recover
             // twice and report each gap on its own line. The second starts 2 bytes in, inside the
             // cluster's 4-byte ID.
             return std::vector{overwrite(b, clusters[1].offset, 4096, true),
                                overwrite(b, clusters[3].offset + 2, 64, false)};
         },
         "bytes skipped to the next cluster", 2},
        {"damage to the end",
         [&](std::string& b) { return std::vector{overwrite(b, clusters[3].offset + 20, b.size(), true)}; },
         "no cluster follows, the rest of the file", 1},
        {"a cluster's size runs into the next cluster",
         [&](std::string& b) {
             // Only the size field changes and the contents stay whole, so no region is returned
             // and all five captures must still be read.
             setElementSize(b, clusters[1], ~0ull);
             return std::vector<Region>{};
         },
         "Cluster at offset " + std::to_string(clusters[1].offset) + " claims", 1},
        {"the last cluster's size runs past the file",
         [&](std::string& b) {
             // No cluster follows this one, so its claim can only be measured against the end of
             // the file.
             setElementSize(b, clusters[4], ~0ull);
             return std::vector<Region>{};
         },
         "more than the file holds", 1},
        {"the tags' size runs into the first cluster",
         [&](std::string& b) {
             // The tags lie before the first cluster. Believing their size would swallow the
             // clusters after them.
             setElementSize(b, tags, ~0ull);
             return std::vector<Region>{};
         },
         "running into the Cluster at offset " + std::to_string(clusters[0].offset), 1},
        {"a tag claims more than the tags hold",
         [&](std::string& b) {
             // Here the Tags element keeps its right size and the Tag inside it does not, so the
             // damage is confined to the tags.
             setElementSize(b, firstTag, ~0ull);
             return std::vector<Region>{};
         },
         "damaged Tags at offset", 1},
    };
    const std::string path = dir.file("damaged.mkv");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case damages a fresh copy, so the offsets measured in the intact file stay valid.
        std::string bytes = intact;
        const std::vector<Region> regions = c.damage(bytes);
        writeFile(path, bytes);
        const DepthTimes read = readDepthTimes(path);
        ASSERT_TRUE(read.opened) << read.messages;
        // A capture may be lost only when the damage touches its cluster.
        size_t inside = 0;
        // Counts the clusters that overlap a region. Random bytes from 1500 before cluster 2 to
        // 2596 after its start touch clusters 1 and 2, so at least 5 - 2 = 3 captures must remain.
        for (const TopLevelElement& cluster : clusters)
            inside += std::any_of(regions.begin(), regions.end(),
                                  [&](const Region& r) { return r.begin < cluster.end() && r.end > cluster.offset; });
        EXPECT_GE(read.times.size(), whole.times.size() - inside) << read.messages;
        for (size_t i = 0; i < read.times.size(); ++i) {
            // Each time read must exist in the intact recording: damage may remove captures but
            // not invent or shift them.
            EXPECT_NE(std::find(whole.times.begin(), whole.times.end(), read.times[i]), whole.times.end())
                << read.times[i];
            if (i) {
                // Strictly rising, so a reader that resumes too early and delivers a cluster twice
                // fails here.
                EXPECT_GT(read.times[i], read.times[i - 1]);
            }
        }
        const int others = depthFramesOtherReadersFind(path);
        EXPECT_GE(int(read.times.size()), others) << read.messages;
        std::istringstream lines(read.messages);
        int saying = 0;
        for (std::string line; std::getline(lines, line);) {
            EXPECT_EQ(line.rfind(path + ": ", 0), 0u) << line;
            // Adds 1 for a line that contains the expected text and 0 for one that does not.
            saying += line.find(c.says) != std::string::npos;
        }
        EXPECT_EQ(saying, c.lines) << read.messages;
    }
}

// Sizes far past the file, as 8-byte size fields allow: a cluster of 2^54 bytes is read as one
// of unknown size and every capture stays.
TEST(DamagedFile, ClusterSizesPastTheFileEndAtTheNextTopLevelElement)
{
    CraftedRecording r;
    // Depth is track 2 because the independent readers are asked for the second track.
    r.tracks = {{1, "COLOR", "MJPG", 1280, 720, 11}, {2, "DEPTH", "b16g", 640, 576, 12}};
    r.tags = {{"K4A_COLOR_MODE", "MJPG_720P"}, {"K4A_DEPTH_MODE", "NFOV_UNBINNED"}};
    r.calibration = fixtureCalibrationJson();
    for (int i = 0; i < 5; ++i) {
        // Two marker bytes and seven of text, 9 in all. The space also ends the \xD8 escape, which
        // would otherwise take in the "c" as a hex digit. It is no picture, which does no harm as
        // only depth is read here.
        r.blocks.push_back({1, 1000 + i * 33333, 0, std::string("\xFF\xD8 colour", 9)});
        r.blocks.push_back({2, 1000 + i * 33333, 0, std::string(640 * 576 * 2, char(i + 1))});
    }
    const std::string intact = r.bytes();
    std::vector<TopLevelElement> clusters;
    for (const TopLevelElement& e : topLevelElements(intact))
        if (e.id == 0x1F43B675)
            clusters.push_back(e);
    ASSERT_EQ(clusters.size(), 5u);
    TempDir dir;
    const std::string path = dir.file("huge-cluster.mkv");
    // The first, a middle and the last cluster: two with another cluster after them, and one with
    // only the end of the file.
    for (size_t damaged : {size_t(0), size_t(2), size_t(4)}) {
        SCOPED_TRACE(damaged);
        std::string bytes = intact;
        // 2^54 needs the full 8-byte size field, which carries 56 bits of value; a 7-byte field
        // carries 49.
        setElementSize(bytes, clusters[damaged], uint64_t(1) << 54);
        writeFile(path, bytes);
        const DepthTimes read = readDepthTimes(path);
        ASSERT_TRUE(read.opened) << read.messages;
        // The contents are untouched, so nothing may be lost, not even from the cluster with the
        // false size.
        EXPECT_EQ(read.times.size(), 5u) << read.messages;
        expectOneLineNaming(read.messages, path,
                            "Cluster at offset " + std::to_string(clusters[damaged].offset) +
                                " claims 18014398509481984 bytes, more than the file holds");
        EXPECT_GE(int(read.times.size()), depthFramesOtherReadersFind(path));
    }
}

// Opening a named pipe waits for a writer unless asked not to: the reader must answer at once.
TEST(DamagedFile, NamedPipeIsNotARegularFile)
{
    TempDir dir;
    const std::string path = dir.file("pipe.mkv");
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << std::strerror(errno);
    std::string messages;
    // The open runs inside a helper that tells whether it came back, so a blocking open shows as a
    // failed check instead of a test that hangs.
    const bool returned = returnsWhileAPipeWaits(path, [&] {
        StderrCapture errors;
        k4a_playback_t playback = nullptr;
        EXPECT_EQ(k4a_playback_open(path.c_str(), &playback), K4A_RESULT_FAILED);
        // Not expected to be set; closing it keeps a wrongly successful open from leaking.
        if (playback)
            k4a_playback_close(playback);
        // Copied out because the stderr capture lives only inside the lambda.
        messages = errors.text();
    });
    EXPECT_TRUE(returned) << "opening a named pipe blocked until a writer came";
    expectOneLineNaming(messages, path, "not a regular file");
}

// A colour whose entropy data is damaged still decodes to a picture; each capture read says so
// in one line with the file, the capture's device time and the decoder's warning.
TEST(DamagedFile, CorruptJpegIsShownAndSaidOncePerCaptureRead)
{
    const std::vector<uint8_t> jpeg = fixtureJpeg();
    ASSERT_FALSE(jpeg.empty());
    // Where the entropy-coded data starts (after the start-of-scan header) and the frame header.
    size_t scan = 0, frame = 0;
    // Walks the segments after the 2-byte start marker. A segment is 0xFF, a marker byte and a
    // big-endian length that counts itself but not the marker, so the next one starts at i + 2 +
    // length. The walk stops at the start of scan, since entropy data has no such lengths.
    for (size_t i = 2; i + 4 < jpeg.size() && !scan;) {
        ASSERT_EQ(jpeg[i], 0xFF) << i;
        const uint8_t marker = jpeg[i + 1];
        const size_t length = size_t(jpeg[i + 2]) << 8 | jpeg[i + 3];
        // Only sequential frame headers are looked for. The offset serves the last case: 10 bytes
        // precede the first component's ID, so its sampling factors are at frame + 11.
        if (marker == 0xC0 || marker == 0xC1)
            frame = i;
        if (marker == 0xDA)
            scan = i + 2 + length;
        i += 2 + length;
    }
    ASSERT_GT(scan, 0u);
    ASSERT_GT(frame, 0u);
    std::mt19937 random(11);
    // Damage starts halfway through the entropy data, so that the rows decoded before it stay as
    // they were.
    const size_t middle = scan + (jpeg.size() - scan) / 2;
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> damage;
        // Where true, the first rows are compared with the reference. A changed sampling factor
        // alters the layout of the entire picture, so there is nothing to compare.
        bool topIntact; // the damage lies below the first rows, which decode as in the intact picture
    } cases[] = {
        {"zeroed", [&](std::vector<uint8_t>& j) { std::fill(j.begin() + middle, j.begin() + middle + 3000, 0); }, true},
        {"random bytes",
         [&](std::vector<uint8_t>& j) {
             for (size_t i = middle; i < middle + 3000; ++i)
                 j[i] = uint8_t(random());
         },
         true},
        {"cut off", [&](std::vector<uint8_t>& j) { j.resize(scan + (j.size() - scan) / 3); }, true},
        // Frame header: marker (2), length (2), precision (1), height (2), width (2), components
        // (1), then per component its id and sampling factors: the luma's vertical factor flips
        // between 1 and 2.
        {"sampling factor changed", [&](std::vector<uint8_t>& j) { j[frame + 11] ^= 0x03; }, false},
    };
    // The intact picture decoded directly, without a recording, as the standard for what the
    // playback shows.
    std::vector<uint8_t> reference(size_t(1280) * 720 * 4);
    std::string problem;
    ASSERT_TRUE(k4a::ColorDecoder().toBgra(K4A_IMAGE_FORMAT_COLOR_MJPG, jpeg.data(), jpeg.size(), 1280, 720,
                                           reference.data(), &problem))
        << problem;
    // The first 8 rows: 1280 * 4 * 8 = 40960 bytes.
    const size_t topRows = size_t(1280) * 4 * 8;
    std::vector<std::vector<uint8_t>> colours;
    // Damaged pictures go in the order of the cases, so capture i belongs to cases[i] and the
    // intact one comes last, at index std::size(cases).
    for (const Case& c : cases) {
        colours.push_back(jpeg);
        c.damage(colours.back());
    }
    colours.push_back(jpeg); // and one intact
    TempDir dir;
    const std::string path = dir.file("corrupt-jpeg.mkv");
    ASSERT_NO_FATAL_FAILURE(writeJpegRecording(path, colours));
    // Read once image by image, and again with reading ahead (the decodes then run on workers).
    for (int readAhead : {0, 2}) {
        SCOPED_TRACE(readAhead);
        k4a_playback_t playback = nullptr;
        ASSERT_EQ(k4a_playback_open(path.c_str(), &playback), K4A_RESULT_SUCCEEDED);
        k4a_playback_set_color_conversion(playback, K4A_IMAGE_FORMAT_COLOR_BGRA32);
        // Set before the first capture is read, so that it holds for all of them.
        ASSERT_EQ(k4a_playback_set_read_ahead(playback, readAhead), K4A_RESULT_SUCCEEDED);
        for (size_t i = 0; i < colours.size(); ++i) {
            SCOPED_TRACE(i < std::size(cases) ? cases[i].name : "intact");
            k4a_capture_t capture = nullptr;
            ASSERT_EQ(k4a_playback_get_next_capture(playback, &capture), K4A_STREAM_RESULT_SUCCEEDED);
            // Started only after the capture was delivered. With reading ahead a worker may have
            // decoded the colour by then, yet the line must still appear when the image is
            // requested, not earlier.
            StderrCapture errors;
            k4a_image_t first = k4a_capture_get_color_image(capture);
            k4a_image_t again = k4a_capture_get_color_image(capture); // a redisplay: no second line
            const std::string text = errors.text();
            ASSERT_NE(first, nullptr) << text;
            EXPECT_EQ(k4a_image_get_width_pixels(first), 1280);
            const uint8_t* pixels = k4a_image_get_buffer(first);
            // The index is compared first: the intact picture has no entry in cases, and cases[i]
            // would read past the array.
            if (i == std::size(cases) || cases[i].topIntact) {
                EXPECT_EQ(std::memcmp(pixels, reference.data(), topRows), 0) << "what decodes is not what is shown";
            }
            if (i < std::size(cases)) {
                // Captures start at 300000 us and are 33333 apart, so the third is named as 366666
                // us.
                expectOneLineNaming(text, path,
                                    "colour at device time " + std::to_string(300000 + i * 33333) + " us is damaged");
                // These are the JPEG library's own warnings: one for bad data, the other for data
                // that stops too soon.
                EXPECT_TRUE(text.find("Corrupt JPEG data") != std::string::npos ||
                            text.find("Premature end of JPEG file") != std::string::npos)
                    << text;
            } else {
                EXPECT_EQ(text, "");
            }
            // Both requests handed out a reference, so both are released, even if they refer to
            // the same image.
            k4a_image_release(first);
            k4a_image_release(again);
            k4a_capture_release(capture);
        }
        k4a_playback_close(playback);
    }
}

// The delay of depth against colour is signed: depth may come before colour.
TEST(DamagedFile, NegativeDepthDelayIsAccepted)
{
    TempDir dir;
    const std::string path = dir.file("early-depth.mkv");
    ASSERT_NO_FATAL_FAILURE(
        writeJpegRecording(path, std::vector<std::vector<uint8_t>>(3, fixtureJpeg()), -12000, false));
    // Started before the open and checked after the close: a negative delay must not draw a single
    // line at any point.
    StderrCapture errors;
    k4a_playback_t playback = nullptr;
    ASSERT_EQ(k4a_playback_open(path.c_str(), &playback), K4A_RESULT_SUCCEEDED) << errors.text();
    k4a_record_configuration_t read{};
    ASSERT_EQ(k4a_playback_get_record_configuration(playback, &read), K4A_RESULT_SUCCEEDED);
    EXPECT_EQ(read.depth_delay_off_color_usec, -12000);
    k4a_capture_t capture = nullptr;
    int captures = 0;
    while (k4a_playback_get_next_capture(playback, &capture) == K4A_STREAM_RESULT_SUCCEEDED) {
        k4a_image_t color = k4a_capture_get_color_image(capture);
        k4a_image_t d = k4a_capture_get_depth_image(capture);
        ASSERT_NE(color, nullptr);
        ASSERT_NE(d, nullptr);
        // Converted to signed before subtracting, since the timestamps are unsigned: 288000 -
        // 300000 would wrap to a huge number instead of giving -12000.
        EXPECT_EQ(int64_t(k4a_image_get_device_timestamp_usec(d)) - int64_t(k4a_image_get_device_timestamp_usec(color)),
                  -12000);
        k4a_image_release(color);
        k4a_image_release(d);
        k4a_capture_release(capture);
        ++captures;
    }
    // Three captures, each with both images, show that the early depth is still paired with its
    // own colour and not split off.
    EXPECT_EQ(captures, 3);
    k4a_playback_close(playback);
    EXPECT_EQ(errors.text(), "");
}

} // namespace
