#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include <unistd.h>

#include "support/CommandOutput.h"

namespace {

} // namespace

// A fault-free frame through the whole pipeline (generator, recording layer, frame source,
// renderer) scored against the scene's ground truth from one view. Thresholds sit well below
// the measured scores (mesh: PSNR 18.6, coverage 0.997, ghosts 0.0001, depth error 1.2 mm;
// splats: PSNR 13.7, coverage 1.0) and well above what a mirrored view, swapped colour
// channels or a misplaced camera give.
TEST(RenderPipeline, FaultFreeFrameMatchesTheGroundTruth)
{
    const std::string stage = VELTRIX_STAGE_DIR;
    const auto dir = std::filesystem::temp_directory_path() / ("veltrix-pipeline-" + std::to_string(::getpid()));
    const std::string view = "0.9,-0.35,3.2,0,0.9,0";
    ASSERT_EQ(std::system((stage + "/make-dataset --out " + dir.string() +
                           " --frames 8 --color 720p --no-faults "
                           "--reference " +
                           view + ",320x180 --reference-times 0.2 2>/dev/null")
                              .c_str()),
              0);
    // With high-resolution encoding (--high-res) every technique takes its colours from the
    // full colour image: the scores stay those of the plain colours (encoded coordinates shown
    // as colours score far lower).
    struct Case {
        const char* technique;
        const char* options;
        double psnr, coverage, ghosts, depthErrorMm;
    };
    std::map<std::string, double> plainPsnr;
    for (const Case c :
         {Case{"mesh", "", 16.0, 0.95, 0.01, 5.0}, Case{"splats", "", 12.0, 0.9, 0.2, 120.0},
          Case{"mesh", "--high-res", 16.0, 0.95, 0.01, 5.0}, Case{"splats", "--high-res", 12.0, 0.9, 0.2, 120.0}}) {
        SCOPED_TRACE(std::string(c.technique) + " " + c.options);
        const std::string out =
            commandOutput("cd " + stage + " && ./veltrix-render --config " + (dir / "cameraconfig.json").string() +
                          " --technique " + c.technique + " " + c.options + " --frame 6 --view " + view +
                          " --size 320x180 --compare " + dir.string() + " 2>/dev/null");
        nlohmann::json report;
        ASSERT_NO_THROW(report = nlohmann::json::parse(out)) << out;
        const auto& m = report.at("compare");
        EXPECT_EQ(report.at("cameras").get<int>(), 7);
        EXPECT_GT(m.at("psnr").get<double>(), c.psnr);
        EXPECT_GT(m.at("coverage").get<double>(), c.coverage);
        EXPECT_LT(m.at("ghosts").get<double>(), c.ghosts);
        EXPECT_LT(m.at("meanDepthErrorMm").get<double>(), c.depthErrorMm);
        if (*c.options == 0)
            plainPsnr[c.technique] = m.at("psnr").get<double>();
        else
            EXPECT_NEAR(m.at("psnr").get<double>(), plainPsnr[c.technique], 1.0);
    }
    std::filesystem::remove_all(dir);
}

// Rigs of fewer than seven cameras: what make-dataset writes for them renders with each
// technique, every listed camera drawn.
TEST(RenderPipeline, RigsOfFewerCamerasRenderEveryListedCamera)
{
    const std::string stage = VELTRIX_STAGE_DIR;
    struct Rig {
        int cameras;
        std::vector<const char*> techniques;
    };
    for (const Rig& rig : {Rig{1, {"veltrix"}}, Rig{3, {"splats", "veltrix"}}}) {
        const int cameras = rig.cameras;
        const auto dir = std::filesystem::temp_directory_path() /
                         ("veltrix-rig-" + std::to_string(cameras) + "-" + std::to_string(::getpid()));
        ASSERT_EQ(
            std::system((stage + "/make-dataset --out " + dir.string() +
                         " --frames 4 --color 720p --no-faults --cameras " + std::to_string(cameras) + " 2>/dev/null")
                            .c_str()),
            0);
        // A frame at which every camera has its colour (some start without).
        const nlohmann::json manifest = nlohmann::json::parse(std::ifstream(dir / "manifest.json"));
        int frame = 0;
        for (bool complete = false; !complete && frame < 4; frame += complete ? 0 : 1) {
            complete = true;
            for (const auto& camera : manifest["cameras"])
                for (const auto& missing : camera["missingColorFrames"])
                    complete &= missing.get<int>() != frame;
        }
        ASSERT_LT(frame, 4);
        for (const char* technique : rig.techniques) {
            const std::string out =
                commandOutput("cd " + stage + " && ./veltrix-render --config " + (dir / "cameraconfig.json").string() +
                              " --technique " + technique + " --frame " + std::to_string(frame) +
                              " --size 64x48 --timing 2>/dev/null");
            nlohmann::json report;
            ASSERT_NO_THROW(report = nlohmann::json::parse(out)) << cameras << " " << technique << ": " << out;
            EXPECT_EQ(report.at("cameras").get<int>(), cameras) << technique;
        }
        std::filesystem::remove_all(dir);
    }
}
