/*
 * Tests the command line parser and the choice of the asset folder. Parsing is driven by a table
 * that gives the expected fields for both accepted and rejected arguments. The folder test builds
 * small directory trees under the temporary folder, asks what is missing in each and which of two
 * candidates wins, then deletes them.
 */
#include "app/AssetFolder.h"
#include "app/CommandLine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The expected fields are checked for rejected arguments too: a dataset path read before or after
// the mistake is kept, and the mode stays at its default of 1.
struct ParseCase {
    std::vector<std::string> args;
    bool ok;
    std::string config;
    int mode;
    int technique; // -1: not given
    float time;    // -1: not given
    // Only a part of the message, searched for within the single error expected.
    const char* errorPart;
};

} // namespace

TEST(CommandLine, OptionsAndTheirMistakes)
{
    const ParseCase cases[] = {
        {{}, true, "", 1, -1, -1, ""},
        {{"set/cameraconfig.json"}, true, "set/cameraconfig.json", 1, -1, -1, ""},
        {{"c.json", "--mode", "buffered", "--technique", "mesh", "--time", "2.5"}, true, "c.json", 2, 1, 2.5f, ""},
        {{"--technique", "splats", "c.json"}, true, "c.json", 1, 0, -1, ""},
        {{"--technique", "2", "--mode", "streamed"}, true, "", 1, 2, -1, ""},
        {{"--mode", "fast", "c.json"}, false, "c.json", 1, -1, -1, "unknown mode 'fast'"},
        {{"--technique", "ray"}, false, "", 1, -1, -1, "unknown technique 'ray'"},
        {{"--time", "-1"}, false, "", 1, -1, -1, "--time needs seconds >= 0, got '-1'"},
        {{"--time", "3s"}, false, "", 1, -1, -1, "got '3s'"},
        {{"--time", "nan"}, false, "", 1, -1, -1, "got 'nan'"},
        {{"c.json", "--time"}, false, "c.json", 1, -1, -1, "--time needs a value"},
        {{"--fast", "c.json"}, false, "c.json", 1, -1, -1, "unknown option '--fast'"},
        {{"a.json", "b.json"}, false, "a.json", 1, -1, -1, "one dataset at a time"},
    };
    for (const ParseCase& c : cases) {
        std::string joined;
        for (const auto& a : c.args)
            joined += a + " ";
        SCOPED_TRACE(joined);
        CommandLine line;
        std::vector<std::string> errors;
        EXPECT_EQ(line.parse(c.args, errors), c.ok);
        EXPECT_EQ(line.configPath, c.config);
        EXPECT_EQ(line.sourceMode, c.mode);
        // -1 stands for an absent value because 0 is a real technique, the one "splats" selects.
        EXPECT_EQ(line.technique.value_or(-1), c.technique);
        EXPECT_EQ(line.timeSeconds.value_or(-1.0f), c.time);
        EXPECT_FALSE(line.help);
        // A mistake must give exactly one message; this has to hold before errors[0] is read
        // below.
        ASSERT_EQ(errors.size(), c.ok ? 0u : 1u);
        if (!c.ok) {
            EXPECT_NE(errors[0].find(c.errorPart), std::string::npos) << errors[0];
        }
    }
}

TEST(CommandLine, HelpIsSeenAmongOtherArgumentsAndTheUsageNamesEveryOption)
{
    CommandLine line;
    std::vector<std::string> errors;
    EXPECT_TRUE(line.parse({"c.json", "--help"}, errors));
    EXPECT_TRUE(line.help);
    for (const char* option :
         {"CAMERACONFIG", "--mode", "--technique", "--time", "--help", "streamed|buffered", "splats|mesh|veltrix"})
        EXPECT_NE(std::string(CommandLine::usage()).find(option), std::string::npos) << option;
}

TEST(AssetFolder, TheWorkingDirectoryFirstThenTheExecutablesFolder)
{
    // The process id keeps test runs at the same time out of each other's folders.
    const fs::path root = fs::temp_directory_path() / ("veltrix-assets-" + std::to_string(::getpid()));
    const fs::path complete = root / "complete", partial = root / "partial", empty = root / "empty";
    for (const fs::path& folder : {complete, partial, empty})
        fs::create_directories(folder);
    for (const std::string& file : AssetFolder::requiredFiles()) {
        // A required file may lie in a subfolder, and ofstream does not create folders.
        fs::create_directories((complete / file).parent_path());
        std::ofstream(complete / file) << "x";
    }
    fs::create_directories(partial / "shader");
    // If this file could not be created, nothing would be reported here, but the count of missing
    // files below would be one too high.
    std::ofstream(partial / AssetFolder::requiredFiles()[0]) << "x";

    EXPECT_TRUE(AssetFolder::missingIn(complete).empty());
    EXPECT_EQ(AssetFolder::missingIn(partial).size(), AssetFolder::requiredFiles().size() - 1);
    EXPECT_EQ(AssetFolder::missingIn(empty), AssetFolder::requiredFiles());

    struct Case {
        fs::path working, executable, expected;
    };
    // A complete working folder wins, otherwise a complete executable folder. If neither is
    // complete the working folder stays, even when it is empty and the other holds some of the
    // files.
    for (const Case& c : {Case{complete, empty, complete}, Case{partial, complete, complete},
                          Case{empty, complete, complete}, Case{empty, partial, empty}, Case{partial, "", partial}}) {
        SCOPED_TRACE(c.working.string() + " / " + c.executable.string());
        EXPECT_EQ(AssetFolder::choose(c.working, c.executable), c.expected);
    }
    // The test binary runs from its own folder; the staged viewer's assets are not beside it.
    EXPECT_FALSE(AssetFolder::executableFolder().empty());
    EXPECT_TRUE(fs::exists(AssetFolder::executableFolder()));
    // The checks above are all EXPECTs, which do not end the test, so a failed one still leads to
    // this cleanup.
    fs::remove_all(root);
}
