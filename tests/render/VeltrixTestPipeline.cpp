// A generated seven-camera frame with the sensor's faults, through the whole pipeline
// (generator, recording layer, frame source, Veltrix), scored against the scene's ground
// truth and against the naive mesh of the same frame.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

#include "support/CommandOutput.h"

namespace {

class VeltrixPipeline : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = std::filesystem::temp_directory_path() / ("veltrix-scores-" + std::to_string(::getpid()));
        const std::string command = stage + "/make-dataset --out " + dir.string() +
                                    " --frames 8 --color 720p --reference " + view +
                                    ",320x180 --reference-times 0.2 >/dev/null 2>&1";
        generated = std::system(command.c_str()) == 0;
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(dir); }

    // The JSON report's scores of one technique; the report is the last line block on stdout.
    static nlohmann::json score(const std::string& technique, const std::string& options = "")
    {
        const std::string out =
            commandOutput("cd " + stage + " && ./veltrix-render --config " + (dir / "cameraconfig.json").string() +
                          " --technique " + technique + " --frame 6 --view " + view + " --size 320x180 --compare " +
                          dir.string() + " " + options + " 2>/dev/null");
        const size_t start = out.find("{\n");
        nlohmann::json report;
        if (start != std::string::npos)
            report = nlohmann::json::parse(out.substr(start), nullptr, false);
        return report.is_object() && report.contains("compare") ? report["compare"] : nlohmann::json();
    }

    static inline const std::string stage = VELTRIX_STAGE_DIR;
    static inline const std::string view = "0.9,-0.35,3.2,0,0.9,0";
    static inline std::filesystem::path dir;
    static inline bool generated = false;
};

} // namespace

// Default settings, scored inside the default clip box (as the viewer is set to show the
// scene). Measured: PSNR 22.3, SSIM 0.894, holes 0.010, ghosts 0.0019, depth error 19 mm;
// naive mesh 19.8, 0.800, 0.014, 0.0020, 7.2 mm. Without the clip box Veltrix draws the same
// in the box (PSNR 22.3, depth error 5.8 mm: the floor is drawn again and is easy). Scored
// over every object pixel, the clip box leaves the soles and the bottoms of the boxes out:
// holes 0.024. Outlines are placed where holes and ghosts balance over many frames, so on
// this one frame the ghosts are about the naive mesh's and get a bound of their own.
TEST_F(VeltrixPipeline, GeneratedFrameScoresAgainstTheGroundTruthAndTheNaiveMesh)
{
    ASSERT_TRUE(generated);
    const auto mesh = score("mesh");
    const auto defaults = score("veltrix");
    ASSERT_TRUE(mesh.is_object());
    ASSERT_TRUE(defaults.is_object());
    EXPECT_GT(defaults["objectPixelsOutsideRegion"].get<int>(), 0);
    EXPECT_GT(defaults["psnr"].get<double>(), mesh["psnr"].get<double>() + 1.5);
    EXPECT_GT(defaults["ssim"].get<double>(), mesh["ssim"].get<double>() + 0.04);
    EXPECT_LT(defaults["holes"].get<double>(), 0.015);
    EXPECT_LT(defaults["holes"].get<double>(), mesh["holes"].get<double>());
    EXPECT_LT(defaults["ghosts"].get<double>(), 0.0025);
    EXPECT_LT(defaults["meanDepthErrorMm"].get<double>(), 25.0);

    const auto everything = score("veltrix", "--region all");
    ASSERT_TRUE(everything.is_object());
    EXPECT_EQ(everything["objectPixelsOutsideRegion"].get<int>(), 0);
    EXPECT_GT(everything["holes"].get<double>(), defaults["holes"].get<double>() + 0.008);

    const auto unclipped = score("veltrix", "--reimpl-clipping off");
    ASSERT_TRUE(unclipped.is_object());
    EXPECT_GT(unclipped["psnr"].get<double>(), mesh["psnr"].get<double>() + 1.5);
    EXPECT_GT(unclipped["ssim"].get<double>(), mesh["ssim"].get<double>() + 0.04);
    EXPECT_LT(unclipped["holes"].get<double>(), 0.015);
    EXPECT_LT(unclipped["ghosts"].get<double>(), 0.0025);
    EXPECT_LT(unclipped["meanDepthErrorMm"].get<double>(), mesh["meanDepthErrorMm"].get<double>());
}
