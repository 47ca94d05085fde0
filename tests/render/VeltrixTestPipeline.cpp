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

namespace {

std::string run(const std::string& command)
{
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe)
        return out;
    char buffer[4096];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe.get()))
        out.append(buffer, n);
    return out;
}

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
        const std::string out = run("cd " + stage + " && ./veltrix-render --config " +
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

// Default settings. Measured: PSNR 17.3, coverage 0.947, ghosts 0.0009, depth error 34 mm.
// The default clip box (x and z within 1 m, y from 5 cm) removes the floor and with it the
// soles and the box bottoms, and the part of a prop that stands beyond x = 1 m: those are the
// holes here.
// Without the clip box both techniques draw the same surfaces. Measured: Veltrix PSNR 21.2,
// SSIM 0.60, holes 0.0018, ghosts 0.0009, depth error 4.4 mm; naive mesh 19.3, 0.55, 0.0011,
// 0.0022, 7.6 mm.
TEST_F(VeltrixPipeline, GeneratedFrameScoresAgainstTheGroundTruthAndTheNaiveMesh)
{
    ASSERT_TRUE(generated);
    const auto defaults = score("veltrix");
    ASSERT_TRUE(defaults.is_object());
    EXPECT_GT(defaults["psnr"].get<double>(), 15.5);
    EXPECT_GT(defaults["ssim"].get<double>(), 0.4);
    EXPECT_GT(defaults["coverage"].get<double>(), 0.9);
    EXPECT_LT(defaults["ghosts"].get<double>(), 0.003);
    EXPECT_LT(defaults["meanDepthErrorMm"].get<double>(), 50.0);

    const auto unclipped = score("veltrix", "--reimpl-clipping off");
    const auto mesh = score("mesh");
    ASSERT_TRUE(unclipped.is_object());
    ASSERT_TRUE(mesh.is_object());
    EXPECT_GT(unclipped["psnr"].get<double>(), mesh["psnr"].get<double>() + 1.0);
    EXPECT_GT(unclipped["ssim"].get<double>(), mesh["ssim"].get<double>());
    EXPECT_LT(unclipped["holes"].get<double>(), 0.01);
    EXPECT_LT(unclipped["ghosts"].get<double>(), mesh["ghosts"].get<double>());
    EXPECT_LT(unclipped["meanDepthErrorMm"].get<double>(), mesh["meanDepthErrorMm"].get<double>());
}
