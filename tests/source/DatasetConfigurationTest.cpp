/*
 * Checks how a dataset configuration is read: which cameras it lists, where their recordings lie,
 * how a pose becomes a matrix, and what is said when something is wrong. Tests hand JSON text to
 * the fixture, which writes it to one file in a temporary folder, and then read it through the
 * constructor and camera(). Every write goes to the same file name, so a later one replaces what
 * an earlier one left. Error tests go through a helper that turns the exception into text.
 * Messages are compared closely, since naming the file, the camera and the key is part of the
 * tested behaviour.
 */
#include "source/DatasetConfiguration.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

class DatasetConfigurationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process number keeps test processes that run side by side out of each other's
        // folder. Within one process the tests run one after another, and each removes the folder
        // at its end.
        dir = std::filesystem::temp_directory_path() / ("veltrix-config-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // Returns the path, since messages start with it. The temporary stream is closed within its
    // statement, so the text is on disk before the caller opens the file.
    std::string write(const std::string& text)
    {
        const auto p = dir / "cameraconfig.json";
        std::ofstream(p) << text;
        return p.string();
    }

    // The error text of reading every camera up to `cameras`.
    std::string errorOf(const std::string& text)
    {
        try {
            DatasetConfiguration config(write(text));
            // Reading every camera matters because an error may come from the constructor or only
            // from camera(). Both are caught here, and an empty result means that neither threw.
            for (int t = 0; t < config.cameraCount(); ++t)
                config.camera(t);
        } catch (const std::exception& e) {
            return e.what();
        }
        return {};
    }

    // The pieces are pasted in without escaping. This lets a test pass a malformed pose, but a
    // file name must hold no quote or backslash, or the JSON itself would break.
    static std::string cameraJson(const std::string& file, const std::string& trafo)
    {
        std::string json = R"({"filename": ")";
        json += file;
        json += R"(", "trafo": )";
        json += trafo;
        json += "}";
        return json;
    }

    std::filesystem::path dir;
};

const std::string identityRows = "[[1,0,0,0],[0,1,0,0],[0,0,1,0],[0,0,0,1]]";

} // namespace

TEST_F(DatasetConfigurationTest, RowsAndFlatListsGiveTheSameMatrixWithTranslationInTheLastColumn)
{
    const std::string json = R"({"camera": [)" + cameraJson("a.mkv", "[[1,0,0,0.5],[0,1,0,0],[0,0,1,0],[0,0,0,1]]") +
                             "," + cameraJson("b.mkv", "[1,0,0,0.5, 0,1,0,0, 0,0,1,0, 0,0,0,1]") + "]}";
    DatasetConfiguration config(write(json));
    const auto a = config.camera(0);
    const auto b = config.camera(1);
    EXPECT_EQ(a.transform, b.transform);
    // The matrix is indexed by column first, then row: 0.5 stands in row 0, column 3 of the file
    // and is read as (3, 0).
    EXPECT_FLOAT_EQ(a.transform(3, 0), 0.5f);
    EXPECT_FLOAT_EQ(a.transform(3, 1), 0.0f);
    EXPECT_EQ(a.recordingPath, (dir / "a.mkv").string());
}

TEST_F(DatasetConfigurationTest, BooleansAndIntegersConvertToFloats)
{
    DatasetConfiguration config(
        write(R"({"camera": [)" + cameraJson("a.mkv", "[[true,false,0,2],[0,1,0,0],[0,0,1,0],[0,0,0,1]]") + "]}"));
    // The row [true, false, 0, 2] has to arrive as 1, 0, 0, 2.
    const Mat4 m = config.camera(0).transform;
    EXPECT_EQ(m(0, 0), 1.0f);
    EXPECT_EQ(m(1, 0), 0.0f);
    EXPECT_EQ(m(3, 0), 2.0f);
}

