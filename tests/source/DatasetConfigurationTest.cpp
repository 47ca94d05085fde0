#include "source/DatasetConfiguration.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

class DatasetConfigurationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = std::filesystem::temp_directory_path() / ("veltrix-config-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::string write(const std::string& text)
    {
        const auto p = dir / "cameraconfig.json";
        std::ofstream(p) << text;
        return p.string();
    }

    // The error text of reading every camera up to `cameras`.
    std::string errorOf(const std::string& text, int cameras = 7)
    {
        try {
            DatasetConfiguration config(write(text));
            for (int t = 0; t < cameras; ++t)
                config.camera(t);
        } catch (const std::exception& e) {
            return e.what();
        }
        return {};
    }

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
    EXPECT_FLOAT_EQ(a.transform(3, 0), 0.5f);
    EXPECT_FLOAT_EQ(a.transform(3, 1), 0.0f);
    EXPECT_EQ(a.recordingPath, (dir / "a.mkv").string());
}

TEST_F(DatasetConfigurationTest, BooleansAndIntegersConvertToFloats)
{
    DatasetConfiguration config(write(R"({"camera": [)" +
                                      cameraJson("a.mkv", "[[true,false,0,2],[0,1,0,0],[0,0,1,0],[0,0,0,1]]") + "]}"));
    const Mat4 m = config.camera(0).transform;
    EXPECT_EQ(m(0, 0), 1.0f);
    EXPECT_EQ(m(1, 0), 0.0f);
    EXPECT_EQ(m(3, 0), 2.0f);
}

TEST_F(DatasetConfigurationTest, NineCamerasUseTheFirstSevenOnlyAndOtherMembersAreIgnored)
{
    std::string json = R"({"version": 3, "system": {"x": 1}, "camera": [)";
    for (int t = 0; t < 9; ++t)
        json += std::string(t ? "," : "") + (t < 7 ? cameraJson("cam" + std::to_string(t) + ".mkv", identityRows)
                                                   : std::string(R"({"filename": 5})"));
    json += "]}";
    EXPECT_EQ(errorOf(json), "");
}

TEST_F(DatasetConfigurationTest, ParentDirectoryRuleForBothSeparators)
{
    struct Case {
        const char* path;
        const char* directory;
    };
    for (const Case c : {Case{"/data/set1/cameraconfig.json", "/data/set1/"}, Case{"C:\\data\\set1\\c.json", "C:\\data\\set1/"},
                         Case{"/data//set1//c.json", "/data//set1/"}, Case{"/c.json", "/"}, Case{"c.json", "./"},
                         Case{"rel/c.json", "rel/"}})
        EXPECT_EQ(DatasetConfiguration::directoryOf(c.path), c.directory) << c.path;
}

TEST_F(DatasetConfigurationTest, ErrorsNameTheFileAndCarryTheLibraryText)
{
    struct Case {
        std::string json;
        std::string expected;
    };
    std::string six = R"({"camera": [)";
    for (int t = 0; t < 6; ++t)
        six += std::string(t ? "," : "") + cameraJson("c.mkv", identityRows);
    six += "]}";
    const std::vector<Case> cases = {
        {"", "unexpected end of input"},
        {"{\"camera\": [", "parse error at line 1, column 13"},
        {six, "camera 6: [json.exception.type_error.302] type must be string, but is null"},
        {"{}", "camera 0: [json.exception.type_error.302] type must be string, but is null"},
        {"[1, 2]", "cannot use operator[] with a string argument with array"},
        {R"({"camera": 5})", "cannot use operator[] with a numeric argument with number"},
        {R"({"camera": [7]})", "camera 0: [json.exception.type_error.305] cannot use operator[] with a string argument with number"},
        {R"({"camera": [{"filename": 3}]})", "type must be string, but is number"},
        {R"({"camera": [)" + cameraJson("a.mkv", R"([[1,0,0,"x"],[0,1,0,0],[0,0,1,0],[0,0,0,1]])") + "]}",
         "type must be number, but is string"},
        {R"({"camera": [)" + cameraJson("a.mkv", "[[1,0,0],[0,1,0],[0,0,1]]") + "]}",
         "camera 0: \"trafo\" holds 9 values, a 4 x 4 matrix needs 16"},
        {R"({"camera": [{"filename": "a.mkv"}]})", "camera 0: \"trafo\" holds 0 values"},
    };
    for (const Case& c : cases) {
        const std::string error = errorOf(c.json);
        EXPECT_EQ(error.rfind((dir / "cameraconfig.json").string() + ": ", 0), 0u) << error;
        EXPECT_NE(error.find(c.expected), std::string::npos) << "json: " << c.json << "\nerror: " << error;
    }
    // A file that is not there reads as empty input, named.
    try {
        DatasetConfiguration config((dir / "missing.json").string());
        FAIL() << "no error for a missing file";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("missing.json: "), std::string::npos);
    }
}
