// With faults the depth sensor misbehaves as the real one does, measured against the ideal
// recording of the same cameras and moments: dropouts, noise that grows with distance, flying
// pixels at silhouettes, nothing beyond the range; the default colour mode is 1536P.
#include <algorithm>
#include <numeric>

#include "tests/tools/make-dataset/DatasetTestSupport.h"

using namespace gentest;

namespace {

constexpr int width = 640, height = 576;

// Spread of the ideal depth in the 3 x 3 neighbourhood (0 where any neighbour has no reading).
int neighbourhoodSpan(const std::vector<uint16_t>& d, int x, int y, int* lo, int* hi)
{
    *lo = 65535;
    *hi = 0;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const int v = d[(y + dy) * width + x + dx];
            if (v == 0)
                return -1;
            *lo = std::min(*lo, v);
            *hi = std::max(*hi, v);
        }
    return *hi - *lo;
}

TEST(SensorFaults, TheSensorsErrorsAgainstTheIdealRecording)
{
    const fs::path ideal = dataset(idealSet());
    const fs::path faulty = dataset(faultySet());
    for (const char* name : {"output_master.mkv", "output_sub_1.mkv"}) {
        SCOPED_TRACE(name);
        const Recording a = readRecording(ideal / name, false);
        const Recording b = readRecording(faulty / name, false);
        ASSERT_EQ(a.captures.size(), b.captures.size());
        EXPECT_EQ(b.config.color_resolution, K4A_COLOR_RESOLUTION_1536P);
        EXPECT_EQ(b.captures[3].colorWidth, 2048);
        EXPECT_EQ(b.captures[3].colorHeight, 1536);
        for (size_t n = 0; n < a.captures.size(); ++n) {
            const auto& da = a.captures[n].depth;
            const auto& db = b.captures[n].depth;
            ASSERT_EQ(a.captures[n].depthUsec, b.captures[n].depthUsec) << "the same moments";
            int idealReadings = 0, dropped = 0, flying = 0, beyondRange = 0;
            std::vector<double> nearError, farError;
            double sum = 0;
            int count = 0;
            for (int y = 1; y < height - 1; ++y)
                for (int x = 1; x < width - 1; ++x) {
                    const int i = y * width + x;
                    beyondRange += db[i] > 3900;
                    if (da[i] == 0)
                        continue;
                    ++idealReadings;
                    if (db[i] == 0) {
                        ++dropped;
                        continue;
                    }
                    int lo, hi;
                    const int span = neighbourhoodSpan(da, x, y, &lo, &hi);
                    const double error = static_cast<double>(db[i]) - da[i];
                    if (span >= 0 && span < 20) {
                        (da[i] < 2100 ? nearError : farError).push_back(std::abs(error));
                        sum += error;
                        ++count;
                    } else if (span > 150 && db[i] > lo + 40 && db[i] < hi - 40 && std::abs(error) > 40) {
                        ++flying; // between the surfaces on either side of a silhouette
                    }
                }
            EXPECT_EQ(beyondRange, 0);
            // The illuminator leaves the image corners dark; the ideal sensor sees the floor there.
            for (const int x : {0, width - 1}) {
                EXPECT_EQ(db[(height - 1) * width + x], 0);
                EXPECT_GT(da[(height - 1) * width + x], 0);
            }
            EXPECT_GT(dropped, idealReadings / 200) << "frame " << n;
            EXPECT_LT(dropped, idealReadings * 2 / 5) << "frame " << n;
            EXPECT_GT(flying, 20) << "frame " << n;
            ASSERT_GT(nearError.size(), 1000u);
            ASSERT_GT(farError.size(), 1000u);
            std::sort(nearError.begin(), nearError.end());
            std::sort(farError.begin(), farError.end());
            const double nearMedian = nearError[nearError.size() / 2], farMedian = farError[farError.size() / 2];
            EXPECT_GT(nearMedian, 0.3);
            EXPECT_LT(nearMedian, 3.0);
            // Whole millimetres make medians coarse; the means show the growth.
            const auto mean = [](const std::vector<double>& v) {
                return std::accumulate(v.begin(), v.end(), 0.0) / double(v.size());
            };
            EXPECT_GT(mean(farError), mean(nearError)) << "noise grows with distance";
            EXPECT_LT(farMedian, 8.0);
            EXPECT_LT(farError.back(), 60.0) << "noise stays bounded";
            EXPECT_LT(std::abs(sum / count), 0.5) << "noise without bias";
        }
        // The infrared amplitude is the ideal one plus noise.
        const auto& ia = a.captures[0].ir;
        const auto& ib = b.captures[0].ir;
        double ratio = 0;
        int bright = 0, differ = 0;
        for (size_t i = 0; i < ia.size(); ++i) {
            differ += ia[i] != ib[i];
            if (ia[i] > 100) {
                ratio += static_cast<double>(ib[i]) / ia[i];
                ++bright;
            }
        }
        ASSERT_GT(bright, 1000);
        EXPECT_NEAR(ratio / bright, 1.0, 0.1);
        EXPECT_GT(differ, static_cast<int>(ia.size() / 2));
    }
}

} // namespace