TEST_F(DatasetConfigurationTest, NineCamerasUseTheFirstSevenOnlyAndOtherMembersAreIgnored)
{
    std::string json = R"({"version": 3, "system": {"x": 1}, "camera": [)";
    // Entries 7 and 8 are malformed on purpose, with a number for the file name and no pose. As no
    // error is expected, they must not be checked at all, only counted.
    for (int t = 0; t < 9; ++t)
        json += std::string(t ? "," : "") + (t < 7 ? cameraJson("cam" + std::to_string(t) + ".mkv", identityRows)
                                                   : std::string(R"({"filename": 5})"));
    json += "]}";
    EXPECT_EQ(errorOf(json), "");
    const std::string path = write(json);
    EXPECT_EQ(DatasetConfiguration(path).unplayedCameras(),
              path + ": \"camera\" lists 9 cameras; a rig has at most 7, so cameras 7 to 8 are not played");
    std::string eight = R"({"camera": [)";
    for (int t = 0; t < 8; ++t)
        eight += std::string(t ? "," : "") + cameraJson("cam" + std::to_string(t) + ".mkv", identityRows);
    const std::string eightPath = write(eight + "]}");
    EXPECT_EQ(DatasetConfiguration(eightPath).unplayedCameras(),
              eightPath + ": \"camera\" lists 8 cameras; a rig has at most 7, so camera 7 is not played");
    // From one to seven cameras nothing is left unplayed, so the note has to be empty.
    for (int n = 1; n <= 7; ++n) {
        std::string fewer = R"({"camera": [)";
        for (int t = 0; t < n; ++t)
            fewer += std::string(t ? "," : "") + cameraJson("cam" + std::to_string(t) + ".mkv", identityRows);
        EXPECT_EQ(DatasetConfiguration(write(fewer + "]}")).unplayedCameras(), "") << n;
    }
}

TEST_F(DatasetConfigurationTest, ParentDirectoryRuleForBothSeparators)
{
    struct Case {
        const char* path;
        const char* directory;
    };
    // The result always ends in a forward slash. Only the last separator is replaced, so
    // C:\data\set1\c.json gives C:\data\set1/ and doubled slashes further up stay. A bare file
    // name gives ./ and not an empty string.
    for (const Case c : {Case{"/data/set1/cameraconfig.json", "/data/set1/"},
                         Case{"C:\\data\\set1\\c.json", "C:\\data\\set1/"}, Case{"/data//set1//c.json", "/data//set1/"},
                         Case{"/c.json", "/"}, Case{"c.json", "./"}, Case{"rel/c.json", "rel/"}})
        EXPECT_EQ(DatasetConfiguration::directoryOf(c.path), c.directory) << c.path;
}

TEST_F(DatasetConfigurationTest, ErrorsNameTheFileTheCameraAndTheKeyAndSayWhatWasExpected)
{
    struct Case {
        std::string json;
        std::string expected;
    };
    const std::string good = cameraJson("a.mkv", identityRows);
    // The unfinished list is 12 characters long, so the parser fails at column 13, just past the
    // end. With five foreign keys, four are listed in alphabetical order and the fifth, "seed",
    // becomes the dots. 1e300 is a valid double but far above the largest float, about 3.4e38, so
    // it is refused instead of becoming infinity.
    const std::vector<Case> cases = {
        {"", "not a cameraconfig.json: the file is empty"},
        {"{\"camera\": [", "not a cameraconfig.json: it is not valid JSON (parse error at line 1, column 13"},
        {"[1, 2]", "not a cameraconfig.json: it holds a list, expected a JSON object whose \"camera\" list"},
        {"{}", "not a cameraconfig.json: it is a JSON object without a \"camera\" list (it is empty)"},
        {R"({"files": [], "frames": 8, "seed": 1, "color": 2, "more": 0})",
         "without a \"camera\" list (its keys: \"color\", \"files\", \"frames\", \"more\", ...)"},
        {R"({"camera": 5})", "\"camera\" is a number, expected a list with one entry per camera"},
        {R"({"camera": []})", "\"camera\" lists no camera; camera 0 is needed"},
        {R"({"camera": [7]})", "camera 0 is a number, expected an object with \"filename\" and \"trafo\""},
        {R"({"camera": [)" + good + ", null]}", "camera 1 is null, expected an object"},
        {R"({"camera": [{"trafo": 1}]})", "camera 0 has no \"filename\", expected the name of its .mkv recording"},
        {R"({"camera": [{"filename": 3}]})", "camera 0: \"filename\" is a number, expected a string naming its .mkv"},
        {R"({"camera": [)" + good + R"(, {"filename": null}]})", "camera 1: \"filename\" is null, expected a string"},
        {R"({"camera": [{"filename": ""}]})", "camera 0: \"filename\" is empty"},
        {R"({"camera": [)" + good + "," + cameraJson("b.mkv", R"([[1,0,0,0],[0,1,0,0],[0,0,1,"x"],[0,0,0,1]])") + "]}",
         "camera 1: \"trafo\" row 2 holds a string, expected its 4 x 4 transform as 4 rows of 4 numbers"},
        {R"({"camera": [)" + cameraJson("a.mkv", "[[1,0,0],[0,1,0],[0,0,1]]") + "]}",
         "camera 0: \"trafo\" holds 9 values, a 4 x 4 matrix needs 16"},
        {R"({"camera": [{"filename": "a.mkv"}]})", "camera 0 has no \"trafo\", expected its 4 x 4 transform"},
        {R"({"camera": [)" + cameraJson("a.mkv", "{}") + "]}", "camera 0: \"trafo\" is an object, expected"},
        {R"({"camera": [)" + cameraJson("a.mkv", "[[1e300,0,0,0],[0,1,0,0],[0,0,1,0],[0,0,0,1]]") + "]}",
         "camera 0: \"trafo\" row 0 holds 1e+300, which no single-precision number can hold"},
    };
    for (const Case& c : cases) {
        const std::string error = errorOf(c.json);
        EXPECT_EQ(error.rfind((dir / "cameraconfig.json").string() + ": ", 0), 0u) << error;
        EXPECT_NE(error.find(c.expected), std::string::npos) << "json: " << c.json << "\nerror: " << error;
        // The JSON library puts its own exception name into its messages. That prefix must not
        // reach the user.
        EXPECT_EQ(error.find("json.exception"), std::string::npos) << error;
    }
    // A file that is not there is named, with the reason.
    try {
        DatasetConfiguration config((dir / "missing.json").string());
        FAIL() << "no error for a missing file";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("missing.json: "), std::string::npos);
    }
}

