// The colour sensor's noise: zero-mean with the spread its model gives at each level, the same
// bytes for the same frame and other noise for the next, and frames as large as a real camera's.
#include <cmath>
#include <vector>

#include "tests/tools/make-dataset/DatasetTestSupport.h"
#include "tools/make-dataset/SensorNoise.h"

namespace {

using namespace gentest;

struct Spread {
    double mean = 0, sigma = 0;
};

// Luminance mean and spread of a noisy flat grey image.
Spread lumaSpread(const std::vector<uint8_t>& rgb)
{
    double sum = 0, squares = 0;
    const size_t n = rgb.size() / 3;
    for (size_t i = 0; i < n; ++i) {
        const double y = (rgb[3 * i] * 77 + rgb[3 * i + 1] * 150 + rgb[3 * i + 2] * 29) / 256.0;
        sum += y;
        squares += y * y;
    }
    const double mean = sum / n;
    return {mean, std::sqrt(squares / n - mean * mean)};
}

TEST(SensorNoise, SpreadFollowsTheSignalAndTheMeanStays)
{
    const float read = SensorNoise::cameraReadSigma, shot = SensorNoise::cameraShotSigma;
    const SensorNoise noise(7, read, shot);
    const int w = 256, h = 256;
    for (const int level : {16, 128, 230}) {
        SCOPED_TRACE("level " + std::to_string(level));
        std::vector<uint8_t> rgb(size_t(w) * h * 3, static_cast<uint8_t>(level));
        noise.apply(rgb.data(), w, h, 3);
        const Spread s = lumaSpread(rgb);
        // The luminance sees the common draw and a third of the three channels' own draws.
        const double model = std::sqrt(read * read + shot * shot * level / 255.0);
        const double expected = model * std::sqrt(1.0 + 0.4 * 0.4 * (0.3 * 0.3 + 0.59 * 0.59 + 0.11 * 0.11));
        EXPECT_NEAR(s.mean, level, 0.05);
        EXPECT_NEAR(s.sigma, expected, 0.06 * expected);
    }
}

TEST(SensorNoise, SameFrameSameNoiseOtherFrameOtherNoise)
{
    const SensorNoise noise(7, SensorNoise::cameraReadSigma, SensorNoise::cameraShotSigma);
    const int w = 64, h = 48;
    const std::vector<uint8_t> flat(size_t(w) * h * 3, 100);
    auto frame = [&](uint64_t key) {
        std::vector<uint8_t> rgb = flat;
        noise.apply(rgb.data(), w, h, key);
        return rgb;
    };
    EXPECT_EQ(frame(1), frame(1));
    EXPECT_NE(frame(1), frame(2));
    EXPECT_NE(frame(1), flat);

    const SensorNoise off(7, 0, 0);
    std::vector<uint8_t> untouched = flat;
    off.apply(untouched.data(), w, h, 1);
    EXPECT_EQ(untouched, flat);
}

TEST(SensorNoise, GeneratedFramesAreAsLargeAsARealCamerasAndReferencesStayClean)
{
    // The real recording's 720p frame is 217 KB; noise-free frames of this scene are about 135 KB.
    const fs::path noisy = dataset("--cameras 1 --frames 2 --color 720p --reference 0,0.3,3,0,0.9,0,64x48");
    const fs::path clean = dataset("--cameras 1 --frames 2 --color 720p --no-color-noise "
                                   "--reference 0,0.3,3,0,0.9,0,64x48");
    const auto noisyManifest = nlohmann::json::parse(readFile(noisy / "manifest.json"));
    const auto cleanManifest = nlohmann::json::parse(readFile(clean / "manifest.json"));
    const double bytes = noisyManifest["colorJpegMeanBytes"].get<double>();
    EXPECT_GT(bytes, 180e3);
    EXPECT_LT(bytes, 260e3);
    EXPECT_LT(cleanManifest["colorJpegMeanBytes"].get<double>(), 0.8 * bytes);
    EXPECT_TRUE(noisyManifest["colorNoise"].get<bool>());
    EXPECT_FALSE(cleanManifest["colorNoise"].get<bool>());
    const std::string reference = noisyManifest["references"][0]["images"][0]["color"].get<std::string>();
    EXPECT_EQ(readFile(noisy / reference), readFile(clean / reference)) << "reference images carry no sensor noise";
}

// A rig balanced by hand: every camera films with gain 1, where by default exposure and white
// balance differ from camera to camera; the manifest says which gains were filmed.
TEST(SensorNoise, EqualColourGainsFilmEveryCameraWithGainOne)
{
    const auto gains = [](const fs::path& folder) {
        std::vector<std::vector<float>> all;
        const auto manifest = nlohmann::json::parse(readFile(folder / "manifest.json"));
        for (const auto& camera : manifest["cameras"])
            all.push_back(camera["colorGain"].get<std::vector<float>>());
        return all;
    };
    const auto own = gains(dataset("--cameras 2 --frames 1 --color 720p --no-color-noise"));
    const auto equal = gains(dataset("--cameras 2 --frames 1 --color 720p --no-color-noise --equal-color-gains"));
    ASSERT_EQ(own.size(), 2u);
    ASSERT_EQ(equal.size(), 2u);
    EXPECT_NE(own[0], own[1]);
    for (const auto& gain : equal)
        EXPECT_EQ(gain, std::vector<float>({1.0f, 1.0f, 1.0f}));
}

} // namespace
