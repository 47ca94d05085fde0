// Damaged recordings and configurations as the frame source meets them: each gives one
// message naming the file and the problem, leaves that camera out (or, for camera 0, fails
// the load with that message), and never ends the program.
#include "source/AzureKinectMKVStream.h"
#include "source/AzureKinectMKVStreamer.h"

#include "support/GeneratedDataset.h"
#include "support/EbmlBuilder.h"
#include "support/K4aTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using k4atest::CraftedRecording;
using k4atest::TempDir;

// A recording with a COLOR (MJPG 720p) and a DEPTH track and the real calibration; its
// one capture's blocks have the right sizes but hold no real picture.
CraftedRecording craftedRecording()
{
    CraftedRecording r;
    // The damages below reach the parts by position: index 0 of tracks, tags and blocks is the
    // COLOR side and index 1 the DEPTH side. The three lists have to keep the same order, or a
    // change meant for one track would hit the other.
    r.tracks = {{1, "COLOR", "MJPG", 1280, 720, 11}, {2, "DEPTH", "b16g", 640, 576, 12}};
    r.tags = {{"K4A_COLOR_MODE", "MJPG_720P"}, {"K4A_DEPTH_MODE", "NFOV_UNBINNED"}};
    r.calibration = k4atest::fixtureCalibrationJson();
    // The length 18 counts the four bytes written as escapes and the 14 characters after them. The
    // depth payload is two bytes per pixel, 640 * 576 * 2 = 737280 bytes, so only a damage that
    // resizes it makes it too short.
    r.blocks = {{1, 1000, 0, std::string("\xFF\xD8\xFF\xE0 not a picture", 18)},
                {2, 1000, 0, std::string(640 * 576 * 2, '\x01')}};
    return r;
}

// A recording whose JPEGs do not decode, written as the recorder lays files out.
void writeBrokenJpegRecording(const std::string& path, int captures)
{
    const std::vector<uint8_t> broken = {0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3, 4, 5, 6, 7, 8};
    k4atest::writeJpegRecording(path, std::vector<std::vector<uint8_t>>(size_t(captures), broken), 0, false);
}

// A recording whose JPEGs have their second half zeroed: they decode, with the decoder's warning.
void writeDamagedJpegRecording(const std::string& path, int captures)
{
    std::vector<uint8_t> jpeg = k4atest::fixtureJpeg();
    ASSERT_GT(jpeg.size(), 4000u);
    // The first half stays whole, so the decoder still finds the headers and part of the picture,
    // and the last two bytes, where a JPEG has its end marker, are kept. The size assertion above
    // returns from this helper alone, so the caller has to check for a fatal failure itself.
    std::fill(jpeg.begin() + jpeg.size() / 2, jpeg.end() - 2, 0);
    k4atest::writeJpegRecording(path, std::vector<std::vector<uint8_t>>(size_t(captures), jpeg), 0, false);
}

// One way to spoil a recording. The name is the file name, the trace label and the entry put into
// a configuration, so names must differ from each other and from the generated recordings.
struct Damage {
    const char* name;
    std::function<void(const std::string& path)> make;
    // Looked for as a part of the text, never as the whole of it, because the path and further
    // details stand around it.
    const char* problem;
};