TEST_F(DatasetConfigurationTest, RigsOfOneToSevenCamerasListThatMany)
{
    // Goes past seven to check the limit as well: with 8 or 9 entries the count stays 7 and the
    // last camera is cam6.mkv.
    for (int n = 1; n <= 9; ++n) {
        std::string json = R"({"camera": [)";
        for (int t = 0; t < n; ++t)
            json += std::string(t ? "," : "") + cameraJson("cam" + std::to_string(t) + ".mkv", identityRows);
        json += "]}";
        DatasetConfiguration config(write(json));
        EXPECT_EQ(config.cameraCount(), std::min(n, 7)) << n;
        EXPECT_EQ(config.camera(config.cameraCount() - 1).recordingPath,
                  (dir / ("cam" + std::to_string(config.cameraCount() - 1) + ".mkv")).string());
        // One past the last playable camera has to throw, even when the file does hold an entry at
        // that index.
        EXPECT_THROW(config.camera(config.cameraCount()), std::exception) << n;
    }
}

TEST_F(DatasetConfigurationTest, AnAbsoluteFileNameStandsAsItIsARelativeOneIsFoundBesideTheFile)
{
    struct Case {
        std::string filename;
        std::string recording;
    };
    // Relative names are joined to the folder as written. The ".." in the last case stays in the
    // path and is not resolved.
    for (const Case& c :
         {Case{"/data/elsewhere/cam0.mkv", "/data/elsewhere/cam0.mkv"}, Case{"cam0.mkv", (dir / "cam0.mkv").string()},
          Case{"sub/cam0.mkv", (dir / "sub/cam0.mkv").string()},
          Case{"../up/cam0.mkv", (dir / "../up/cam0.mkv").string()}}) {
        DatasetConfiguration config(write(R"({"camera": [)" + cameraJson(c.filename, identityRows) + "]}"));
        EXPECT_EQ(config.camera(0).recordingPath, c.recording) << c.filename;
    }
}

TEST_F(DatasetConfigurationTest, AFileThatIsNotJsonIsNamedByWhatItLooksLike)
{
    struct Case {
        std::string bytes;
        std::string kind;
    };
    // Some strings hold a zero byte, so their length is given; built from a plain literal, they
    // would end at that byte.
    const std::vector<Case> cases = {
        {std::string("\x1a\x45\xdf\xa3\x9f\x42\x86\x81\x01", 9), "a Matroska file (a recording)"},
        {"\x89PNG\r\n\x1a\n", "a PNG image"},
        {"\xff\xd8\xff\xe0", "a JPEG image"},
        {std::string("PK\x03\x04\x14\x00", 6), "a ZIP archive"},
        {std::string("\x01\x02\x00\x05", 4), "binary data"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DatasetConfiguration::contentKind(c.bytes), c.kind);
        // The 32 control bytes make the content longer than the bytes that identify it. The answer
        // has to stay the same with them.
        const std::string error = errorOf(c.bytes + std::string(32, '\x07'));
        EXPECT_NE(error.find("not a cameraconfig.json: it looks like " + c.kind + ", not JSON"), std::string::npos)
            << error;
    }
    // Text that fails to parse is not guessed at: the parser says where it fails.
    EXPECT_EQ(DatasetConfiguration::contentKind("camera = 1\n"), "");
    EXPECT_NE(errorOf("camera = 1\n").find("it is not valid JSON (parse error at line 1"), std::string::npos);
}

