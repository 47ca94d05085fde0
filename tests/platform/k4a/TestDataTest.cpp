// The test data the recording tests read lives in the repository, and a missing file fails the
// asking test with its name instead of letting it read nothing.
#include <gtest/gtest.h>

#include "support/K4aTestSupport.h"

namespace {

TEST(TestData, RealRecordingAndCalibrationAreInTheRepository)
{
    for (const char* name : {"recording.mkv", "calibration.json", "LICENSE", "README.md"}) {
        const std::string path = k4atest::fixture(name);
        EXPECT_NE(path.find("/tests/data/k4a-real/"), std::string::npos) << path;
        EXPECT_GT(std::filesystem::file_size(path), 0u) << path;
    }
}

TEST(TestData, MissingFileFailsNamingIt)
{
    for (const char* name : {"no-such-recording.mkv", "", "../k4a-real"}) {
        try {
            k4atest::fixture(name);
            ADD_FAILURE() << "no failure for '" << name << "'";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(std::string("k4a-real/") + name), std::string::npos) << e.what();
        }
    }
}

} // namespace