std::vector<Damage> damages()
{
    // Takes a plain function pointer, which works because none of the lambdas passed in captures
    // anything. The returned closure holds its own copy of that pointer, so it stays valid after
    // this function returns, and each call starts from a fresh undamaged recording.
    auto crafted = [](void (*change)(CraftedRecording&)) {
        return [change](const std::string& path) {
            CraftedRecording r = craftedRecording();
            change(r);
            k4atest::writeFile(path, r.bytes());
        };
    };
    // The first entry writes nothing, so its path does not exist. The crafted entries spoil one
    // thing each and leave the rest as it was, so that the message can be pinned to that one
    // problem.
    return {
        {"missing.mkv", [](const std::string&) {}, "cannot open: No such file or directory"},
        {"folder.mkv", [](const std::string& path) { std::filesystem::create_directory(path); },
         "a folder, not a recording"},
        {"huge.mkv", crafted([](CraftedRecording& r) { r.tracks[1].width = r.tracks[1].height = 100000; }),
         "claims 100000 x 100000 pixels"},
        {"short-depth.mkv", crafted([](CraftedRecording& r) { r.blocks[1].payload.resize(5000); }),
         "holds no depth frame"},
        {"no-depth.mkv", crafted([](CraftedRecording& r) {
             // Track, mode tag and block go together. A tag or block left behind would be a second
             // damage and could bring up another message than the missing track.
             r.tracks.pop_back();
             r.tags.pop_back();
             r.blocks.pop_back();
         }),
         "has no DEPTH track"},
        {"no-color.mkv", crafted([](CraftedRecording& r) {
             r.tracks.erase(r.tracks.begin());
             r.tags.erase(r.tags.begin());
             r.blocks.erase(r.blocks.begin());
             // After the erasures the depth track is at index 0 but still numbered 2. Track and
             // block are renumbered together, so the block still belongs to its track and
             // numbering starts at 1.
             r.tracks[0].number = r.blocks[0].track = 1;
         }),
         "has no COLOR track"},
        {"no-calibration.mkv", crafted([](CraftedRecording& r) { r.calibration.clear(); }),
         "has no usable calibration"},
        {"broken-calibration.mkv",
         crafted([](CraftedRecording& r) { r.calibration = "{\"CalibrationInformation\": ["; }),
         "has no usable calibration"},
        {"text.mkv", [](const std::string& path) { k4atest::writeFile(path, "version 1\noid sha256:0\nsize 9\n"); },
         "not a Matroska file"},
    };
}

// A stream with what was written to the error stream while it was built and indexed. Text from
// later reads is not in it, so tests that read frames set up their own capture.
struct Opened {
    std::shared_ptr<AzureKinectMKVStream> stream;
    std::string errors;
};

// Builds and indexes in one step, so that a problem found in either shows up in the result. The
// flag is passed by reference, and each caller declares it ahead of the result, so it outlives the
// stream.
Opened openStream(const std::string& path, const std::atomic<bool>& highRes)
{
    Opened opened;
    k4atest::StderrCapture errors;
    // Standard output is captured only to keep it out of the test log. GoogleTest allows one such
    // capture at a time, so it has to be ended before the next one begins.
    testing::internal::CaptureStdout();
    opened.stream = std::make_shared<AzureKinectMKVStream>(path, Mat4::identity(), highRes, false, 10, 0);
    opened.stream->buildIndex();
    testing::internal::GetCapturedStdout();
    opened.errors = errors.text();
    return opened;
}

// A dataset in its own folder: the generated recordings linked in, camera `camera` replaced
// by `recording`.
std::string datasetWith(const TempDir& dir, int camera, const std::string& recording)
{
    // The generated configuration is only read here. The changed copy goes into the caller's
    // folder, so other tests that use the generated dataset see it unchanged.
    const std::string generated = generatedDataset(8);
    nlohmann::json document = nlohmann::json::parse(std::ifstream(generated));
    const auto source = std::filesystem::path(generated).parent_path();
    for (auto& entry : document["camera"]) {
        const std::string name = entry["filename"];
        std::error_code ec;
        // The error code is ignored on purpose: a test may call this several times with one
        // folder, and from the second call on the links are already there. With the throwing
        // overload that second call would end the test.
        std::filesystem::create_symlink(source / name, dir.file(name), ec);
    }
    // The links above were made under the old names, so the replaced camera's own recording stays
    // in the folder too. The new name is written as given, which lets a caller pass a relative
    // path, an absolute one or the name of another camera's recording.
    document["camera"][size_t(camera)]["filename"] = recording;
    const std::string config = dir.file("cameraconfig-" + std::to_string(camera) + ".json");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // its path is returned. The name depends on the camera number alone: a second call for the
    // same camera overwrites the first configuration.
    std::ofstream(config) << document.dump();
    return config;
}

} // namespace

