// veltrix-export as a user runs it: files, names and index of a range, its exit status and
// messages for bad arguments, an unwritable folder and broken frames, and never a half file.
#include "support/CommandOutput.h"
#include "support/PlyTestReader.h"
#include "support/ToolTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <set>

namespace {

namespace fs = std::filesystem;

using namespace tooltest;

// Fixes only the tool's name, so a test hands over its arguments and a scratch folder. Tests that
// need shell limits set before the tool starts call tooltest::runTool themselves with a fourth
// argument.
ToolRun exportTool(const std::string& args, const fs::path& scratch)
{
    return tooltest::runTool("veltrix-export", args, scratch);
}

// The number is padded to six digits, so frame 3 gives frame_000003.ply and sorting by name is
// sorting by frame. The buffer holds even a 20-digit number: 6 + 20 + 4 characters and the
// terminating zero make 31 of its 32 bytes.
std::string frameName(size_t frame)
{
    char name[32];
    std::snprintf(name, sizeof name, "frame_%06zu.ply", frame);
    return name;
}

} // namespace

// The index is checked against points counted from the PLY files themselves, not against fixed
// numbers, so the test does not depend on how many points the generated scene happens to give.
TEST(ExportTool, TenFramesGiveTenFilesTheIndexAndTheirCounts)
{
    const std::string config = generatedDataset(10);
    // An empty path would make every later check fail for a reason that has nothing to do with the
    // export, so the test ends here.
    ASSERT_FALSE(config.empty());
    Scratch dir("export-ten");
    const fs::path out = dir.path / "clouds";
    // A box around the figure keeps the files small; cameras 1 and 4 drop colour now and then.
    const ToolRun r =
        exportTool("--config " + config + " --out " + out.string() + " --clip -0.6,0,-0.6,0.6,2,0.6", dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("veltrix-export: 10/10 frames"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("wrote 10 of 10 frames"), std::string::npos) << r.err;

    // The whole list is compared, so a leftover file fails the test just as a missing one does.
    // Sorting moves index.json from the front to the end, behind the frame names, because the
    // comparison depends on order.
    std::vector<std::string> expectedNames = {"index.json"};
    for (size_t f = 0; f < 10; ++f)
        expectedNames.push_back(frameName(f));
    std::sort(expectedNames.begin(), expectedNames.end());
    EXPECT_EQ(namesIn(out), expectedNames);

    const nlohmann::json index = nlohmann::json::parse(std::ifstream(out / "index.json"));
    const auto& frames = index.at("frames");
    // This must hold before frames[f] is used below: indexing a constant JSON array past its end
    // is undefined behaviour, not an exception.
    ASSERT_EQ(frames.size(), 10u);
    const std::vector<double> times = cameraZeroTimes(config);
    size_t allSeven = 0;
    for (size_t f = 0; f < 10; ++f) {
        SCOPED_TRACE(f);
        const auto& e = frames[f];
        EXPECT_EQ(e.at("frame").get<size_t>(), f);
        EXPECT_EQ(e.at("file").get<std::string>(), frameName(f));
        EXPECT_NEAR(e.at("deviceTime").get<double>(), times[f], 1e-6);
        const PlyTestFile ply = readPlyForTest((out / frameName(f)).string());
        ASSERT_EQ(ply.error, "");
        std::vector<size_t> counted(7, 0);
        size_t outside = 0;
        for (const PlyTestVertex& v : ply.vertices) {
            // Comes before the increment because the camera number is the index into counted; a
            // number of 7 or more ends the test instead of writing past the seven counters.
            ASSERT_LT(v.camera, 7);
            ++counted[size_t(v.camera)];
            // Adds 0 or 1 per vertex, with the same six numbers as --clip; a point exactly on a
            // face counts as inside. Summing first gives one failure per frame rather than one per
            // stray point.
            outside += v.x < -0.6f || v.x > 0.6f || v.y < 0 || v.y > 2 || v.z < -0.6f || v.z > 0.6f;
        }
        EXPECT_EQ(outside, 0u);
        std::set<int> missing;
        for (const auto& m : e.at("missingCameras"))
            missing.insert(m.get<int>());
        size_t seen = 0;
        for (int c = 0; c < 7; ++c) {
            // JSON object keys are strings, hence to_string. at() throws when a key is absent, so
            // a camera that gave no points must still be listed, with 0.
            EXPECT_EQ(e.at("points").at(std::to_string(c)).get<size_t>(), counted[size_t(c)]) << "camera " << c;
            // A camera without a cloud (a dropped colour image, or before its recording
            // begins) gives nothing; one with a cloud sees the figure in the box.
            if (missing.count(c)) {
                EXPECT_EQ(counted[size_t(c)], 0u) << "camera " << c;
            } else if (counted[size_t(c)] > 0) {
                // A camera with no points that is not listed as missing passes both branches. The
                // count of frames with all seven cameras, checked after the loop, keeps that from
                // becoming the usual case: at least 5 of the 10 must have them all.
                EXPECT_GT(counted[size_t(c)], 1000u) << "camera " << c;
            }
            seen += counted[size_t(c)] > 0;
        }
        allSeven += seen == 7;
        // Each missing camera is named on the frame's line.
        if (!missing.empty()) {
            // The space and bracket after the number end it, so a search for frame 1 cannot be
            // satisfied by a line about frame 10.
            EXPECT_NE(r.err.find("frame " + std::to_string(f) + " ("), std::string::npos) << r.err;
        }
    }
    // Most frames fuse every camera.
    EXPECT_GE(allSeven, 5u);
}

TEST(ExportTool, ASecondsRangeWithAStepAndChosenCamerasInAsciiWithFullImageColours)
{
    const std::string config = generatedDataset(10);
    ASSERT_FALSE(config.empty());
    Scratch dir("export-range");
    // The range is given in seconds from camera 0's first frame, while these times are the
    // device's own, so times[0] is subtracted from both ends below.
    const std::vector<double> times = cameraZeroTimes(config);
    // Between frame times, so that rounding cannot move the ends.
    const double from = (times[2] + times[3]) / 2 - times[0], to = (times[7] + times[8]) / 2 - times[0];
    const ToolRun r = exportTool("--config " + config + " --out " + dir.path.string() + " --from " +
                                     std::to_string(from) + " --to " + std::to_string(to) +
                                     " --step 2 --cameras 5,2 --ascii --high-res --clip -0.3,0.8,-0.3,0.3,1.2,0.3",
                                 dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    const nlohmann::json index = nlohmann::json::parse(std::ifstream(dir.path / "index.json"));
    std::vector<size_t> frames;
    for (const auto& e : index.at("frames")) {
        frames.push_back(e.at("frame").get<size_t>());
        const PlyTestFile ply = readPlyForTest((dir.path / e.at("file").get<std::string>()).string());
        ASSERT_EQ(ply.error, "");
        EXPECT_EQ(ply.format, "ascii");
        for (const PlyTestVertex& v : ply.vertices)
            ASSERT_TRUE(v.camera == 2 || v.camera == 5) << v.camera;
        // Cameras that were not chosen are absent from the index, not listed with 0 points.
        EXPECT_EQ(e.at("points").size(), 2u);
        EXPECT_EQ(e.at("points").at("2").get<size_t>() + e.at("points").at("5").get<size_t>(), ply.vertices.size());
    }
    // The ends lie between frames 2 and 3 and between 7 and 8, which leaves 3 to 7. The step
    // counts from the first frame in the range: counting from frame 0 would give 4 and 6 instead.
    EXPECT_EQ(frames, (std::vector<size_t>{3, 5, 7}));
    // The cameras were asked for as 5,2, so this also holds the index to ascending order, whatever
    // the order of the argument.
    EXPECT_EQ(index.at("cameras"), nlohmann::json::parse("[2,5]"));
}

TEST(ExportTool, BadArgumentsAndUnusableFoldersFailClearlyWritingNothing)
{
    const std::string config = generatedDataset(10);
    ASSERT_FALSE(config.empty());
    Scratch dir("export-bad");
    // An ordinary file where a case below needs a parent folder. Making a folder beneath it fails
    // even for root, unlike the permission check at the end.
    std::ofstream(dir.path / "plain-file") << "x";
    const std::string out = (dir.path / "out").string();
    struct Case {
        std::string args;
        int status;
        std::string message;
    };
    // Status 2 stands for bad arguments and an unusable output folder, status 1 for a config that
    // cannot be read. The clip box 1,0,0,0,1,1 has its six numbers but is refused because x0 = 1
    // lies beyond x1 = 0.
    const std::vector<Case> cases = {
        {"--out " + out, 2, "--config is required"},
        {"--config " + config, 2, "--out is required"},
        {"--config " + config + " --out " + out + " --step 0", 2, "--step needs a whole number >= 1, got '0'"},
        {"--config " + config + " --out " + out + " --clip 1,2,3", 2, "--clip needs none or x0,y0,z0,x1,y1,z1"},
        {"--config " + config + " --out " + out + " --clip 1,0,0,0,1,1", 2, "--clip needs none or"},
        {"--config " + config + " --out " + out + " --cameras 1,x", 2, "--cameras needs camera indices"},
        {"--config " + config + " --out " + out + " --cameras 9", 2, "the dataset has cameras 0 to 6, not 9"},
        {"--config " + config + " --out " + out + " --from 0.2 --to 0.1", 2, "--from is after --to"},
        {"--config " + config + " --out " + out + " --from 50", 2, "no frame of camera 0 lies in the range"},
        {"--config " + config + " --out " + out + " --frobnicate", 2, "unknown argument '--frobnicate'"},
        {"--config " + (dir.path / "none.json").string() + " --out " + out, 1, (dir.path / "none.json").string()},
        {"--config " + config + " --out " + (dir.path / "plain-file" / "sub").string(), 2,
         (dir.path / "plain-file" / "sub").string() + ": cannot make the output folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const ToolRun r = exportTool(c.args, dir.path);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find("veltrix-export: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // All cases share this folder name, so it must stay absent after each one; a folder made
        // by one case would fail the following cases too.
        EXPECT_FALSE(fs::exists(out)) << "written: " << namesIn(out).size() << " files";
    }
    // A folder without write permission (root writes anywhere, so only as a user).
    if (::geteuid() != 0) {
        fs::create_directories(out);
        fs::permissions(out, fs::perms::owner_read | fs::perms::owner_exec);
        const ToolRun r = exportTool("--config " + config + " --out " + out, dir.path);
        // Deleting a file needs write permission on its folder, so it is given back before the
        // checks, whatever their outcome.
        fs::permissions(out, fs::perms::owner_all);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(out + ": cannot write into the output folder: Permission denied"), std::string::npos)
            << r.err;
        EXPECT_TRUE(namesIn(out).empty());
    }
}

TEST(ExportTool, BrokenFramesAreNamedAndLeftOutWithoutHalfFiles)
{
    const std::string config = generatedDataset(10);
    ASSERT_FALSE(config.empty());
    struct Case {
        const char* name;
        // Both ends are inclusive: 3 and 5 mean three broken frames.
        size_t firstBroken, lastBroken;
    };
    for (const Case c : {Case{"frames 3 to 5", 3, 5}, Case{"every frame", 0, 9}}) {
        SCOPED_TRACE(c.name);
        Scratch dir(std::string("export-broken-") + std::to_string(c.firstBroken));
        fs::create_directories(dir.path / "data");
        const std::string broken = datasetWithBrokenJpegs(config, dir.path / "data", c.firstBroken, c.lastBroken);
        const fs::path out = dir.path / "out";
        // With camera 0 alone, no other camera can keep a broken frame alive, so it has to be left
        // out whole rather than written with one camera missing.
        const ToolRun r = exportTool("--config " + broken + " --out " + out.string() + " --cameras 0", dir.path);
        std::vector<std::string> expectedNames;
        for (size_t f = 0; f < 10; ++f) {
            const bool isBroken = f >= c.firstBroken && f <= c.lastBroken;
            if (!isBroken)
                expectedNames.push_back(frameName(f));
            // Compares the two truths, so it fails both when a broken frame goes unnamed and when
            // a good one is reported.
            EXPECT_EQ(r.err.find("frame " + std::to_string(f) + " (") != std::string::npos, isBroken) << r.err;
        }
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n') >= long(c.lastBroken - c.firstBroken + 1), true);
        // index.json is not in the list yet, so an empty list means that every frame was broken.
        // Adding the name earlier would hide this case, which expects status 1 and no files, where
        // a partly broken range still ends with 0.
        if (expectedNames.empty()) {
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_NE(r.err.find("no frame could be converted; nothing written to " + out.string()), std::string::npos)
                << r.err;
            EXPECT_EQ(namesIn(out), std::vector<std::string>{});
            continue;
        }
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("left out: no camera could be converted"), std::string::npos) << r.err;
        expectedNames.push_back("index.json");
        std::sort(expectedNames.begin(), expectedNames.end());
        EXPECT_EQ(namesIn(out), expectedNames);
        const nlohmann::json index = nlohmann::json::parse(std::ifstream(out / "index.json"));
        // For frames 3 to 5 this is 10 - (5 - 3 + 1) = 7.
        EXPECT_EQ(index.at("frames").size(), 10 - (c.lastBroken - c.firstBroken + 1));
        for (const auto& e : index.at("frames")) {
            const size_t f = e.at("frame").get<size_t>();
            EXPECT_TRUE(f < c.firstBroken || f > c.lastBroken) << f;
            EXPECT_EQ(readPlyForTest((out / e.at("file").get<std::string>()).string()).error, "");
        }
    }
}

TEST(ExportTool, StoppedHalfWayItLeavesWholeFramesAndNoIndexThatLooksComplete)
{
    const std::string config = generatedDataset(10);
    ASSERT_FALSE(config.empty());
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal == SIGINT ? "Ctrl-C" : "SIGTERM");
        Scratch dir("export-stopped");
        const fs::path out = dir.path / "out";
        // A finished export of every third frame into the folder first: its index must not
        // outlive a later export that replaces its files and stops.
        const ToolRun earlier =
            exportTool("--config " + config + " --out " + out.string() + " --cameras 0 --step 3", dir.path);
        ASSERT_EQ(earlier.status, 0) << earlier.err;
        ASSERT_TRUE(fs::exists(out / "index.json"));
        // Slow frames (one camera in ASCII, one at a time) leave time to stop it after the second;
        // the rare run that ends before the signal goes out is made again.
        StoppedRun r;
        // The earlier export wrote frames 0, 3, 6 and 9, so the file waited for, frame 1, cannot
        // be left over from it and shows that a run of this loop has got that far.
        for (int attempt = 0; attempt < 3 && !r.signalSent; ++attempt)
            r = runToolUntil("veltrix-export",
                             "--config " + config + " --out " + out.string() + " --cameras 0 --ascii --jobs 1",
                             dir.path, out / frameName(1), signal);
        ASSERT_TRUE(r.signalSent) << "every run ended before the second frame was written: " << r.err;
        EXPECT_FALSE(r.killedBySignal) << r.err;
        // The tool has to catch the signal and exit by itself with the shell's convention: 130 for
        // SIGINT (2) and 143 for SIGTERM (15).
        EXPECT_EQ(r.status, 128 + signal) << r.err;
        const std::string said = "veltrix-export: stopped by a signal: ";
        const size_t at = r.err.find(said);
        ASSERT_NE(at, std::string::npos) << r.err;
        // stoul reads the digits that follow the message and stops at the space before "of 10
        // frames".
        const size_t written = std::stoul(r.err.substr(at + said.size()));
        EXPECT_GE(written, 2u);
        EXPECT_LT(written, 10u);
        EXPECT_NE(r.err.find(" of 10 frames written whole to " + out.string() +
                             "; no index.json, which only a finished export writes"),
                  std::string::npos)
            << r.err;
        // Whole frames only, no temporary file, and no index.
        for (const std::string& name : namesIn(out)) {
            SCOPED_TRACE(name);
            // rfind with position 0 can match only at the start, so this is a prefix test. The
            // folder may also hold frames of the earlier export, so its files are read one by one
            // rather than counted against the number in the message.
            EXPECT_EQ(name.rfind("frame_", 0), 0u);
            EXPECT_EQ(readPlyForTest((out / name).string()).error, "");
        }
        EXPECT_FALSE(fs::exists(out / "index.json"));
    }
}

