// veltrix-bench's streaming figures as its users read them: each block's ratio is its own
// wall time against its own floors, the headline is the median of those, the floors ran on
// one of the run's cores, no block spans playback's loop back to the start, and a dataset too
// short for one block is named instead of waited on.
#include "support/ToolTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <sched.h>
#include <vector>

namespace {

using namespace tooltest;

double medianOf(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

// The cores of this process's affinity mask, in order.
std::vector<int> coresOfThisProcess()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof allowed, &allowed);
    std::vector<int> cores;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &allowed))
            cores.push_back(cpu);
    return cores;
}

} // namespace

TEST(StreamingFigures, EachBlockIsMeasuredAgainstItsOwnFloorsWithinOnePassOfTheRecording)
{
    // 12 frames at 30 fps: playback loops back after about 8, so three blocks of one warm-up
    // and two measured sets cannot all fit in one pass.
    const std::string config = generatedDataset(12);
    ASSERT_FALSE(config.empty());
    Scratch dir("bench-blocks");
    // On two cores where there are two: the run keeps the first two, and its floors the second.
    const std::vector<int> cores = coresOfThisProcess();
    ASSERT_FALSE(cores.empty());
    const size_t used = std::min<size_t>(2, cores.size());
    const ToolRun r = runTool("veltrix-bench",
                              "--dataset " + config + " --threads " + std::to_string(used) +
                                  " --only streaming,high --sets 6 --block-sets 2 --warmup 1 --no-upload",
                              dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    const nlohmann::json report = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << r.out;
    const size_t frames = cameraZeroTimes(config).size();
    ASSERT_EQ(frames, 12u);
    for (const char* mode : {"streaming", "streaming_high_resolution"}) {
        SCOPED_TRACE(mode);
        const nlohmann::json& s = report.at(mode);
        ASSERT_FALSE(s.contains("error")) << s.dump();
        EXPECT_EQ(s.at("blocks").get<int>(), 3);
        EXPECT_EQ(s.at("sets").get<int>(), 6);
        EXPECT_EQ(s.at("floor_core").get<int>(), cores[used - 1]);
        // The floor decodes at the playback's scale: full size with high-resolution encoding,
        // and 720p colour keeps its full size for the depth grid too.
        EXPECT_EQ(s.at("decode_scale").get<std::string>(), "1/1");
        EXPECT_GE(s.at("blocks_begun_again_at_loop").get<int>(), 1);

        const nlohmann::json& b = s.at("per_block");
        std::vector<double> ratios;
        for (size_t i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            const double wall = b.at("wall_ms_per_delivered_set").at(i).get<double>();
            const double decode = b.at("decode_floor_ms_per_set").at(i).get<double>();
            const double withConversion = b.at("decode_and_conversion_floor_ms_per_set").at(i).get<double>();
            const double ratio = b.at("ratio_to_decode_floor").at(i).get<double>();
            ASSERT_GT(wall, 0);
            ASSERT_GT(decode, 0);
            EXPECT_GT(withConversion, decode);
            // The figures are rounded to three decimals.
            EXPECT_NEAR(ratio, wall / decode, 0.002 + 0.001 * ratio);
            ratios.push_back(ratio);
            // A block's sets follow each other within one pass: playback loops back after
            // frame 7 here, and frames 0, 1 and 6 lack a camera's colour.
            const int first = b.at("first_camera0_frame").at(i).get<int>();
            const int last = b.at("last_camera0_frame").at(i).get<int>();
            EXPECT_GT(last, first);
            EXPECT_LT(size_t(last), frames);
        }
        EXPECT_NEAR(s.at("ratio_to_decode_floor").get<double>(), medianOf(ratios), 0.0011);
        EXPECT_EQ(s.at("ratio_to_decode_floor_min").get<double>(), *std::min_element(ratios.begin(), ratios.end()));
        EXPECT_EQ(s.at("ratio_to_decode_floor_max").get<double>(), *std::max_element(ratios.begin(), ratios.end()));
        EXPECT_EQ(s.at("met").get<bool>(), s.at("ratio_to_decode_floor").get<double>() <= (used == 1 ? 1.25 : 0.65));
    }
}

TEST(StreamingFigures, ADatasetShorterThanOneBlockIsNamed)
{
    const std::string config = generatedDataset(12);
    ASSERT_FALSE(config.empty());
    Scratch dir("bench-short");
    const ToolRun r = runTool(
        "veltrix-bench", "--dataset " + config + " --threads 1 --only streaming --block-sets 10 --warmup 2 --no-upload",
        dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    const nlohmann::json report = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << r.out;
    EXPECT_EQ(report.at("streaming").value("error", ""),
              "the dataset has 12 frames; a block of measured sets needs at least 17");
}