TEST(DamagedRecording, EachDamageLeavesTheStreamUnusableWithAMessageNamingTheFileAndTheProblem)
{
    TempDir dir;
    std::atomic<bool> highRes{false};
    for (const Damage& damage : damages()) {
        SCOPED_TRACE(damage.name);
        const std::string path = dir.file(damage.name);
        damage.make(path);
        const Opened opened = openStream(path, highRes);
        EXPECT_FALSE(opened.stream->usable());
        // rfind with start position 0 can match only at the beginning, so this tests that the text
        // starts with the path. Tests further down use the same form.
        EXPECT_EQ(opened.stream->problemText().rfind(path + ": ", 0), 0u) << opened.stream->problemText();
        // The problem is said on the console by the recording layer or by the stream.
        EXPECT_NE(opened.errors.find(path + ": "), std::string::npos) << opened.errors;
        // The two texts are joined because the reason may stand in either of them, depending on
        // which layer found the problem.
        EXPECT_NE((opened.errors + opened.stream->problemText()).find(damage.problem), std::string::npos)
            << opened.errors << opened.stream->problemText();
        // Asking an unusable stream for a frame must give null, not throw or crash.
        EXPECT_EQ(opened.stream->frameAt(0.3), nullptr);
    }
}

TEST(DamagedRecording, AFileWithoutReadPermissionIsNamed)
{
    // Permission bits do not stop root from opening a file, so the expected refusal would not
    // come.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    TempDir dir;
    const std::string path = dir.file("locked.mkv");
    k4atest::writeFile(path, craftedRecording().bytes());
    // The permissions are removed only after the content is written. The content is a well-formed
    // crafted recording, so the refusal comes from the permissions.
    std::filesystem::permissions(path, std::filesystem::perms::none);
    std::atomic<bool> highRes{false};
    const Opened opened = openStream(path, highRes);
    EXPECT_FALSE(opened.stream->usable());
    EXPECT_NE(opened.stream->problemText().find(path + ": cannot open: Permission denied"), std::string::npos)
        << opened.stream->problemText();
}

TEST(DamagedRecording, BrokenJpegsGiveMissingFramesWithOneLinePerRead)
{
    TempDir dir;
    const std::string path = dir.file("broken-jpeg.mkv");
    writeBrokenJpegRecording(path, 3);
    std::atomic<bool> highRes{false};
    const Opened opened = openStream(path, highRes);
    // A picture that does not decode is no reason to refuse the recording: all three captures are
    // indexed, and the failure shows only when a frame is read.
    ASSERT_TRUE(opened.stream->usable()) << opened.errors;
    EXPECT_EQ(opened.stream->frameCount, 3u);
    for (double t : opened.stream->timestamps) {
        // A new capture for each read keeps the line count below to that one read. A capture
        // around the whole loop would hide a read that said nothing behind one that said it twice.
        k4atest::StderrCapture errors;
        EXPECT_EQ(opened.stream->frameAt(t), nullptr);
        const std::string text = errors.text();
        EXPECT_EQ(text.rfind(path + ": ", 0), 0u) << text;
        EXPECT_NE(text.find("JPEG does not decode"), std::string::npos) << text;
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    }
}

TEST(DamagedRecording, DamagedJpegsStillGiveFramesWithOneLinePerRead)
{
    TempDir dir;
    const std::string path = dir.file("damaged-jpeg.mkv");
    // An ASSERT inside a helper returns from the helper only. Without this wrapper the test would
    // go on with a recording that was never written.
    ASSERT_NO_FATAL_FAILURE(writeDamagedJpegRecording(path, 3));
    std::atomic<bool> highRes{false};
    const Opened opened = openStream(path, highRes);
    ASSERT_TRUE(opened.stream->usable()) << opened.errors;
    ASSERT_EQ(opened.stream->frameCount, 3u);
    // Every frame is read twice, so the warning has to come again on the second read and the frame
    // has to be given again too.
    for (int read = 0; read < 2; ++read)
        for (double t : opened.stream->timestamps) {
            k4atest::StderrCapture errors;
            EXPECT_NE(opened.stream->frameAt(t), nullptr) << t;
            const std::string text = errors.text();
            EXPECT_EQ(text.rfind(path + ": colour at device time ", 0), 0u) << text;
            EXPECT_NE(text.find("is damaged, shown as far as it decodes: Corrupt JPEG data"), std::string::npos)
                << text;
            EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
        }
}

