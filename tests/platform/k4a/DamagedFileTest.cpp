// Damaged and wrong files: one message naming the file and the problem, never a crash, never
// an allocation from an unchecked size.
#include <random>

#include "tests/platform/k4a/EbmlBuilder.h"
#include "tests/platform/k4a/K4aTestSupport.h"

using namespace k4atest;

namespace {

// Opens a file and, when that works, reads every capture with every buffer decoded.
struct Outcome {
  bool opened = false;
  int captures = 0;
  std::string messages;
};

Outcome openAndReadAll(const std::string& path) {
  Outcome outcome;
  StderrCapture errors;
  k4a_playback_t playback = nullptr;
  if (k4a_playback_open(path.c_str(), &playback) == K4A_RESULT_SUCCEEDED) {
    outcome.opened = true;
    k4a_record_configuration_t config{};
    EXPECT_EQ(k4a_playback_get_record_configuration(playback, &config), K4A_RESULT_SUCCEEDED);
    k4a_calibration_t calibration{};
    k4a_playback_get_calibration(playback, &calibration);
    k4a_playback_set_color_conversion(playback, K4A_IMAGE_FORMAT_COLOR_BGRA32);
    k4a_capture_t capture = nullptr;
    while (k4a_playback_get_next_capture(playback, &capture) == K4A_STREAM_RESULT_SUCCEEDED) {
      ++outcome.captures;
      for (k4a_image_t image : {k4a_capture_get_color_image(capture), k4a_capture_get_depth_image(capture),
                                k4a_capture_get_ir_image(capture)}) {
        if (!image) continue;
        const uint8_t* buffer = k4a_image_get_buffer(image);
        EXPECT_NE(buffer, nullptr);
        EXPECT_EQ(k4a_image_get_size(image) >= size_t(k4a_image_get_stride_bytes(image)) *
                                                   k4a_image_get_height_pixels(image),
                  true);
        k4a_image_release(image);
      }
      k4a_capture_release(capture);
    }
    k4a_playback_close(playback);
  }
  outcome.messages = errors.text();
  return outcome;
}

void expectOneLineNaming(const std::string& messages, const std::string& path, const std::string& problem) {
  EXPECT_EQ(messages.rfind(path + ": ", 0), 0u) << messages;
  EXPECT_NE(messages.find(problem), std::string::npos) << messages;
  EXPECT_EQ(std::count(messages.begin(), messages.end(), '\n'), 1) << messages;
}

TEST(DamagedFile, WrongFilesSayWhatIsWrong) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string bytes;
    const char* problem;
  } cases[] = {
      {"pointer.mkv",
       "version https://git-lfs.github.com/spec/v1\noid sha256:4d7a214614ab2935c943f9e0ff69d22eadbb8f32b1258daaa5e2ca24d17e2393\nsize 1699264\n",
       "starts with text"},
      {"empty.mkv", "", "empty file"},
      {"garbage.mkv", std::string("\x00\x01\x02\x03\xFF\xFE\x10\x11", 8), "no EBML header"},
      {"webm.mkv", [] { CraftedRecording r; r.docType = "webm"; return r.bytes(); }(), "DocType is \"webm\""},
      {"no-tracks.mkv", element(0x1A45DFA3, element(0x4282, "matroska")) + element(0x18538067, element(0x1549A966, "")),
       "no Tracks"},
  };
  for (const Case& c : cases) {
    const std::string path = dir.file(c.name);
    writeFile(path, c.bytes);
    const Outcome outcome = openAndReadAll(path);
    EXPECT_FALSE(outcome.opened) << c.name;
    expectOneLineNaming(outcome.messages, path, c.problem);
  }
  const Outcome missing = openAndReadAll(dir.file("missing.mkv"));
  EXPECT_FALSE(missing.opened);
  expectOneLineNaming(missing.messages, dir.file("missing.mkv"), "No such file");
}

CraftedRecording depthRecording() {
  CraftedRecording r;
  r.tracks = {{1, "DEPTH", "b16g", 640, 576, 21}};
  r.tags = {{"K4A_DEPTH_MODE", "NFOV_UNBINNED"}};
  r.calibration = fixtureCalibrationJson();
  r.blocks = {{1, 1000, 0, std::string(640 * 576 * 2, '\x01')}};
  return r;
}

