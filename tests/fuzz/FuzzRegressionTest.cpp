// Every input a fuzzer ever found a fault with, and every seed, replayed through the fuzz
// entry points: each must come back (no crash, no hang; under the sanitizer builds no memory
// error or leak either), and whatever it reports must name the file.
#include "tests/fuzz/FuzzTargets.h"
#include "support/K4aTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

namespace {

std::vector<std::string> casesOf(const std::string& folder, const std::string& target)
{
    std::vector<std::string> files;
    const std::filesystem::path dir = std::filesystem::path(VELTRIX_SOURCE_DIR) / "tests/fuzz" / folder / target;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
        if (entry.is_regular_file())
            files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

class FuzzRegression : public testing::TestWithParam<const char*> {};

TEST_P(FuzzRegression, EveryKnownInputComesBackAndNamesItsFile)
{
    const std::string target = GetParam();
    std::vector<std::string> files = casesOf("seeds", target);
    ASSERT_FALSE(files.empty()) << "no seeds for " << target;
    const std::vector<std::string> regressions = casesOf("regressions", target);
    files.insert(files.end(), regressions.begin(), regressions.end());
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        k4atest::StderrCapture errors;
        ASSERT_TRUE(FuzzTargets::runFile(target, file));
        const std::string messages = errors.text();
        if (!messages.empty()) {
            EXPECT_NE(messages.find(file), std::string::npos) << messages.substr(0, 2000);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzRegression,
                         testing::Values("recording", "stream", "calibration", "configuration", "obj"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

} // namespace
