// veltrix-render over a range: one image per frame under the pattern's names, an H.264 video
// of the right length read back by ffprobe, per-frame scores and their means, and clear
// failures that write nothing.
#include "PngImage.h"

#include "support/CommandOutput.h"
#include "support/ToolTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

using namespace tooltest;

// Fixes the tool's name for the tests below; the one that stops a run half way calls runToolUntil
// instead. Several callers list the scratch folder afterwards and expect exact names, so the
// helper must leave no file of its own there.
ToolRun renderTool(const std::string& args, const fs::path& scratch)
{
    return tooltest::runTool("veltrix-render", args, scratch);
}

} // namespace

TEST(RenderRange, TenFramesGiveTheirImagesAndAVideoOfTheRightLength)
{
    const std::string config = generatedDataset(10);
    ASSERT_FALSE(config.empty());
    const std::vector<double> times = cameraZeroTimes(config);
    struct Case {
        const char* name;
        std::string range;
        bool pngs;
        std::string fps;
        std::vector<size_t> frames;
    };
    // The seconds given to --to count from camera 0's first frame, hence the subtraction. Aiming
    // midway between frames 3 and 4 keeps the rounding of std::to_string away from either: with
    // frames at 0.100 and 0.133 s the limit is about 0.117, which takes in frames 0 to 3.
    const double between34 = (times[3] + times[4]) / 2 - times[0];
    // An empty fps means that no --fps is passed and 30 is expected. The step case 1:9:4 gives 1,
    // 5 and 9, so LAST is included when a step lands on it. Both cases with images also orbit,
    // because their first and last images are compared below and must differ.
    const std::vector<Case> cases = {
        {"indices, images and video", "--frames 0:9 --orbit 4", true, "", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"seconds, video alone at 12 fps", "--from 0 --to " + std::to_string(between34), false, "12", {0, 1, 2, 3}},
        {"indices with a step", "--frames 1:9:4 --orbit 30", true, "", {1, 5, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch dir(std::string("range-") + (c.pngs ? "images" : "video"));
        const fs::path shots = dir.path / "shots";
        const fs::path video = dir.path / "take.mp4";
        // The test never creates the shots folder, so in the image cases the tool has to make it;
        // in the video case it must not appear.
        std::string args =
            "--config " + config + " " + c.range + " --technique splats --size 96x64 --video " + video.string();
        if (c.pngs)
            args += " --out " + (shots / "f_%03d.png").string();
        if (!c.fps.empty())
            args += " --fps " + c.fps;
        const ToolRun r = renderTool(args, dir.path);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("veltrix-render: " + std::to_string(c.frames.size()) + "/" +
                             std::to_string(c.frames.size()) + " frames"),
                  std::string::npos)
            << r.err;

        // Names carry the frame's own number rather than a running count: 1, 5 and 9 become
        // f_001.png, f_005.png and f_009.png. With the zero padding, name order is also frame
        // order.
        std::vector<std::string> expected;
        for (size_t f : c.frames) {
            char name[16];
            std::snprintf(name, sizeof name, "f_%03zu.png", f);
            expected.push_back(name);
        }
        if (c.pngs) {
            EXPECT_EQ(namesIn(shots), expected);
            PngImage first, last;
            std::string error;
            ASSERT_TRUE(first.read((shots / expected.front()).string(), error)) << error;
            ASSERT_TRUE(last.read((shots / expected.back()).string(), error)) << error;
            EXPECT_EQ(first.width, 96);
            EXPECT_EQ(first.height, 64);
            // The orbit turns the view: the first and last images differ.
            EXPECT_NE(first.pixels8, last.pixels8);
        } else {
            EXPECT_FALSE(fs::exists(shots));
        }
        const std::vector<std::string> written =
            c.pngs ? std::vector<std::string>{"shots", "take.mp4"} : std::vector<std::string>{"take.mp4"};
        EXPECT_EQ(namesIn(dir.path), written);

        // With -count_frames ffprobe decodes the stream and counts what comes out, so a container
        // that merely claims the right length does not pass. Its stderr is joined to the output so
        // that a failure's text appears in the assertion message.
        const std::string probe = commandOutput("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                                "stream=codec_name,pix_fmt,width,height,nb_read_frames,r_frame_rate "
                                                "-of json " +
                                                video.string() + " 2>&1");
        nlohmann::json streams;
        ASSERT_NO_THROW(streams = nlohmann::json::parse(probe).at("streams")) << probe;
        ASSERT_EQ(streams.size(), 1u) << probe;
        const auto& s = streams[0];
        EXPECT_EQ(s.at("codec_name"), "h264");
        EXPECT_EQ(s.at("pix_fmt"), "yuv420p");
        EXPECT_EQ(s.at("width"), 96);
        EXPECT_EQ(s.at("height"), 64);
        // ffprobe writes this count as a JSON string, unlike width and height, and the rate as a
        // fraction: "12/1" for --fps 12 and "30/1" without it.
        EXPECT_EQ(s.at("nb_read_frames"), std::to_string(c.frames.size()));
        EXPECT_EQ(s.at("r_frame_rate"), (c.fps.empty() ? "30" : c.fps) + "/1");
    }
}

TEST(RenderRange, CompareGivesALinePerFrameThenTheMeans)
{
    const std::string view = "0.9,-0.35,3.2,0,0.9,0";
    // The reference is generated with the view and size of the render below; PSNR compares the two
    // pixel by pixel, so a change to one needs the same change in the other.
    const std::string config =
        generatedDataset(4, "--no-faults --reference " + view + ",96x64 --reference-times 0,0.0333333,0.0666667");
    ASSERT_FALSE(config.empty());
    Scratch dir("range-compare");
    const ToolRun r = renderTool("--config " + config + " --frames 0:3 --technique mesh --view " + view +
                                     " --size 96x64 --compare " + fs::path(config).parent_path().string(),
                                 dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    std::vector<nlohmann::json> rows;
    for (std::string line; std::getline(lines, line);)
        rows.push_back(nlohmann::json::parse(line));
    // Three frames have a reference; the fourth is named and left out of the means.
    ASSERT_EQ(rows.size(), 4u) << r.out;
    EXPECT_NE(r.err.find("frame 3 not scored: "), std::string::npos) << r.err;
    double psnr = 0, coverage = 0;
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(rows[k].at("frame").get<size_t>(), k);
        EXPECT_GT(rows[k].at("coverage").get<double>(), 0.8) << rows[k];
        // Adding a third of each score builds the mean from the printed lines. The tolerance of
        // 1e-9 below covers rounding alone, so the tool has to print its scores with nearly all
        // their digits and divide by the three scored frames, not by four.
        psnr += rows[k].at("psnr").get<double>() / 3;
        coverage += rows[k].at("coverage").get<double>() / 3;
    }
    EXPECT_EQ(rows[3].at("frames").get<size_t>(), 3u);
    EXPECT_NEAR(rows[3].at("means").at("psnr").get<double>(), psnr, 1e-9);
    EXPECT_NEAR(rows[3].at("means").at("coverage").get<double>(), coverage, 1e-9);
}

// Status 2 stands for arguments that cannot be used, including a range that holds no frame, and 1
// for output that cannot be written.
TEST(RenderRange, BadRangesAndUnwritableFilesFailClearlyWritingNothing)
{
    const std::string config = generatedDataset(10);
    ASSERT_FALSE(config.empty());
    Scratch dir("range-bad");
    // A regular file where a path needs a folder: nothing can be created beneath it, whatever the
    // user's permissions, so the write failures come out the same for root too.
    std::ofstream(dir.path / "plain-file") << "x";
    const fs::path out = dir.path / "out";
    const std::string base = "--config " + config + " --size 96x64 --technique splats ";
    struct Case {
        std::string args;
        int status;
        std::string message;
    };
    // The messages are fragments looked for in stderr. The odd-width case spells out its arguments
    // rather than starting from base, which already holds a --size.
    const std::vector<Case> cases = {
        {base + "--frames 5:2 --out " + (out / "f_%d.png").string(), 2, "--frames needs FIRST:LAST"},
        {base + "--frames 0:3 --out " + (out / "f.png").string(), 2, "needs a pattern with one %d field"},
        {base + "--frames 0:3 --out " + (out / "f_%d_%d.png").string(), 2, "needs a pattern with one %d field"},
        {base + "--frames 0:3 --out " + (out / "f_%s.png").string(), 2, "needs a pattern with one %d field"},
        {base + "--frame 2 --video " + (out / "v.mp4").string(), 2, "--video, --fps and --orbit need a range"},
        {base + "--frames 0:3 --fps 10 --out " + (out / "f_%d.png").string(), 2, "--fps needs --video"},
        {base + "--frames 0:3 --fps 0 --video " + (out / "v.mp4").string(), 2, "--fps needs frames per second"},
        {base + "--frames 0:3 --frame 1 --out " + (out / "f_%d.png").string(), 2, "not both"},
        {base + "--frames 0:3 --from 0.1 --out " + (out / "f_%d.png").string(), 2, "give --frames or --from/--to"},
        {"--config " + config + " --size 95x64 --frames 0:3 --video " + (out / "v.mp4").string(), 2,
         "--video needs an even width and height"},
        {base + "--frames 40:50 --out " + (out / "f_%d.png").string(), 2, "no frame of camera 0 lies in the range"},
        {base + "--frames 0:3 --video " + (dir.path / "plain-file" / "v.mp4").string(), 1,
         (dir.path / "plain-file" / "v.mp4").string() + ": cannot write"},
        {base + "--frames 0:3 --out " + (dir.path / "plain-file" / "f_%d.png").string(), 1,
         (dir.path / "plain-file").string() + ": cannot make the output folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const ToolRun r = renderTool(c.args, dir.path);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find("veltrix-render: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // The folder serves all cases, so even an empty out folder left by one of them would show
        // here.
        EXPECT_EQ(namesIn(dir.path), std::vector<std::string>{"plain-file"});
    }
}

TEST(RenderRange, OneFrameOutsideTheTakeFailsClearlyAndTheLastOneIsRendered)
{
    const std::string config = generatedDataset(10);
    ASSERT_FALSE(config.empty());
    const std::vector<double> times = cameraZeroTimes(config);
    ASSERT_EQ(times.size(), 10u);
    Scratch dir("one-frame-bad");
    std::ofstream(dir.path / "plain-file") << "x";
    const fs::path out = dir.path / "shot.png";
    const std::string base = "--config " + config + " --size 96x64 --technique splats --out ";
    char last[32];
    // The last frame's time relative to the first, which is how --time counts. Four decimals can
    // put it up to 0.00005 s past the real time, and the tool must still accept it as the last
    // frame.
    std::snprintf(last, sizeof last, "%.4f", times.back() - times.front());
    struct Case {
        std::string args;
        int status;
        std::string message;
    };
    // The successful case has to stay last: the others expect the folder to hold plain-file alone,
    // and shot.png would remain from then on. Ten frames at 30 a second end at 0.3 s, so 0.5 lies
    // past the take, as does index 10, one beyond the last index 9.
    const std::vector<Case> cases = {
        {base + out.string() + " --time 50", 2, "--time 50.000 is past camera 0's last frame (its 10 frames run"},
        {base + out.string() + " --time 0.5", 2, "--time 0.500 is past camera 0's last frame"},
        {base + out.string() + " --frame 10", 2, "--frame 10 is past camera 0's last frame (10 frames)"},
        {base + (dir.path / "plain-file" / "shot.png").string(), 1, (dir.path / "plain-file" / "shot.png").string()},
        {base + out.string() + " --time " + last, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const ToolRun r = renderTool(c.args, dir.path);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status != 0) {
            EXPECT_NE(r.err.find("veltrix-render: " + c.message), std::string::npos) << r.err;
            EXPECT_EQ(namesIn(dir.path), std::vector<std::string>{"plain-file"});
            continue;
        }
        // The take's last frame is drawn: the image is not the empty backdrop alone.
        PngImage image;
        std::string error;
        ASSERT_TRUE(image.read(out.string(), error)) << error;
        ASSERT_EQ(image.width, 96);
        ASSERT_EQ(image.height, 64);
        // Looks for two neighbouring samples that differ; reaching the end would mean one value
        // throughout the image.
        EXPECT_NE(std::adjacent_find(image.pixels8.begin(), image.pixels8.end(), std::not_equal_to<>()),
                  image.pixels8.end());
    }
}

TEST(RenderRange, StoppedHalfWayItLeavesWholeImagesAndNoVideo)
{
    const std::string config = generatedDataset(10);
    ASSERT_FALSE(config.empty());
    // Ctrl-C; the export tool's test sends SIGTERM too, which takes the same path.
    for (const int signal : {SIGINT}) {
        Scratch dir("range-stopped");
        const fs::path out = dir.path / "out";
        fs::create_directories(out);
        // The rare run that ends before the signal goes out is made again.
        StoppedRun r;
        // The signal goes out once f_01.png, the second image, exists. An attempt is repeated only
        // when no signal was sent, and at most three are made.
        for (int attempt = 0; attempt < 3 && !r.signalSent; ++attempt)
            r = runToolUntil("veltrix-render",
                             "--config " + config + " --size 96x64 --frames 0:9 --out " +
                                 (out / "f_%02d.png").string() + " --video " + (out / "take.mp4").string(),
                             dir.path, out / "f_01.png", signal);
        ASSERT_TRUE(r.signalSent) << "every run ended before the second image was written: " << r.err;
        EXPECT_FALSE(r.killedBySignal) << r.err;
        // The shell's convention for a stop by signal: SIGINT is 2, so 130. The process must
        // return this itself, which is why killedBySignal has to be false.
        EXPECT_EQ(r.status, 128 + signal) << r.err;
        const std::string said = "veltrix-render: stopped by a signal after ";
        const size_t at = r.err.find(said);
        ASSERT_NE(at, std::string::npos) << r.err;
        // stoul stops at the first character that is not a digit, so "after 4 of 10 frames" gives
        // 4. At least 2 follows from waiting for the second image, and 10 would mean that the run
        // was not cut short.
        const size_t done = std::stoul(r.err.substr(at + said.size()));
        EXPECT_GE(done, 2u);
        EXPECT_LT(done, 10u);
        EXPECT_NE(r.err.find(" of 10 frames, each of their images written whole; no video written, as it would end "
                             "early"),
                  std::string::npos)
            << r.err;
        // The images of the frames done, each whole, and nothing else.
        std::vector<std::string> expected;
        for (size_t f = 0; f < done; ++f) {
            char name[32];
            std::snprintf(name, sizeof name, "f_%02zu.png", f);
            expected.push_back(name);
            PngImage image;
            std::string error;
            EXPECT_TRUE(image.read((out / name).string(), error)) << error;
        }
        // The video was to go into this folder too, so the exact listing also shows that no
        // take.mp4 was left.
        EXPECT_EQ(namesIn(out), expected);
    }
}

// A camera without a cloud is reported but is no error: the frame is drawn without it and the
// status stays 0. Frames 2 and 6 lie on either side of the broken stretch, so both of its ends are
// checked.
TEST(RenderRange, ACameraThatGivesNoCloudIsNamedForEachFrameItIsMissingFrom)
{
    const std::string config = generatedDataset(10);
    ASSERT_FALSE(config.empty());
    Scratch dir("render-lacking");
    fs::create_directories(dir.path / "data");
    // Camera 0's colour of frames 3 to 5 does not decode.
    const std::string broken = datasetWithBrokenJpegs(config, dir.path / "data", 3, 5);
    const std::string base = "--config " + broken + " --size 64x48 --technique splats ";
    const ToolRun range = renderTool(base + "--frames 2:6 --out " + (dir.path / "f_%d.png").string(), dir.path);
    EXPECT_EQ(range.status, 0) << range.err;
    const std::vector<double> times = cameraZeroTimes(config);
    // The cameras a frame's line names ("0" or "0, 2": the generator leaves some colour out too).
    auto namedFor = [&](const std::string& err, size_t f) {
        char when[64];
        std::snprintf(when, sizeof when, "veltrix-render: frame %zu (%.3f s): camera", f, times[f] - times[0]);
        const size_t at = err.find(when);
        if (at == std::string::npos)
            return std::string();
        // The search for a space begins right after "camera", so it also steps over the s of
        // "cameras"; the text from there to " gave no cloud" is the list of numbers.
        const size_t from = err.find(' ', at + std::strlen(when)) + 1, to = err.find(" gave no cloud", from);
        EXPECT_NE(err.find(" (no colour image, or it could not be converted); drawn without", to), std::string::npos);
        // Commas around the list let a camera be matched as a whole number: "0, 2" becomes ", 0,
        // 2," and holds ", 0,", while "10" becomes ", 10," and does not.
        return ", " + err.substr(from, to - from) + ",";
    };
    for (size_t f = 2; f <= 6; ++f)
        EXPECT_EQ(namedFor(range.err, f).find(", 0,") != std::string::npos, f >= 3 && f <= 5) << f << "\n" << range.err;
    struct Case {
        std::string args;
        bool named;
    };
    // The time 0.1334 falls just after frame 4 at about 0.1333 s, so it has to pick that frame and
    // name camera 0 again.
    const Case cases[] = {{"--frame 4", true}, {"--frame 2", false}, {"--time 0.1334", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const ToolRun one = renderTool(base + c.args + " --out " + (dir.path / "one.png").string(), dir.path);
        EXPECT_EQ(one.status, 0) << one.err;
        EXPECT_EQ(namedFor(one.err, c.args == "--frame 2" ? 2 : 4).find(", 0,") != std::string::npos, c.named)
            << one.err;
    }
}