TEST(DamagedFile, InconsistentTracksAreRejected) {
  TempDir dir;
  struct Case {
    const char* name;
    void (*change)(CraftedRecording&);
    const char* problem;
  } cases[] = {
      {"huge.mkv", [](CraftedRecording& r) { r.tracks[0].width = r.tracks[0].height = 100000; },
       "claims 100000 x 100000 pixels"},
      {"no-depth.mkv", [](CraftedRecording& r) { r.tracks[0].name = "DEPTX"; },
       "no DEPTH track although K4A_DEPTH_MODE is NFOV_UNBINNED"},
      {"wrong-size.mkv", [](CraftedRecording& r) { r.tracks[0].width = 320; }, "DEPTH track is 320 x 576 pixels"},
      {"wrong-fourcc.mkv", [](CraftedRecording& r) { r.tracks[0].fourcc = "Y16 "; }, "is not b16g"},
      {"bad-mode.mkv", [](CraftedRecording& r) { r.tags[0].second = "NFOV_SOMETHING"; }, "is not a depth mode"},
      {"bad-number.mkv", [](CraftedRecording& r) { r.tags.push_back({"K4A_START_OFFSET_NS", "12x"}); },
       "K4A_START_OFFSET_NS \"12x\" is not an integer"},
  };
  for (const Case& c : cases) {
    CraftedRecording r = depthRecording();
    c.change(r);
    const std::string path = dir.file(c.name);
    writeFile(path, r.bytes());
    const Outcome outcome = openAndReadAll(path);
    EXPECT_FALSE(outcome.opened) << c.name;
    expectOneLineNaming(outcome.messages, path, c.problem);
  }
}

TEST(DamagedFile, BadBlocksAreLeftOutWithOneLine) {
  TempDir dir;
  struct Case {
    const char* name;
    void (*change)(CraftedRecording&);
    const char* problem;
  } cases[] = {
      {"short-block.mkv", [](CraftedRecording& r) { r.blocks.push_back({1, 2000, 0, std::string(1000, '\0')}); },
       "1 DEPTH blocks left out: 1000 bytes where the image needs 737280 bytes"},
      {"laced.mkv",
       [](CraftedRecording& r) {
         r.blocks.push_back({1, 2000, 0, std::string(640 * 576 * 2, '\0')});
         r.blocks.back().laced = true;
       },
       "laced video blocks left out"},
  };
  for (const Case& c : cases) {
    CraftedRecording r = depthRecording();
    c.change(r);
    const std::string path = dir.file(c.name);
    writeFile(path, r.bytes());
    const Outcome outcome = openAndReadAll(path);
    EXPECT_TRUE(outcome.opened) << c.name << outcome.messages;
    EXPECT_EQ(outcome.captures, 1) << c.name;
    expectOneLineNaming(outcome.messages, path, c.problem);
  }
}

TEST(DamagedFile, MissingCalibrationFailsOnlyTheCalibration) {
  TempDir dir;
  CraftedRecording r = depthRecording();
  r.calibration.clear();
  const std::string path = dir.file("no-calibration.mkv");
  writeFile(path, r.bytes());
  k4a_playback_t playback = nullptr;
  ASSERT_EQ(k4a_playback_open(path.c_str(), &playback), K4A_RESULT_SUCCEEDED);
  StderrCapture errors;
  k4a_calibration_t c{};
  EXPECT_EQ(k4a_playback_get_calibration(playback, &c), K4A_RESULT_FAILED);
  expectOneLineNaming(errors.text(), path, "no calibration attachment \"calibration.json\"");
  k4a_playback_close(playback);
}

TEST(DamagedFile, JpegThatDoesNotDecodeLeavesTheCaptureWithoutColour) {
  TempDir dir;
  const std::string path = dir.file("bad-jpeg.mkv");
  k4a_record_configuration_t config = smallConfig();
  config.color_format = K4A_IMAGE_FORMAT_COLOR_MJPG;
  config.ir_track_enabled = false;
  k4a::RecordingWriter writer;
  ASSERT_TRUE(writer.open(path, config, fixtureCalibrationJson()));
  const std::vector<uint8_t> broken = {0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3, 4, 5, 6, 7, 8};
  const auto depth = depthPattern(0);
  k4a::RecordingCapture c;
  c.color = broken;
  c.colorDeviceTimestampUsec = 300000;
  c.depth = depth;
  c.depthDeviceTimestampUsec = 300000;
  ASSERT_TRUE(writer.addCapture(c));
  ASSERT_TRUE(writer.close());
  k4a_playback_t playback = nullptr;
  ASSERT_EQ(k4a_playback_open(path.c_str(), &playback), K4A_RESULT_SUCCEEDED);
  k4a_playback_set_color_conversion(playback, K4A_IMAGE_FORMAT_COLOR_BGRA32);
  k4a_capture_t capture = nullptr;
  ASSERT_EQ(k4a_playback_get_next_capture(playback, &capture), K4A_STREAM_RESULT_SUCCEEDED);
  StderrCapture errors;
  EXPECT_EQ(k4a_capture_get_color_image(capture), nullptr);
  EXPECT_EQ(k4a_capture_get_color_image(capture), nullptr);  // decoded once, reported once
  k4a_image_t d = k4a_capture_get_depth_image(capture);
  EXPECT_NE(d, nullptr);
  k4a_image_release(d);
  expectOneLineNaming(errors.text(), path, "colour at device time 300000 us: JPEG does not decode");
  k4a_capture_release(capture);
  k4a_playback_close(playback);
}