TEST_F(DatasetConfigurationTest, APoseThatIsNotARigidMotionIsNamedAndStillUsed)
{
    struct Case {
        const char* name;
        std::string trafo;
        std::string problem; // empty: rigid
    };
    // Each pose that is not rigid is picked for the check it has to fail. The sheared one has axes
    // of length 1, as 0.9950372 and 0.0995037 squared add up to 1, so only the angle gives it
    // away. The mirrored one has unit axes at right angles. The all-zero one would fail the scale
    // check too, but its last row has to be reported first. The seven-digit pose has to pass in
    // spite of its rounding.
    const Case cases[] = {
        {"identity", identityRows, ""},
        {"turned 30 degrees about y and moved",
         "[[0.8660254,0,0.5,1.2],[0,1,0,1.5],[-0.5,0,0.8660254,-2.25],[0,0,0,1]]", ""},
        {"a real rig's pose to seven digits",
         "[[-0.9997506,-0.0212316,0.0069199,-0.0110291],[0.0186178,-0.963599,-0.2667027,1.5394114],"
         "[0.0123305,-0.2665073,0.963754,-2.2254984],[0,0,0,1]]",
         ""},
        {"scaled", "[[2,0,0,0],[0,2,0,0],[0,0,2,0],[0,0,0,1]]",
         "its rotation scales the camera's x, y and z axes by 2, 2 and 2, not 1"},
        {"one axis scaled", "[[1,0,0,0],[0,1,0,0],[0,0,1.01,0],[0,0,0,1]]",
         "its rotation scales the camera's x, y and z axes by 1, 1 and 1.01, not 1"},
        {"sheared", "[[1,0,0,0],[0,0.9950372,0.0995037,0],[0,0.0995037,0.9950372,0],[0,0,0,1]]",
         "its rotation does not keep the camera's axes at right angles"},
        {"mirrored", "[[-1,0,0,0],[0,1,0,0],[0,0,1,0],[0,0,0,1]]",
         "it mirrors the scene (its rotation's determinant is negative)"},
        {"transposed", "[[0.8660254,0,-0.5,0],[0,1,0,0],[0.5,0,0.8660254,0],[1.2,1.5,-2.25,1]]",
         "its last row is (1.2, 1.5, -2.25, 1), not (0, 0, 0, 1); it looks transposed: the translation belongs in "
         "the last column"},
        {"all zero", "[[0,0,0,0],[0,0,0,0],[0,0,0,0],[0,0,0,0]]", "its last row is (0, 0, 0, 0), not (0, 0, 0, 1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path =
            write(R"({"camera": [)" + cameraJson("a.mkv", identityRows) + "," + cameraJson("b.mkv", c.trafo) + "]}");
        DatasetConfiguration config(path);
        // Camera 0 has the identity pose, so a problem reported here would have been carried over
        // from the other camera.
        EXPECT_EQ(config.camera(0).poseProblem, "");
        const DatasetConfiguration::Camera camera = config.camera(1);
        // The static check gives the bare reason, while the camera's own text below wraps it in
        // the path, the camera number and the remark that the points are still placed.
        EXPECT_EQ(DatasetConfiguration::rigidityProblem(camera.transform), c.problem);
        EXPECT_EQ(camera.poseProblem, c.problem.empty() ? std::string()
                                                        : path + ": camera 1: \"trafo\" is not a rigid motion: " +
                                                              c.problem + "; its points are placed as it says");
        // Kept as the file says, whatever it is.
        DatasetConfiguration same(write(R"({"camera": [)" + cameraJson("b.mkv", c.trafo) + "]}"));
        // The second file replaced the first on disk, so this compares with the matrix already
        // read. The same pose has to give the same values as camera 0 and as camera 1.
        EXPECT_EQ(same.camera(0).transform, camera.transform);
    }
}