// A named pipe given as a recording or as the configuration: refused at once, not waited on.
TEST(DamagedRecording, NamedPipesAreRefusedWithoutWaitingForAWriter)
{
    TempDir dir;
    const std::string recording = dir.file("pipe.mkv");
    const std::string config = dir.file("cameraconfig.json");
    // Opening a pipe for reading normally blocks until someone opens it for writing, and nobody
    // does here. Mode 0600 lets the owner read it, so the refusal has to come from the kind of
    // file and not from its permissions.
    ASSERT_EQ(mkfifo(recording.c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(config.c_str(), 0600), 0);
    std::atomic<bool> highRes{false};
    Opened opened;
    EXPECT_TRUE(k4atest::returnsWhileAPipeWaits(recording, [&] { opened = openStream(recording, highRes); }))
        << "opening a named pipe as a recording blocked";
    ASSERT_TRUE(opened.stream);
    EXPECT_FALSE(opened.stream->usable());
    EXPECT_NE(opened.stream->problemText().find(recording + ": not a regular file"), std::string::npos)
        << opened.stream->problemText();
    std::string what;
    EXPECT_TRUE(k4atest::returnsWhileAPipeWaits(config, [&] {
        // The exception is caught inside the callable and its text copied out, because the
        // exception object is gone once the handler ends. If nothing is thrown, the text stays
        // empty and the prefix check below fails.
        try {
            createStreamer(1, config);
        } catch (const std::exception& e) {
            what = e.what();
        }
    })) << "opening a named pipe as the configuration blocked";
    EXPECT_EQ(what.rfind(config + ": not a regular file", 0), 0u) << what;
}

// A recording cut short (a full disk, a download that stopped): every cut either indexes the
// frames it still holds and plays them, or names the file and the problem.
TEST(DamagedRecording, CutRecordingsPlayWhatTheyHoldOrSayWhy)
{
    const std::string config = generatedDataset(8);
    const std::string whole =
        k4atest::readFile((std::filesystem::path(config).parent_path() / "output_master.mkv").string());
    // Keeps the proportional cuts well clear of the fixed ones: at 4000000 bytes the first would
    // fall at 100000, far past the last fixed cut at 9000, and the twelfth at 1200000.
    ASSERT_GT(whole.size(), 4000000u);
    std::atomic<bool> highRes{false};
    const Opened full =
        openStream((std::filesystem::path(config).parent_path() / "output_master.mkv").string(), highRes);
    ASSERT_TRUE(full.stream->usable());

    TempDir dir;
    const std::string path = dir.file("cut.mkv");
    // The fixed cuts fall in the first 9000 bytes, starting with an empty file. The twelve added
    // below go from one fortieth to twelve fortieths of the file, which makes 20 cuts in all.
    std::vector<size_t> cuts = {0, 3, 40, 200, 1000, 3000, 6000, 9000};
    for (int i = 1; i <= 12; ++i)
        cuts.push_back(whole.size() * size_t(i) / 40);
    int usable = 0;
    for (size_t at : cuts) {
        SCOPED_TRACE(at);
        k4atest::writeFile(path, whole.substr(0, at));
        const Opened cut = openStream(path, highRes);
        if (!cut.stream->usable()) {
            EXPECT_EQ(cut.stream->problemText().rfind(path + ": ", 0), 0u) << cut.stream->problemText();
            continue;
        }
        ++usable;
        ASSERT_LE(cut.stream->frameCount, full.stream->frameCount);
        // Timestamps are compared exactly: a cut may shorten the index but must not shift, drop or
        // invent a frame before the cut.
        for (size_t j = 0; j < cut.stream->frameCount; ++j)
            EXPECT_EQ(cut.stream->timestamps[j], full.stream->timestamps[j]);
        // The last indexed frame may be the one the cut went through: it is missing, not fatal.
        for (size_t j = 0; j + 1 < cut.stream->frameCount; ++j)
            EXPECT_NE(cut.stream->frameAt(cut.stream->timestamps[j]), nullptr) << j;
        // The result is left unchecked because null and a frame are both right here; the call only
        // has to return. It needs at least one timestamp, since back() on an empty list is
        // undefined.
        cut.stream->frameAt(cut.stream->timestamps.back());
    }
    // Without this lower limit the test would pass even if every cut were refused. At least 6 of
    // the 20 have to give a playable stream.
    EXPECT_GE(usable, 6);
}

TEST(DamagedDataset, CameraZeroDamagedFailsTheLoadNamingTheFileAndTheProblem)
{
    for (const Damage& damage : damages()) {
        SCOPED_TRACE(damage.name);
        TempDir dir;
        damage.make(dir.file(damage.name));
        const std::string config = datasetWith(dir, 0, damage.name);
        k4atest::StderrCapture errors;
        testing::internal::CaptureStdout();
        try {
            createStreamer(1, config);
            // Records the failure without leaving the test, so the line that ends the output
            // capture is still reached. An ASSERT here would return with standard output still
            // captured.
            ADD_FAILURE() << "the dataset loaded without camera 0";
        } catch (const std::exception& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find(dir.file(damage.name) + ": "), std::string::npos) << what;
            // The error text is read inside the handler while the capture is still alive. The
            // exception has to name the file by itself, but the reason may stand in either text.
            const std::string said = what + errors.text();
            EXPECT_NE(said.find(damage.problem), std::string::npos) << said;
        }
        testing::internal::GetCapturedStdout();
    }
}

