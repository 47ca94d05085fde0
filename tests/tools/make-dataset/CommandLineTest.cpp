// The command line: bad arguments end with status 2 and one line on stderr, --help lists
// every option, accepted spellings parse to the right values.
#include "tests/tools/make-dataset/DatasetTestSupport.h"
#include "tools/make-dataset/GeneratorOptions.h"

using namespace gentest;

namespace {

// One rejected command line. OUT in args stands for the output folder, whose path is known only
// once the test runs.
struct BadArguments {
    const char* args;
    const char* mentions; // the message names the culprit
};

class MakeDatasetBadArguments : public testing::TestWithParam<BadArguments> {};

// Runs the program itself once for each row of the table below, so the exit status and both output
// streams are checked as a user's shell would see them.
TEST_P(MakeDatasetBadArguments, ExitWithStatus2AndOneLine)
{
    TempDir dir;
    // Only named here, not created, so that its existence after the run would show that the
    // program wrote something.
    const fs::path out = dir.path() / "set";
    std::string args = GetParam().args;
    if (const size_t at = args.find("OUT"); at != std::string::npos)
        args.replace(at, 3, out.string());
    const std::string command = generator() + " " + args;
    const CommandResult r = run(command);
    EXPECT_EQ(r.status, 2) << command;
    EXPECT_TRUE(r.out.empty()) << r.out;
    // Must come before the newline check: with empty text both find and size() - 1 give the
    // largest size_t, and the comparison would pass.
    ASSERT_FALSE(r.err.empty());
    // The first newline has to be the last character, which rules out both a second line and a
    // missing line end.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "more than one line: " << r.err;
    // rfind from position 0 can match only at the start, so this is a test for the prefix.
    EXPECT_EQ(r.err.rfind("make-dataset: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(GetParam().mentions), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(out)) << "nothing is written for bad arguments";
}

// Each row has one fault: an unknown option, a missing option or value, a number out of range or
// with trailing text, a malformed view, or a value given to a plain switch. A view is seven
// comma-separated parts, with the distance third and the size last, so 0,0,0,0,1,0,64x48 fails for
// its distance of 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, MakeDatasetBadArguments,
    testing::Values(BadArguments{"--out OUT --bogus", "--bogus"}, BadArguments{"--frames 3", "--out"},
                    BadArguments{"--out OUT --frames 0", "--frames"},
                    BadArguments{"--out OUT --frames 9001", "--frames"}, BadArguments{"--out OUT --frames 2x", "2x"},
                    BadArguments{"--out OUT --frames", "--frames"}, BadArguments{"--out OUT --cameras 8", "--cameras"},
                    BadArguments{"--out OUT --cameras -1", "--cameras"}, BadArguments{"--out OUT --seed -3", "--seed"},
                    BadArguments{"--out OUT --color 4k", "4k"}, BadArguments{"--out OUT --reference 1,2,3", "1,2,3"},
                    BadArguments{"--out OUT --reference 0,0,0,0,1,0,64x48", "distance"},
                    BadArguments{"--out OUT --reference 0,0,2,0,1,0,0x48", "size"},
                    BadArguments{"--out OUT --reference 0,0,2,0,1,0,9999x48", "size"},
                    BadArguments{"--out OUT --reference 0,0,2,0,1,nan,64x48", "nan"},
                    BadArguments{"--out OUT --reference-times 1", "--reference"},
                    BadArguments{"--out OUT --reference default --reference-times 1,-2", "-2"},
                    BadArguments{"--out OUT --no-faults=1", "--no-faults"}),
    [](const testing::TestParamInfo<BadArguments>& info) {
        // GoogleTest wants unique names made of letters, digits and underscores. The index makes
        // them unique, and other characters become underscores: the second row, "--frames 3", is
        // named 1___frames_3.
        std::string name = std::to_string(info.index) + "_";
        for (const char c : std::string(info.param.args))
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

TEST(MakeDatasetCommandLine, HelpListsEveryOption)
{
    const CommandResult r = run(generator() + " --help");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("Usage: make-dataset", 0), 0u) << r.out;
    // The space after "--reference " is needed: without it the text of --reference-times would
    // satisfy the search too.
    for (const char* option : {"--out", "--frames", "--cameras", "--seed", "--color", "--no-faults", "--reference ",
                               "--reference-times", "--true-depth", "--equal-color-gains", "--help"})
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
}

// A plain file stands where a parent folder is needed, so creating the folder fails whatever the
// user's permissions, even for root. The arguments themselves are valid, hence status 1 and not 2.
TEST(MakeDatasetCommandLine, UnwritableFolderIsOneMessageNamingIt)
{
    TempDir dir;
    const fs::path file = dir.path() / "plain-file";
    std::ofstream(file) << "x";
    const CommandResult r = run(generator() + " --out " + (file / "set").string() + " --cameras 1 --frames 1");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find((file / "set").string() + ": cannot create the folder"), std::string::npos) << r.err;
}

// Calls the parser directly, so the parsed values can be compared one by one. The list mixes
// --name=value with --name value, and gives --reference twice to show that views add up in order
// instead of replacing each other.
TEST(MakeDatasetCommandLine, AcceptedSpellings)
{
    std::string error;
    // The seed is 2^64 - 1, the largest 64-bit unsigned value, which a parser going through a
    // signed type or a double would not keep.
    const char* argv[] = {"make-dataset",
                          "--out=x",
                          "--frames=5",
                          "--cameras",
                          "3",
                          "--seed",
                          "18446744073709551615",
                          "--color",
                          "720P",
                          "--no-faults",
                          "--equal-color-gains",
                          "--reference",
                          "default",
                          "--reference",
                          "0.5,-0.25,3,0,1,0.5,64x48",
                          "--reference-times",
                          "0,1.5"};
    const auto o = GeneratorOptions::parse(static_cast<int>(std::size(argv)), argv, &error);
    ASSERT_TRUE(o) << error;
    EXPECT_EQ(o->outDir, "x");
    EXPECT_EQ(o->frames, 5);
    EXPECT_EQ(o->cameras, 3);
    EXPECT_EQ(o->seed, 18446744073709551615ull);
    EXPECT_EQ(o->colorResolution, K4A_COLOR_RESOLUTION_720P);
    EXPECT_FALSE(o->faults);
    EXPECT_FALSE(o->colorGains);
    // Ends the test here on a wrong count, because the lines below index both entries.
    ASSERT_EQ(o->references.size(), 2u);
    // "default" is the viewer's start view in its 1600 x 900 viewport.
    const OrbitCamera start;
    EXPECT_EQ(o->references[0].camera.yaw, start.yaw);
    EXPECT_EQ(o->references[0].camera.pitch, start.pitch);
    EXPECT_EQ(o->references[0].camera.distance, start.distance);
    EXPECT_EQ(o->references[0].width, 1600);
    EXPECT_EQ(o->references[0].height, 900);
    EXPECT_FLOAT_EQ(o->references[1].camera.yaw, 0.5f);
    EXPECT_FLOAT_EQ(o->references[1].camera.pitch, -0.25f);
    EXPECT_FLOAT_EQ(o->references[1].camera.distance, 3.0f);
    EXPECT_FLOAT_EQ(o->references[1].camera.target[2], 0.5f);
    EXPECT_EQ(o->references[1].width, 64);
    EXPECT_EQ(o->references[1].height, 48);
    EXPECT_EQ(o->referenceTimes, (std::vector<double>{0, 1.5}));

    // With only the required --out given, everything else must come from the defaults.
    const char* defaults[] = {"make-dataset", "--out", "y"};
    const auto d = GeneratorOptions::parse(3, defaults, &error);
    ASSERT_TRUE(d) << error;
    EXPECT_EQ(d->frames, 60);
    EXPECT_EQ(d->cameras, 7);
    EXPECT_EQ(d->colorResolution, K4A_COLOR_RESOLUTION_1536P);
    EXPECT_TRUE(d->faults);
    EXPECT_FALSE(d->trueDepth);
}

} // namespace