TEST(ExportTool, AFolderThatStopsTakingFilesStopsTheExportWithStatusTwoAndNoIndex)
{
    const std::string config = generatedDataset(10);
    ASSERT_FALSE(config.empty());
    Scratch dir("export-full");
    const fs::path out = dir.path / "out";
    const std::string args = "--config " + config + " --out " + out.string() + " --cameras 0";
    const ToolRun earlier = exportTool(args + " --step 3", dir.path);
    ASSERT_EQ(earlier.status, 0) << earlier.err;
    // Taken before the failing run, as the state that run must leave untouched: frames 0, 3, 6 and
    // 9 and their index.
    const std::vector<std::string> earlierNames = namesIn(out);
    // Files past 500 kB cannot be written, as on a full disk (the limit's signal ignored, a
    // write past it fails with "File too large"); a frame of one camera takes about 2 MB.
    const ToolRun r = tooltest::runTool("veltrix-export", args, dir.path, "ulimit -f 1000; trap '' XFSZ");
    EXPECT_EQ(r.status, 2) << r.err;
    // The name is cut before its last two digits, so the check does not depend on which of the ten
    // frames hits the limit first.
    EXPECT_NE(r.err.find("veltrix-export: " + (out / "frame_0000").string()), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(".ply: cannot write: File too large; the export stopped there, 0 of 10 frames written "
                         "whole to " +
                         out.string() + ", without writing its index.json"),
              std::string::npos)
        << r.err;
    // Said once, not again for every frame after.
    EXPECT_EQ(r.err.find("left out"), std::string::npos) << r.err;
    // First and last occurrence being the same place means the words appear once; that they appear
    // at all is checked above.
    EXPECT_EQ(r.err.find("cannot write"), r.err.rfind("cannot write")) << r.err;
    // No file was replaced: the earlier export stays whole, its index with it.
    EXPECT_EQ(namesIn(out), earlierNames);
    ASSERT_TRUE(fs::exists(out / "index.json"));
    const nlohmann::json index = nlohmann::json::parse(std::ifstream(out / "index.json"));
    // Four entries belong to the earlier export with step 3; an index of the full range would have
    // listed ten.
    EXPECT_EQ(index.at("frames").size(), 4u);
}