TEST(DamagedDataset, AnotherCameraDamagedIsLeftOutAndNamed)
{
    for (const char* name : {"missing.mkv", "huge.mkv", "no-color.mkv"}) {
        SCOPED_TRACE(name);
        TempDir dir;
        for (const Damage& damage : damages())
            if (std::string(damage.name) == name)
                damage.make(dir.file(name));
        const std::string config = datasetWith(dir, 3, name);
        k4atest::StderrCapture errors;
        testing::internal::CaptureStdout();
        auto source = std::dynamic_pointer_cast<AzureKinectMKVStreamer>(createStreamer(1, config));
        // The capture is ended before the first ASSERT, which could otherwise return and leave
        // standard output captured for the tests that follow.
        testing::internal::GetCapturedStdout();
        const std::string text = errors.text();
        ASSERT_TRUE(source);
        EXPECT_FALSE(source->streams[3]->usable());
        EXPECT_TRUE(source->streams[0]->usable());
        EXPECT_NE(text.find(dir.file(name) + ": "), std::string::npos) << text;
        source->playing = false;
    }
}

TEST(DamagedDataset, ConfigurationThatCannotBeReadIsNamedWithTheReason)
{
    TempDir dir;
    std::filesystem::create_directory(dir.file("folder.json"));
    const struct {
        std::string path;
        const char* problem;
    } cases[] = {
        {dir.file("missing.json"), "cannot be read (No such file or directory)"},
        {dir.file("folder.json"), "a folder, not a configuration file"},
    };
    for (const auto& c : cases) {
        try {
            createStreamer(1, c.path);
            ADD_FAILURE() << c.path;
        } catch (const std::exception& e) {
            const std::string what = e.what();
            // The message has to start with the path exactly as it was passed in.
            EXPECT_EQ(what.rfind(c.path + ": ", 0), 0u) << what;
            EXPECT_NE(what.find(c.problem), std::string::npos) << what;
        }
    }
}

namespace {

// Tests take this apart with a structured binding, streamer first and text second, so the order of
// the members matters.
struct PausedSource {
    std::shared_ptr<AzureKinectMKVStreamer> streamer;
    std::string errors;
};

// A streamed source of `config`, paused, with what opening it said on the error stream.
PausedSource openPaused(const std::string& config)
{
    k4atest::StderrCapture errors;
    testing::internal::CaptureStdout();
    PausedSource opened{std::dynamic_pointer_cast<AzureKinectMKVStreamer>(createStreamer(1, config)), {}};
    testing::internal::GetCapturedStdout();
    opened.errors = errors.text();
    // The pointer is null if the source is of another type. It is passed on as it is, and the
    // calling test reports it with its own assertion.
    if (opened.streamer)
        opened.streamer->playing = false;
    return opened;
}

} // namespace

