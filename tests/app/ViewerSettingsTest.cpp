/*
 * Checks the viewer's remembered settings at two levels. The first three tests use ViewerSettings
 * alone: the order and length of its recent list, a save and load through a file, and the default
 * path taken from the environment. The last one runs two MainLoops one after the other on the same
 * settings file, so what the first opened has to reach the second through that file. Files go to a
 * temporary folder that each test makes for itself and removes at its end.
 */
#include "app/MainLoop.h"
#include "app/SettingsWindow.h"
#include "app/ViewerSettings.h"

#include "GuiDriver.h"
#include "support/GeneratedDataset.h"
#include "support/GLDebugOutput.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The process id in the name keeps test processes running side by side apart, and a folder left
// over under the same name is emptied first. The caller removes the folder.
fs::path scratch(const std::string& name)
{
    const fs::path dir = fs::temp_directory_path() / ("veltrix-settings-" + name + "-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

} // namespace

TEST(ViewerSettings, RecentKeepsEightNewestFirstWithoutRepeats)
{
    ViewerSettings settings;
    // Ten different paths overflow the list of eight by two, so /d0 and /d1 drop out and /d9 down
    // to /d2 remain.
    for (int i = 0; i < 10; ++i)
        settings.addRecent("/d" + std::to_string(i) + "/cameraconfig.json");
    ASSERT_EQ(settings.recent.size(), 8u);
    EXPECT_EQ(settings.recent.front(), "/d9/cameraconfig.json");
    EXPECT_EQ(settings.recent.back(), "/d2/cameraconfig.json");
    // /d5 is already in the list, so adding it again moves it to the front and pushes nothing else
    // out.
    settings.addRecent("/d5/cameraconfig.json");
    ASSERT_EQ(settings.recent.size(), 8u);
    EXPECT_EQ(settings.recent.front(), "/d5/cameraconfig.json");
    EXPECT_EQ(std::count(settings.recent.begin(), settings.recent.end(), "/d5/cameraconfig.json"), 1);
}

TEST(ViewerSettings, SavedSettingsReadBackAndBadFilesGiveWhatTheyCan)
{
    const fs::path dir = scratch("file");
    ViewerSettings saved;
    saved.addRecent("/a/cameraconfig.json");
    saved.addRecent("/b/cameraconfig.json");
    saved.lastFolder = "/b";
    const fs::path path = dir / "nested" / "settings.json";
    ASSERT_TRUE(saved.save(path)) << "the folder is made";
    ViewerSettings read;
    EXPECT_TRUE(read.load(path));
    EXPECT_EQ(read.recent, saved.recent);
    EXPECT_EQ(read.lastFolder, "/b");

    struct Case {
        const char* name;
        // Without a value no file is written at all, which is a different case from an empty file.
        std::optional<std::string> bytes;
        // Serves as load's expected result and also says whether stderr must stay empty.
        bool usable;
        size_t recent;
        std::string lastFolder;
    };
    // A missing file counts as usable and silent. A list of the wrong type still lets lastFolder
    // through. The oversized case is valid JSON followed by 70000 spaces, so its size alone must
    // make it fail.
    const Case cases[] = {
        {"missing", std::nullopt, true, 0, ""},
        {"not json", std::string("{ recent"), false, 0, ""},
        {"an array", std::string("[1, 2]"), false, 0, ""},
        {"recent not a list", std::string(R"({"recent": 3, "lastFolder": "/x"})"), false, 0, "/x"},
        {"non-strings skipped", std::string(R"({"recent": ["/a", 4, "/b"]})"), true, 2, ""},
        {"more than eight", std::string(R"({"recent": ["1","2","3","4","5","6","7","8","9","10"]})"), true, 8, ""},
        {"oversized", std::string(R"({"recent": []})") + std::string(70000, ' '), false, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir / "case.json";
        fs::remove(file);
        if (c.bytes)
            std::ofstream(file, std::ios::binary) << *c.bytes;
        ViewerSettings settings;
        // load must replace what was there even when it fails: "not json" expects 0 entries, and a
        // surviving /stale would make it 1.
        settings.addRecent("/stale");
        testing::internal::CaptureStderr();
        EXPECT_EQ(settings.load(file), c.usable);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(settings.recent.size(), c.recent);
        EXPECT_EQ(settings.lastFolder, c.lastFolder);
        EXPECT_EQ(err.empty(), c.usable) << err;
        if (!c.usable) {
            EXPECT_NE(err.find(file.string()), std::string::npos) << err;
        }
    }
    fs::remove_all(dir);
}

TEST(ViewerSettings, TheFileLivesInTheUsersConfigurationFolder)
{
    const char* savedConfig = std::getenv("XDG_CONFIG_HOME");
    const char* savedHome = std::getenv("HOME");
    // Copied before the loop because setenv may invalidate what getenv returned; afterwards the
    // two pointers serve only as null tests.
    const std::string config = savedConfig ? savedConfig : "", home = savedHome ? savedHome : "";
    struct Case {
        const char* config;
        const char* home;
        const char* expected;
    };
    // An empty XDG_CONFIG_HOME counts as unset and falls back to .config under HOME; with both
    // empty the path is empty too.
    for (const Case& c : {Case{"/cfg", "/home/u", "/cfg/veltrix/settings.json"},
                          Case{"", "/home/u", "/home/u/.config/veltrix/settings.json"}, Case{"", "", ""}}) {
        setenv("XDG_CONFIG_HOME", c.config, 1);
        setenv("HOME", c.home, 1);
        EXPECT_EQ(ViewerSettings::defaultPath().string(), c.expected) << c.config << " " << c.home;
    }
    // A variable that was unset is removed again, since leaving it empty would not be the same
    // state for later tests.
    savedConfig ? setenv("XDG_CONFIG_HOME", config.c_str(), 1) : unsetenv("XDG_CONFIG_HOME");
    savedHome ? setenv("HOME", home.c_str(), 1) : unsetenv("HOME");
}

TEST(ViewerSettings, AnOpenedDatasetIsRememberedForTheNextRun)
{
    const std::string config = generatedDataset(8);
    const fs::path dir = scratch("run");
    MainLoopOptions options{true, 300, 900, 0};
    options.settingsPath = dir / "settings.json";
    {
        // The first run lives in this inner scope, so it is destroyed before the second one starts
        // from the same settings file.
        MainLoop loop;
        ASSERT_EQ(loop.startUp(options), 0);
        gl_debug_output::enable();
        loop.techniqueSelection = 99;
        loop.openDataset(1, config);
        ASSERT_TRUE(loop.currentSource) << loop.loadError;
        testing::internal::CaptureStderr();
        loop.openDataset(1, (dir / "missing.json").string());
        testing::internal::GetCapturedStderr();
    }
    MainLoop next;
    ASSERT_EQ(next.startUp(options), 0);
    gl_debug_output::enable();
    // The list holds the absolute, normalised path, so the expected value is brought into that
    // form before comparing.
    const fs::path canonical = fs::absolute(config).lexically_normal();
    ASSERT_EQ(next.settings.recent.size(), 1u) << "a failed load is not remembered";
    EXPECT_EQ(next.settings.recent[0], canonical.string());
    EXPECT_EQ(next.fileDialog->currentDirectory, canonical.parent_path()) << "the dialog starts where it was left";
    next.techniqueSelection = 99;
    GuiDriver gui(next);
    gui.frames(2);
    EXPECT_TRUE(gui.has("Settings", "Recent"));
    // The dataset is labelled by its folder's name, while a path such as /x/take.json keeps its
    // file name.
    EXPECT_EQ(SettingsWindow::recentLabel(canonical.string()), canonical.parent_path().filename().string());
    EXPECT_EQ(SettingsWindow::recentLabel("/x/take.json"), "take.json");
    fs::remove_all(dir);
}
