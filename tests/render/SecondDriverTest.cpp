// Every technique on a second rasteriser: Mesa's softpipe shares no rasterisation code with
// llvmpipe, so an image that only one of them draws points at a fault in how we use GL.
#include "render/Renderer.h"

#include "support/CommandOutput.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int width = 160, height = 90;

struct Frame {
    std::string driver; // as the child's GL_RENDERER names it
    std::vector<uint8_t> rgb;
};

// One frame of `technique` from the driver-frame program under GALLIUM_DRIVER=driver.
Frame frameOn(const std::string& driver, int technique)
{
    const auto dir = std::filesystem::temp_directory_path();
    const std::string tag = std::to_string(::getpid()) + "-" + driver + "-" + std::to_string(technique);
    const std::string image = (dir / ("veltrix-driver-" + tag + ".ppm")).string();
    const std::string log = (dir / ("veltrix-driver-" + tag + ".log")).string();
    const std::string status =
        commandOutput("LIBGL_ALWAYS_SOFTWARE=1 GALLIUM_DRIVER=" + driver + " " + VELTRIX_DRIVER_FRAME + " " +
                      std::to_string(technique) + " " + image + " >/dev/null 2>" + log + "; echo $?");
    Frame frame;
    std::ifstream logIn(log);
    // The program's own lines: the driver first, then any problem (a sanitizer's runtime
    // may add lines of its own).
    const std::string own = "driver-frame: ";
    for (std::string line; std::getline(logIn, line);) {
        if (line.rfind(own, 0) != 0)
            continue;
        if (frame.driver.empty())
            frame.driver = line.substr(own.size());
        else
            ADD_FAILURE() << driver << ", technique " << technique << ": " << line;
    }
    EXPECT_EQ(status, "0\n") << driver << ", technique " << technique;
    std::ifstream in(image, std::ios::binary);
    std::string magic;
    int w = 0, h = 0, levels = 0;
    in >> magic >> w >> h >> levels;
    in.get();
    if (magic == "P6" && w == width && h == height && levels == 255) {
        frame.rgb.resize(size_t(width) * height * 3);
        in.read(reinterpret_cast<char*>(frame.rgb.data()), std::streamsize(frame.rgb.size()));
        if (!in)
            frame.rgb.clear();
    }
    std::filesystem::remove(image);
    std::filesystem::remove(log);
    return frame;
}

bool isBackground(const uint8_t* p)
{
    return p[0] >= 126 && p[0] <= 129 && p[1] >= 126 && p[1] <= 129 && p[2] >= 126 && p[2] <= 129;
}

} // namespace

struct DriverCase {
    int technique;
    double meanLevels; // mean absolute difference per channel
    double farPixels;  // share of pixels differing by more than 64 levels in some channel
};

class SecondDriver : public ::testing::TestWithParam<DriverCase> {};

// Tolerances sit well above the differences of correct images (edges rasterised a pixel
// apart, float rounding) and far below a technique that draws nothing or something else.
// One case per technique, so they run side by side: softpipe needs about 20 s of one core
// for Veltrix's camera passes, a second for the others.
TEST_P(SecondDriver, TheTechniqueDrawsOnSoftpipeWhatItDrawsOnLlvmpipe)
{
    const DriverCase c = GetParam();
    SCOPED_TRACE(techniqueNames[size_t(c.technique)]);
    const Frame reference = frameOn("llvmpipe", c.technique);
    const Frame second = frameOn("softpipe", c.technique);
    ASSERT_EQ(reference.rgb.size(), size_t(width) * height * 3);
    ASSERT_EQ(second.rgb.size(), reference.rgb.size());
    // Mesa falls back to another driver without a word when it lacks the one asked for.
    EXPECT_NE(reference.driver.find("llvmpipe"), std::string::npos) << reference.driver;
    ASSERT_NE(second.driver.find("softpipe"), std::string::npos) << second.driver;

    int drawn = 0, far = 0;
    double sum = 0;
    for (size_t i = 0; i < reference.rgb.size(); i += 3) {
        drawn += !isBackground(&reference.rgb[i]);
        int worst = 0;
        for (int k = 0; k < 3; ++k) {
            const int d = std::abs(int(reference.rgb[i + k]) - int(second.rgb[i + k]));
            sum += d;
            worst = std::max(worst, d);
        }
        far += worst > 64;
    }
    const double pixels = double(width) * height;
    EXPECT_GT(drawn, pixels / 2) << "the scene fills most of the view";
    EXPECT_LT(sum / (pixels * 3), c.meanLevels);
    EXPECT_LT(far / pixels, c.farPixels);
}

std::string techniqueTag(const ::testing::TestParamInfo<DriverCase>& info)
{
    static const char* const tags[] = {"Splats", "NaiveMesh", "Veltrix"};
    return tags[info.param.technique];
}

INSTANTIATE_TEST_SUITE_P(Techniques, SecondDriver,
                         ::testing::Values(DriverCase{0, 4.0, 0.03}, DriverCase{1, 4.0, 0.03},
                                           DriverCase{2, 4.0, 0.03}),
                         techniqueTag);