TEST(DamagedDataset, ACameraListedTwiceIsLeftOutTheSecondTimeUnderAnySpellingOfItsFile)
{
    TempDir dir;
    const std::string generated = generatedDataset(8);
    const auto source = std::filesystem::path(generated).parent_path();
    std::filesystem::create_symlink(source / "output_sub_1.mkv", dir.file("another-name.mkv"));
    struct Case {
        const char* name;
        std::string recording;
        // The camera that already plays the recording and that the message has to name.
        int first;
    };
    // The second case goes up and back into the same folder: for a folder /tmp/abc it gives
    // ../abc/output_sub_1.mkv. This needs dir.file("") to end in a slash, so that parent_path()
    // gives the folder itself.
    const Case cases[] = {
        {"the same name", "output_sub_1.mkv", 1},
        {"through the parent folder",
         "../" + std::filesystem::path(dir.file("")).parent_path().filename().string() + "/output_sub_1.mkv", 1},
        {"an absolute name", (source / "output_sub_1.mkv").string(), 1},
        {"a link of another name", "another-name.mkv", 1},
        {"camera 0's recording", "output_master.mkv", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [streamer, text] = openPaused(datasetWith(dir, 3, c.recording));
        ASSERT_TRUE(streamer);
        // A camera left out keeps its place in the list, so the index stays the camera number and
        // only index 3 may be unusable.
        for (size_t t = 0; t < streamer->streams.size(); ++t)
            EXPECT_EQ(streamer->streams[t]->usable(), t != 3) << "camera " << t;
        const std::string problem = ": camera " + std::to_string(c.first) + " plays this recording already";
        EXPECT_EQ(streamer->streams[3]->problemText(), streamer->streams[3]->recordingPath() + problem);
        // The same problem is worded for three places: bare on the stream, with the camera number
        // in front in the source's list, and with a closing remark on the error stream.
        EXPECT_EQ(streamer->cameraProblems,
                  std::vector<std::string>{"Camera 3 is left out: " + streamer->streams[3]->problemText()});
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
        EXPECT_NE(text.find(problem + "; this camera is left out"), std::string::npos) << text;
    }
    // Seven different recordings: none is left out.
    const auto whole = openPaused(generated).streamer;
    ASSERT_TRUE(whole);
    EXPECT_TRUE(whole->cameraProblems.empty());
}

TEST(DamagedDataset, APoseThatIsNotARigidMotionIsNamedOnceAndTheCameraStillPlays)
{
    TempDir dir;
    const std::string generated = generatedDataset(8);
    // Used here to get a copy of the configuration that may be rewritten, with the recordings
    // linked beside it.
    const std::string config = datasetWith(dir, 2, "output_sub_2.mkv");
    nlohmann::json document = nlohmann::json::parse(std::ifstream(config));
    // Only the 3 x 3 rotation part is doubled. The translation column and the last row stay as
    // they were, so the scale of the three axes is the one thing to report.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            document["camera"][2]["trafo"][r][c] = document["camera"][2]["trafo"][r][c].get<double>() * 2.0;
    std::ofstream(config) << document.dump();
    const auto [streamer, text] = openPaused(config);
    ASSERT_TRUE(streamer);
    for (const auto& stream : streamer->streams)
        EXPECT_TRUE(stream->usable());
    const std::string problem = config +
                                ": camera 2: \"trafo\" is not a rigid motion: its rotation scales the "
                                "camera's x, y and z axes by 2, 2 and 2, not 1; its points are placed as it says";
    EXPECT_EQ(streamer->cameraProblems, std::vector<std::string>{problem});
    // The whole error text is compared, so a repeated message or an extra line from another camera
    // fails the test.
    EXPECT_EQ(text, problem + "\n");
}

TEST(DamagedDataset, CamerasPastTheSeventhAreNamedOnceAndNeverOpened)
{
    TempDir dir;
    const std::string config = datasetWith(dir, 0, "output_master.mkv");
    nlohmann::json document = nlohmann::json::parse(std::ifstream(config));
    document["camera"].push_back(document["camera"][1]);
    // The eighth entry keeps a valid pose but names a file that does not exist. Opening it would
    // add an error, and the exact comparison of the text below would catch it.
    document["camera"].back()["filename"] = "eighth.mkv";
    std::ofstream(config) << document.dump();
    const auto [streamer, text] = openPaused(config);
    ASSERT_TRUE(streamer);
    EXPECT_EQ(streamer->streams.size(), 7u);
    const std::string note = config + ": \"camera\" lists 8 cameras; a rig has at most 7, so camera 7 is not played";
    EXPECT_EQ(streamer->cameraProblems, std::vector<std::string>{note});
    EXPECT_EQ(text, note + "\n");
}
