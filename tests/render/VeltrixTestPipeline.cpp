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

#include "CommandOutput.h"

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
        const std::string out = commandOutput("cd " + stage + " && ./veltrix-render --config " +
                                    (dir / "cameraconfig.json").string() + " --technique " + technique +
                                    " --frame 6 --view " + view + " --size 320x180 --compare " + dir.string() + " " +
                                    options + " 2>/dev/null");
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

// Default settings. Measured: PSNR 21.3 (naive mesh 19.8), coverage 0.977, ghosts 0.0008
// (mesh 0.0020), depth error 10.5 mm. The default clip box starts 5 cm above the floor, so the
// soles and the bottoms of the boxes are the holes here, and the insides of the cut shoes show
// where their fronts would be.
// Without the clip box both techniques draw the same surfaces. Measured: PSNR 21.9, SSIM 0.62,
// holes 0.004, ghosts 0.0008, depth error 4.3 mm; naive mesh 19.8, 0.56, 0.003, 0.0020, 7.2 mm.
TEST_F(VeltrixPipeline, GeneratedFrameScoresAgainstTheGroundTruthAndTheNaiveMesh)
{
    ASSERT_TRUE(generated);
    const auto mesh = score("mesh");
    const auto defaults = score("veltrix");
    ASSERT_TRUE(mesh.is_object());
    ASSERT_TRUE(defaults.is_object());
    EXPECT_GT(defaults["psnr"].get<double>(), mesh["psnr"].get<double>() + 0.8);
    EXPECT_GT(defaults["ssim"].get<double>(), 0.45);
    EXPECT_GT(defaults["coverage"].get<double>(), 0.95);
    EXPECT_LT(defaults["ghosts"].get<double>(), mesh["ghosts"].get<double>());
    EXPECT_LT(defaults["meanDepthErrorMm"].get<double>(), 20.0);

    const auto unclipped = score("veltrix", "--reimpl-clipping off");
    ASSERT_TRUE(unclipped.is_object());
    EXPECT_GT(unclipped["psnr"].get<double>(), mesh["psnr"].get<double>() + 1.2);
    EXPECT_GT(unclipped["ssim"].get<double>(), mesh["ssim"].get<double>());
    EXPECT_LT(unclipped["holes"].get<double>(), 0.01);
    EXPECT_LT(unclipped["ghosts"].get<double>(), mesh["ghosts"].get<double>());
    EXPECT_LT(unclipped["meanDepthErrorMm"].get<double>(), mesh["meanDepthErrorMm"].get<double>());
}