TEST(ExportTool, MoreFramesAtATimeThanTheOpenFilesAllowStillExportEveryCamera)
{
    const std::string config = generatedDataset(10);
    ASSERT_FALSE(config.empty());
    Scratch dir("export-files");
    const fs::path one = dir.path / "one", many = dir.path / "many";
    const ToolRun reference = exportTool("--config " + config + " --out " + one.string() + " --jobs 1", dir.path);
    ASSERT_EQ(reference.status, 0) << reference.err;
    // Ten workers of seven readers each need about 80 files; 64 may be open.
    const ToolRun r = tooltest::runTool(
        "veltrix-export", "--config " + config + " --out " + many.string() + " --jobs 10", dir.path, "ulimit -n 64");
    EXPECT_EQ(r.status, 0) << r.err;
    // Ten frames of seven readers make 70 files, and the tool's estimate adds some for the rest.
    // The text is cut before the number it settles on, which the test leaves open.
    EXPECT_NE(r.err.find("veltrix-export: 10 frames at a time would need about 80 open files, more than this process "
                         "may open; working with "),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("Too many open files"), std::string::npos) << r.err;
    // The same points of every camera in every frame as one frame at a time.
    const nlohmann::json a = nlohmann::json::parse(std::ifstream(one / "index.json"));
    const nlohmann::json b = nlohmann::json::parse(std::ifstream(many / "index.json"));
    ASSERT_EQ(a.at("frames").size(), 10u);
    ASSERT_EQ(b.at("frames").size(), 10u);
    for (size_t f = 0; f < 10; ++f) {
        SCOPED_TRACE(f);
        // A successful status alone would not show a camera lost for want of a file, so points and
        // missing cameras are compared frame by frame with the run that had no such limit.
        EXPECT_EQ(b["frames"][f].at("points"), a["frames"][f].at("points"));
        EXPECT_EQ(b["frames"][f].at("missingCameras"), a["frames"][f].at("missingCameras"));
    }
}