// The real recording and one of ours, cut at many offsets: every cut either opens (with no
// more captures than the whole file) or fails with a message naming the file.
TEST(DamagedFile, FilesCutAtManyOffsets) {
  TempDir dir;
  const std::string ours = dir.file("ours.mkv");
  k4a_record_configuration_t config = smallConfig();
  config.color_format = K4A_IMAGE_FORMAT_COLOR_MJPG;
  ASSERT_EQ(writeSmallRecording(ours, 0, 300000, {}, config), "");  // headers only...
  {
    // ...then three captures with the real JPEG.
    k4a::RecordingWriter writer;
    ASSERT_TRUE(writer.open(ours, config, fixtureCalibrationJson()));
    k4a_playback_t real = nullptr;
    ASSERT_EQ(k4a_playback_open(fixtureRecording().c_str(), &real), K4A_RESULT_SUCCEEDED);
    k4a_capture_t capture = nullptr;
    k4a_playback_get_next_capture(real, &capture);
    k4a_image_t jpeg = k4a_capture_get_color_image(capture);
    const std::span<const uint8_t> bytes(k4a_image_get_buffer(jpeg), k4a_image_get_size(jpeg));
    const auto depth = depthPattern(0);
    for (int i = 0; i < 3; ++i) {
      k4a::RecordingCapture c;
      c.color = bytes;
      c.depth = c.ir = depth;
      c.colorDeviceTimestampUsec = c.depthDeviceTimestampUsec = 300000 + i * 33333;
      ASSERT_TRUE(writer.addCapture(c));
    }
    ASSERT_TRUE(writer.close());
    k4a_image_release(jpeg);
    k4a_capture_release(capture);
    k4a_playback_close(real);
  }
  for (const std::string& source : {fixtureRecording(), ours}) {
    const std::string whole = readFile(source);
    const int wholeCaptures = openAndReadAll(source).captures;
    std::vector<size_t> cuts;
    for (size_t at = 0; at < std::min<size_t>(whole.size(), 12000); at += 7) cuts.push_back(at);
    for (int i = 1; i < 40; ++i) cuts.push_back(whole.size() * i / 40);
    for (size_t back : {1, 2, 3, 5, 9, 13, 40}) cuts.push_back(whole.size() - back);
    const std::string cutPath = dir.file("cut.mkv");
    int opened = 0;
    for (size_t at : cuts) {
      writeFile(cutPath, whole.substr(0, at));
      const Outcome outcome = openAndReadAll(cutPath);
      if (outcome.opened) {
        ++opened;
        EXPECT_LE(outcome.captures, wholeCaptures) << at;
      } else {
        EXPECT_EQ(outcome.messages.rfind(cutPath + ": ", 0), 0u) << at << ": " << outcome.messages;
      }
    }
    EXPECT_GT(opened, 0) << source;  // files cut in their clusters still open
  }
}

// Random bytes overwritten in the headers of the real recording.
TEST(DamagedFile, CorruptedHeadersNeverCrash) {
  TempDir dir;
  const std::string whole = readFile(fixtureRecording());
  ASSERT_GT(whole.size(), 6700u) << "the real recording is shorter than its headers";
  const std::string path = dir.file("corrupt.mkv");
  std::mt19937 random(1234);
  int opened = 0;
  for (int i = 0; i < 400; ++i) {
    std::string bytes = whole;
    const int changes = 1 + int(random() % 4);
    for (int k = 0; k < changes; ++k) {
      // Mostly the structure before the first cluster, sometimes block headers.
      const size_t at = random() % 3 ? random() % 6700 : 6700 + random() % (bytes.size() - 6700);
      bytes[at] = char(random() % 4 == 0 ? 0xFF : random() % 256);
    }
    writeFile(path, bytes);
    const Outcome outcome = openAndReadAll(path);
    opened += outcome.opened;
    if (!outcome.opened) {
      EXPECT_EQ(outcome.messages.rfind(path + ": ", 0), 0u) << outcome.messages;
    }
  }
  EXPECT_GT(opened, 0);
}

}  // namespace
