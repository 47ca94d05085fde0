/*
 * Runs the real MainLoop and its settings window with simulated clicks, keys and file choices,
 * then checks the loop's fields and the text shown. A source is loaded in steps: a new
 * sourceModeSelection opens the file dialog on the next frame, pendingSourceMode remembers the
 * choice, and confirming a file loads it and sets appliedSourceMode. The fixture's helpers walk
 * through these steps, and tests that need their own start options or window size build a MainLoop
 * themselves. Later tests cover the command line, failed loads, the keys and the time slider,
 * where the playback thread runs beside the test.
 */
#include "app/MainLoop.h"
#include "app/SettingsWindow.h"
#include "render/SimpleMeshRenderer.h"
#include "render/SplatRenderer.h"
#include "render/Veltrix.h"
#include "source/AzureKinectMKVStreamer.h"

#include "GuiDriver.h"
#include "support/TestSources.h"
#include "support/BufferedWindow.h"
#include "support/CallbackGate.h"
#include "support/GeneratedDataset.h"
#include "support/VeltrixTableAccess.h"
#include "support/GLDebugOutput.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <GLFW/glfw3.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

// Holds a started loop and the driver that feeds it input. The helpers advance frames themselves,
// so the loop's fields can be checked as soon as they return.
class SettingsWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(loop.startUp(MainLoopOptions{true, 300, 900, 0}), 0) << "no display?";
        gl_debug_output::enable();
        loop.techniqueSelection = 0; // splats: cheap on a software rasteriser
        gui.frames(2);
    }

    // Looks at ImGui's popup stack, so it is true for whichever popup is open, not just the file
    // dialog.
    bool dialogOpen() const { return !GImGui->OpenPopupStack.empty(); }

    // Chooses the streamed mode and the dataset in the dialog; the source, null if none plays.
    AzureKinectMKVStreamer* openStreamed(const std::string& config)
    {
        // Changing the selection only takes effect in the frame that follows, which opens the
        // dialog; confirm may run only after that.
        loop.sourceModeSelection = 1;
        gui.frame();
        confirm(config);
        // A dynamic_cast of a null pointer gives null, so a failed load and a source of another
        // type look the same to the caller.
        return dynamic_cast<AzureKinectMKVStreamer*>(loop.currentSource.get());
    }

    // Presses and lets go of a key (with Shift held around it), then runs a few frames.
    void tap(int key, bool shift = false)
    {
        InputEvent e;
        e.kind = InputEvent::Key;
        // Shift goes down first and comes up last, so the key's press and release both happen
        // while it is held; without shift the two outer events are skipped.
        for (const auto& [code, down] :
             {std::pair{GLFW_KEY_LEFT_SHIFT, true}, {key, true}, {key, false}, {GLFW_KEY_LEFT_SHIFT, false}}) {
            if (code == GLFW_KEY_LEFT_SHIFT && !shift)
                continue;
            e.code = code;
            e.down = down;
            loop.input.push(e);
        }
        gui.frames(5);
    }

    // What the dialog reports when the user double-clicks a file.
    void confirm(const std::string& path)
    {
        const std::filesystem::path p(path);
        // A fatal assertion in a helper returns from the helper alone, not from the test, so
        // callers still have to check that a source was loaded.
        ASSERT_TRUE(loop.fileDialog->setDirectory(p.parent_path()));
        loop.fileDialog->selectedNames = {p.filename()};
        loop.fileDialog->confirmed = true;
        ImGui::ClosePopupToLevel(0, true); // as the dialog does when it confirms
        // Gtest allows one stdout capture at a time: a caller may capture stderr around confirm,
        // but not stdout.
        testing::internal::CaptureStdout();
        gui.frame();
        testing::internal::GetCapturedStdout();
        // Sweeps take hundreds of frames: drawing seven clouds in each would dominate.
        loop.techniqueSelection = 99;
        // The technique stays at 99 after confirm, so a test that looks at a renderer must choose
        // its technique afterwards.
        gui.frame();
    }

    MainLoop loop;
    // Declared after loop because it is built from it; members are destroyed in reverse, so the
    // driver goes first.
    GuiDriver gui{loop};
};

} // namespace

TEST(SettingsWindowRam, EstimateIsTheCeilingOf58MegabytesPerFrameSet)
{
    // 17 frames are 986 MB and fit in 1 GB, 18 are 1044 MB and need 2. A gigabyte is 1000 MB here:
    // 1000 frames give exactly 58. Zero frames need nothing.
    for (const auto& [frames, gb] : {std::pair{0, 0}, {1, 1}, {200, 12}, {1000, 58}, {17, 1}, {18, 2}})
        EXPECT_EQ(SettingsWindow::requiredRamGB(frames), gb) << frames;
}

TEST_F(SettingsWindowTest, WithoutASourceThereAreNoPlaybackControls)
{
    EXPECT_EQ(loop.appliedSourceMode, 0);
    // A set of the widget IDs found in the window, so controls are looked up by ID. What follows
    // ## in a label is not displayed but still counts towards the ID.
    const auto shown = gui.items("Settings");
    const auto has = [&](const char* label) { return shown.count(GuiDriver::idOf("Settings", label)) > 0; };
    EXPECT_TRUE(has("##1"));
    EXPECT_TRUE(has("Max Frames"));
    EXPECT_FALSE(has("Load new Scene"));
    EXPECT_FALSE(has(" Play "));
    EXPECT_FALSE(has("Pause"));
    EXPECT_FALSE(has("##123"));
}

TEST_F(SettingsWindowTest, ChoosingAModeOpensTheDialogAndConfirmingLoadsTheDataset)
{
    const std::string config = generatedDataset(8);
    loop.sourceModeSelection = 1;
    gui.frame();
    // The choice waits here until a file is confirmed; no source has been made yet.
    EXPECT_EQ(loop.pendingSourceMode, 1);
    EXPECT_EQ(loop.sourceModeSelection, 0) << "the combo must keep the mode of the source that exists";
    EXPECT_TRUE(dialogOpen());
    EXPECT_EQ(loop.currentSource, nullptr);

    confirm(config);
    auto* source = dynamic_cast<AzureKinectMKVStreamer*>(loop.currentSource.get());
    ASSERT_NE(source, nullptr);
    EXPECT_FALSE(source->realtime);
    EXPECT_EQ(loop.appliedSourceMode, 1);
    EXPECT_EQ(loop.sourceModeSelection, 1);
    EXPECT_FALSE(loop.fileDialog->isConfirmed()) << "the selection is cleared after loading";

    // The streamed-only controls are there; the pause button works and turns into " Play ".
    const auto shown = gui.items("Settings");
    EXPECT_TRUE(shown.count(GuiDriver::idOf("Settings", "Realtime (Skip Frames)")));
    EXPECT_TRUE(shown.count(GuiDriver::idOf("Settings", "High Resolution Encoding")));
    // Occlusion-aware colour is on until the checkbox turns it off, and back on.
    ASSERT_TRUE(shown.count(GuiDriver::idOf("Settings", "Occlusion-Aware Colour")));
    EXPECT_TRUE(occlusionAwareColour);
    ASSERT_TRUE(gui.click("Settings", "Occlusion-Aware Colour", 30));
    EXPECT_FALSE(occlusionAwareColour);
    ASSERT_TRUE(gui.click("Settings", "Occlusion-Aware Colour", 30));
    EXPECT_TRUE(occlusionAwareColour);
    // The button's label changes with the state and so does its ID, which is why resuming needs a
    // click on " Play ", spaces included.
    ASSERT_TRUE(gui.click("Settings", "Pause", 30));
    EXPECT_FALSE(source->playing);
    ASSERT_TRUE(gui.click("Settings", " Play ", 30));
    EXPECT_TRUE(source->playing);
}

TEST_F(SettingsWindowTest, CancelKeepsTheSourceAndLoadNewSceneUsesThePendingMode)
{
    const std::string config = generatedDataset(8);
    BufferedWindow bufferedWindow(0); // the default window starts after this short recording's end
    loop.sourceModeSelection = 2;
    gui.frame();
    confirm(config);
    // The shortened window has to stay in force until confirm has finished the load.
    bufferedWindow.restore();
    ASSERT_TRUE(loop.currentSource) << loop.loadError;
    // A buffered source runs in realtime, whereas the streamed one in the test above starts with
    // realtime off.
    EXPECT_TRUE(dynamic_cast<FileStreamer*>(loop.currentSource.get())->realtime);
    // Buffered: neither streamed-only checkbox, but loop and playback controls.
    const auto shown = gui.items("Settings");
    EXPECT_FALSE(shown.count(GuiDriver::idOf("Settings", "Realtime (Skip Frames)")));
    EXPECT_FALSE(shown.count(GuiDriver::idOf("Settings", "High Resolution Encoding")));
    EXPECT_TRUE(shown.count(GuiDriver::idOf("Settings", "Loop")));
    // The colour setting shows with every dataset source (it applies to the next load here).
    EXPECT_TRUE(shown.count(GuiDriver::idOf("Settings", "Occlusion-Aware Colour")));

    // Choose streamed, then leave the dialog without a file.
    const Streamer* buffered = loop.currentSource.get();
    loop.sourceModeSelection = 1;
    gui.frame();
    // Closing the popup without setting confirmed is how a cancel looks to the loop.
    ImGui::ClosePopupToLevel(0, true);
    gui.frames(2);
    EXPECT_EQ(loop.currentSource.get(), buffered);
    // The combo returns to the mode of the source that still exists, while the cancelled choice
    // stays pending for the button below.
    EXPECT_EQ(loop.sourceModeSelection, 2);

    ASSERT_TRUE(gui.click("Settings", "Load new Scene"));
    // Asking for a new scene pauses the current one while the dialog is open.
    EXPECT_FALSE(dynamic_cast<FileStreamer*>(loop.currentSource.get())->playing);
    EXPECT_TRUE(dialogOpen());
    confirm(config);
    EXPECT_NE(loop.currentSource.get(), buffered);
    EXPECT_EQ(loop.appliedSourceMode, 1) << "the cancelled choice is the mode of the next load";
}

TEST_F(SettingsWindowTest, AFailedLoadKeepsTheOldSourceAndSaysWhy)
{
    // The process ID in the name keeps test runs going on at the same time out of each other's
    // directory.
    const auto dir = std::filesystem::temp_directory_path() / ("veltrix-bad-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // The temporary stream is destroyed at the end of the statement, so the file is written and
    // closed before the load reads it.
    std::ofstream(dir / "cameraconfig.json") << "{ not json";
    auto old = std::make_shared<TestStreamer>(0);
    loop.setSource(old);
    loop.sourceModeSelection = 1;
    gui.frame();
    testing::internal::CaptureStderr();
    confirm((dir / "cameraconfig.json").string());
    const std::string err = testing::internal::GetCapturedStderr();
    // Compares the pointers: the same source object must survive, not one like it.
    EXPECT_EQ(loop.currentSource, old);
    // The message for the user names the file, while the JSON parser's own words are looked for on
    // stderr.
    EXPECT_NE(loop.loadError.find((dir / "cameraconfig.json").string()), std::string::npos) << loop.loadError;
    EXPECT_NE(err.find("parse error"), std::string::npos) << err;
    std::filesystem::remove_all(dir);
}

TEST_F(SettingsWindowTest, TechniqueSectionFollowsTheRenderer)
{
    EXPECT_NE(dynamic_cast<SplatRenderer*>(loop.currentRenderer.get()), nullptr);
    EXPECT_TRUE(gui.has("Settings", "Point Size"));
    EXPECT_FALSE(gui.has("Settings", "Max edge length"));
    loop.techniqueSelection = 1;
    // The renderer is exchanged during the frame, so the new one can be fetched only after it; a
    // pointer taken earlier would belong to the previous renderer.
    gui.frame();
    auto* mesh = dynamic_cast<SimpleMeshRenderer*>(loop.currentRenderer.get());
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->maxEdgeLength, 0.05f) << "settings start at the class's values";
    EXPECT_TRUE(gui.has("Settings", "Max edge length"));
    EXPECT_FALSE(gui.has("Settings", "Point Size"));
}

TEST_F(SettingsWindowTest, VeltrixBalancesCameraColoursUntilItsBoxTurnsThatOff)
{
    loop.techniqueSelection = 2;
    gui.frame();
    auto* veltrix = dynamic_cast<Veltrix*>(loop.currentRenderer.get());
    ASSERT_NE(veltrix, nullptr);
    EXPECT_TRUE(veltrix->balanceCameraColours);
    // Clicked off and on again, which shows that the box both reads and writes the renderer's own
    // field.
    ASSERT_TRUE(gui.click("Settings", "Balance Camera Colours", 30));
    EXPECT_FALSE(veltrix->balanceCameraColours);
    ASSERT_TRUE(gui.click("Settings", "Balance Camera Colours", 30));
    EXPECT_TRUE(veltrix->balanceCameraColours);
}

TEST_F(SettingsWindowTest, VeltrixSaysWhyItDrawsNothingOnADriverThatCannotCompleteItsBuffers)
{
    loop.techniqueSelection = 2;
    gui.frame();
    auto* veltrix = dynamic_cast<Veltrix*>(loop.currentRenderer.get());
    ASSERT_NE(veltrix, nullptr);
    EXPECT_TRUE(gui.has("Settings", "Gauss H"));
    // Damages one of Veltrix's framebuffers on purpose; the problem is noticed and reported when
    // the next cloud is drawn.
    ASSERT_TRUE(VeltrixTableAccess::breakFirstAttachment(*veltrix, "normalFramebuffers"));
    auto cloud = std::make_shared<OrganizedPointCloud>();
    // The cloud has Veltrix's own camera size. The trailing () fills both arrays with zeros, four
    // values per pixel.
    cloud->width = Veltrix::cameraWidth;
    cloud->height = Veltrix::cameraHeight;
    cloud->positions.reset(new float[size_t(cloud->width) * cloud->height * 4]());
    cloud->colors.reset(new uint8_t[size_t(cloud->width) * cloud->height * 4]());
    // The damage alone must not show yet, so the text found later comes from the drawing in
    // between.
    EXPECT_EQ(gui.settingsText().find("Veltrix cannot draw"), std::string::npos);
    veltrix->setPointClouds({cloud});
    testing::internal::CaptureStdout();
    gui.frame();
    testing::internal::GetCapturedStdout();
    // An empty string means no problem; checked first because searching for an empty string would
    // succeed in whatever text is shown.
    ASSERT_FALSE(veltrix->framebufferProblem().empty());
    const std::string text = gui.settingsText();
    EXPECT_NE(text.find(veltrix->framebufferProblem()), std::string::npos) << text;
    EXPECT_NE(text.find("normalFramebuffers[0]"), std::string::npos) << text;
    // The technique's own controls stay.
    EXPECT_TRUE(gui.has("Settings", "Gauss H"));
    EXPECT_TRUE(gui.has("Settings", "Reimpl. Filters"));
}

// Does without the fixture because the options have to be given to startUp, which SetUp has
// already called there.
TEST(StartUpOpening, TheCommandLinesDatasetModeTechniqueAndTimeAreApplied)
{
    const std::string config = generatedDataset(8);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool loads;
        int mode;
        int technique;
        bool paused;
    };
    const Case cases[] = {
        {"streamed, defaults", {config}, true, 1, 2, false},
        {"buffered splats at 0.1 s",
         {config, "--mode", "buffered", "--technique", "splats", "--time", "0.1"},
         true,
         2,
         0,
         true},
        // No source plays after the failure: the combo shows "- No streamer selected -".
        {"a missing file", {config + ".missing", "--technique", "mesh"}, false, 0, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MainLoopOptions options{true, 300, 900, 0};
        std::vector<std::string> errors;
        ASSERT_TRUE(options.commandLine.parse(c.args, errors));
        // Made before startUp, since that call already begins to open the dataset, and restored
        // after the first frame.
        BufferedWindow bufferedWindow(0);
        MainLoop loop;
        testing::internal::CaptureStderr();
        ASSERT_EQ(loop.startUp(options), 0);
        gl_debug_output::enable();
        // Dataset, technique and time must all be in effect after this single frame.
        loop.frame();
        testing::internal::GetCapturedStderr();
        bufferedWindow.restore();
        // Also checked for the missing file: the technique from the command line applies although
        // the load fails.
        EXPECT_EQ(loop.appliedTechnique, c.technique);
        EXPECT_EQ(loop.appliedSourceMode, c.mode);
        auto* source = dynamic_cast<AzureKinectMKVStreamer*>(loop.currentSource.get());
        ASSERT_EQ(source != nullptr, c.loads) << loop.loadError;
        if (!c.loads) {
            // Shown where a failed choice in the dialog is shown.
            EXPECT_NE(loop.loadError.find(c.args[0]), std::string::npos) << loop.loadError;
            continue;
        }
        EXPECT_EQ(source->realtime.load(), c.mode == 2);
        // Giving a time also pauses the source, so that the frame asked for stays on screen.
        EXPECT_EQ(!source->playing, c.paused);
        if (c.paused) {
            EXPECT_FLOAT_EQ(source->currentTime.load(), 0.1f);
        }
    }
}

// The command line's time is for its dataset. When that load fails (a buffered one runs beside
// the window, and may end after the user has opened another dataset meanwhile, as here before
// the first frame), the dataset playing then keeps playing from its own position.
TEST(StartUpOpening, TheStartTimeIsNotAppliedToAnotherDatasetWhenTheStartDatasetFails)
{
    const std::string config = generatedDataset(8);
    MainLoopOptions options{true, 300, 900, 0};
    std::vector<std::string> errors;
    ASSERT_TRUE(options.commandLine.parse({config + ".missing", "--time", "0.1"}, errors));
    MainLoop loop;
    testing::internal::CaptureStderr();
    ASSERT_EQ(loop.startUp(options), 0);
    testing::internal::GetCapturedStderr();
    // The start dataset has failed by now, but its start time must not reach the dataset opened
    // next.
    ASSERT_EQ(loop.currentSource, nullptr);
    testing::internal::CaptureStdout();
    // Called directly, without the dialog, to get a dataset in before the first frame.
    loop.openDataset(1, config);
    testing::internal::GetCapturedStdout();
    auto* other = dynamic_cast<AzureKinectMKVStreamer*>(loop.currentSource.get());
    ASSERT_NE(other, nullptr) << loop.loadError;
    // A leftover start time would be applied in this frame.
    loop.frame();
    EXPECT_TRUE(other->playing) << "paused for the time the command line gave another dataset";
    EXPECT_NE(other->currentTime.load(), 0.1f);
    EXPECT_FALSE(loop.startTime) << "a start time kept for a dataset that is not coming";
}

TEST_F(SettingsWindowTest, AFailedLoadShowsTheSourceThatStillPlaysAndItsModeCanBeChosenAgain)
{
    const std::string good = generatedDataset(8);
    const auto dir = std::filesystem::temp_directory_path() / ("veltrix-fail-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string bad = (dir / "cameraconfig.json").string();
    // Valid JSON this time, so the load fails on the content and not in the parser.
    std::ofstream(bad) << R"({"files": []})";
    struct Case {
        int playing; // mode of the source loaded first, 0 for none
        int failing; // mode of the load that fails
    };
    // Both modes fail with nothing loaded, then each fails while a source of the other mode is
    // playing.
    for (const Case c : {Case{0, 1}, Case{0, 2}, Case{1, 2}, Case{2, 1}}) {
        SCOPED_TRACE("playing " + std::to_string(c.playing) + ", failing " + std::to_string(c.failing));
        // Mode 0 drops the source left from the previous round, so that a case with playing 0
        // really starts without one.
        loop.sourceModeSelection = 0;
        gui.frame();
        if (c.playing) {
            BufferedWindow bufferedWindow(0);
            loop.sourceModeSelection = c.playing;
            gui.frame();
            confirm(good);
            bufferedWindow.restore();
            ASSERT_TRUE(loop.currentSource) << loop.loadError;
        }
        // Null when nothing plays; the failed load must then leave it null as well.
        const Streamer* before = loop.currentSource.get();
        loop.sourceModeSelection = c.failing;
        gui.frame();
        ASSERT_TRUE(dialogOpen());
        testing::internal::CaptureStderr();
        confirm(bad);
        testing::internal::GetCapturedStderr();

        EXPECT_EQ(loop.currentSource.get(), before);
        EXPECT_EQ(loop.appliedSourceMode, c.playing);
        EXPECT_EQ(loop.sourceModeSelection, c.playing);
        const std::string text = gui.settingsText();
        EXPECT_NE(text.find(c.playing == 0   ? "- No streamer selected -"
                            : c.playing == 1 ? "CWIPC-SXR (Streamed)"
                                             : "CWIPC-SXR (Buffered)"),
                  std::string::npos)
            << text;
        // This checkbox belongs to the streamed mode, so its presence shows which source the
        // window believes it has.
        EXPECT_EQ(text.find("Realtime (Skip Frames)") != std::string::npos, c.playing == 1) << text;
        EXPECT_EQ(text.find("Please select \"Source\" to load a scene.") != std::string::npos, c.playing == 0) << text;
        EXPECT_NE(text.find("Could not load the dataset: " + bad), std::string::npos) << text;

        // The mode that failed opens the dialog again.
        loop.sourceModeSelection = c.failing;
        // The failed mode was not kept in the combo, so choosing it again counts as a change and
        // opens the dialog.
        gui.frame();
        EXPECT_TRUE(dialogOpen());
        EXPECT_EQ(loop.pendingSourceMode, c.failing);
        // Closes the dialog so that the next round starts without an open popup.
        ImGui::ClosePopupToLevel(0, true);
        gui.frames(2);
    }
    std::filesystem::remove_all(dir);
}

TEST_F(SettingsWindowTest, ACameraWhoseRecordingCannotBeOpenedIsNamedWithItsFileAndTheReason)
{
    const std::filesystem::path set = std::filesystem::path(generatedDataset(8)).parent_path();
    const auto dir = std::filesystem::temp_directory_path() / ("veltrix-camera-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    nlohmann::json config = nlohmann::json::parse(std::ifstream(set / "cameraconfig.json"));
    for (auto& camera : config["camera"]) {
        // Links stand in for the recordings, so the new directory holds a complete set without
        // copying the files.
        const std::string name = camera["filename"].get<std::string>();
        std::filesystem::create_symlink(set / name, dir / name);
    }
    // The index counts from 0, as the message does: this entry is reported as Camera 3.
    config["camera"][3]["filename"] = "missing.mkv";
    std::ofstream(dir / "cameraconfig.json") << config.dump();

    loop.sourceModeSelection = 1;
    gui.frame();
    testing::internal::CaptureStderr();
    confirm((dir / "cameraconfig.json").string());
    testing::internal::GetCapturedStderr();
    // One unreadable recording must not fail the whole load; the source plays with the other
    // cameras.
    ASSERT_TRUE(loop.currentSource) << loop.loadError;
    const std::string text = gui.settingsText();
    const std::string line = "Camera 3 is left out: " + (dir / "missing.mkv").string() + ": ";
    EXPECT_NE(text.find(line), std::string::npos) << text;
    // The search begins at camera 3's own line, so a reason printed above it for something else
    // cannot satisfy the check.
    EXPECT_NE(text.find("No such file", text.find(line)), std::string::npos) << text;
    EXPECT_EQ(text.find("Camera 2 is left out"), std::string::npos) << text;
    // Lets go of the source before the directory its files were opened from is removed.
    loop.sourceModeSelection = 0;
    gui.frame();
    std::filesystem::remove_all(dir);
}

TEST_F(SettingsWindowTest, KeysDrivePlaybackTechniqueViewAndHelpButRestWhileTextOrADialogHasThem)
{
    auto* source = openStreamed(generatedDataset(8));
    ASSERT_NE(source, nullptr);
    const auto time = [&] { return source->currentTime.load(); };

    ASSERT_TRUE(source->playing);
    // Paused first, so that from here on the position moves only when a key moves it.
    tap(GLFW_KEY_SPACE);
    EXPECT_FALSE(source->playing);
    tap(GLFW_KEY_HOME);
    EXPECT_EQ(time(), 0.0f);
    // The arrows step from the position, whether or not the first frame is shown yet.
    tap(GLFW_KEY_LEFT);
    EXPECT_EQ(time(), 0.0f) << "no frame before the first";
    tap(GLFW_KEY_RIGHT);
    const float second = time();
    // The position counts from the first timestamp, so the second frame lies at timestamps[1] -
    // timestamps[0].
    EXPECT_NEAR(second, float(source->streams[0]->timestamps[1] - source->streams[0]->timestamps[0]), 1e-4f);
    tap(GLFW_KEY_RIGHT, true);
    // A full second from the second frame passes the end of this eight-frame take, so the step is
    // cut to the duration; going back it is cut to 0.
    EXPECT_EQ(time(), source->duration()) << "one second on, at most to the end";
    tap(GLFW_KEY_LEFT, true);
    EXPECT_EQ(time(), 0.0f) << "one second back, at least to the start";
    const bool looping = source->loop;
    tap(GLFW_KEY_L);
    EXPECT_EQ(source->loop, !looping);
    // Back on: playing on at the end below, an eight-frame take would otherwise stop by itself.
    tap(GLFW_KEY_L);
    EXPECT_EQ(source->loop, looping);
    tap(GLFW_KEY_2);
    // The number keys count from 1 and the techniques from 0, so key 2 selects technique 1.
    EXPECT_EQ(loop.techniqueSelection, 1);
    // Back to 99, so that the many frames still to come do not draw the clouds.
    loop.techniqueSelection = 99;
    loop.camera.yaw = 1.0f;
    loop.camera.target[1] = 3.0f;
    tap(GLFW_KEY_R);
    EXPECT_EQ(loop.camera.yaw, OrbitCamera().yaw);
    EXPECT_EQ(loop.camera.target[1], OrbitCamera().target[1]);
    tap(GLFW_KEY_F1);
    EXPECT_TRUE(loop.keys.helpOpen);
    EXPECT_NE(ImGui::FindWindowByName("Keys"), nullptr);
    // H closes what F1 opened: both keys switch the same help window.
    tap(GLFW_KEY_H);
    EXPECT_FALSE(loop.keys.helpOpen);

    // With the file dialog open, Space is the dialog's.
    loop.fileDialog->open();
    gui.frames(2);
    ASSERT_TRUE(dialogOpen());
    tap(GLFW_KEY_SPACE);
    // Still paused from the first Space; had the key reached playback, it would have started it
    // again.
    EXPECT_FALSE(source->playing);
    if (dialogOpen())
        ImGui::ClosePopupToLevel(0, true);
    gui.frames(2);
    // And while a text field has the keyboard, no key acts, F neither.
    loop.inputHook = [](ImGuiIO&) { GImGui->WantTextInputNextFrame = 1; };
    // One frame with the hook makes ImGui want text input before the first key arrives.
    gui.frame();
    tap(GLFW_KEY_SPACE);
    tap(GLFW_KEY_F);
    EXPECT_FALSE(source->playing);
    EXPECT_FALSE(loop.filterPanelOpen);
    loop.inputHook = nullptr;
    gui.frames(2);
    // With the hook gone Space works again, which shows that it was the text field that held it
    // back.
    tap(GLFW_KEY_SPACE);
    EXPECT_TRUE(source->playing);
}

// Home and then an arrow, pressed while the playback thread is held in its callback at a
// later frame (it shows the first frame only when let go): the arrow steps from the first frame.
TEST_F(SettingsWindowTest, HomeThenAnArrowStepsFromTheFirstFrameBeforeItIsShown)
{
    auto* source = openStreamed(generatedDataset(8));
    ASSERT_NE(source, nullptr);
    const auto& ts = source->streams[0]->timestamps;
    // The position of frame j, counted from the first timestamp as currentTime is.
    const auto at = [&](size_t j) { return float(ts[j] - ts[0]); };
    tap(GLFW_KEY_SPACE);
    ASSERT_FALSE(source->playing);
    source->currentTime = at(5);
    // The playback thread takes the new position in its own time, so wait until it has shown frame
    // 5 before putting the gate in.
    ASSERT_TRUE(waitUntil([&] { return source->streams[0]->currentIndex.load() == 5; }));
    CallbackGate gate;
    source->setFrameCallback(gate.callback());
    // Moving on makes the thread show another frame and so enter the gate's callback, where it is
    // held.
    source->currentTime = at(6);
    ASSERT_TRUE(gate.waitHeld());
    const int32_t held = source->streams[0]->currentIndex.load();
    ASSERT_GE(held, 5);

    tap(GLFW_KEY_HOME);
    tap(GLFW_KEY_RIGHT);
    // The shown frame is still 5 or later, so a step counted from it would end at 6 or beyond;
    // frame 1 proves that the step starts from the position Home set.
    EXPECT_EQ(source->currentTime.load(), at(1));
    tap(GLFW_KEY_HOME);
    tap(GLFW_KEY_LEFT);
    EXPECT_EQ(source->currentTime.load(), 0.0f) << "no frame before the first";
    EXPECT_EQ(source->streams[0]->currentIndex.load(), held) << "the thread took a seek: the test proves nothing";
    gate.open();
    // The loop's own callback goes back in before the gate goes out of scope, so that the thread
    // is not left calling into it.
    source->setFrameCallback(loop.frameCallback);
}

// While the time slider is held the hand alone sets the position: the arrows and Home rest
// (their step would last one frame). And a drag begun on one dataset's time line ends with it:
// the dataset opened meanwhile (a background load ending) keeps its own position.
TEST_F(SettingsWindowTest, TheHeldTimeSliderAloneSetsThePositionAndLetsGoWhenTheDatasetChanges)
{
    auto* first = openStreamed(generatedDataset(8));
    ASSERT_NE(first, nullptr);
    tap(GLFW_KEY_SPACE);
    ASSERT_FALSE(first->playing);
    // The window's inner area stands in for the slider's track, so a share of its width is only
    // roughly the same share of the time line.
    const ImRect track = ImGui::FindWindowByName("Settings")->InnerRect;
    const auto along = [&](float share) {
        return ImVec2(track.Min.x + (track.Max.x - track.Min.x) * share, gui.mousePosition().y);
    };

    ASSERT_TRUE(gui.press("Settings", "##123"));
    // Halfway along, with a wide tolerance of a quarter to three quarters of the duration, because
    // the track is approximate.
    gui.moveTo(along(0.5f));
    const float dragged = first->currentTime.load();
    EXPECT_GT(dragged, first->duration() * 0.25f) << "the drag moves the position";
    EXPECT_LT(dragged, first->duration() * 0.75f) << "the drag moves the position";
    // Events are pushed by hand instead of through tap, which runs five frames: a step would last
    // one frame before the held slider overwrote it, and would go unnoticed.
    for (const int key : {GLFW_KEY_RIGHT, GLFW_KEY_LEFT, GLFW_KEY_HOME}) {
        InputEvent e;
        e.kind = InputEvent::Key;
        e.code = key;
        e.down = true;
        loop.input.push(e);
        gui.frame(); // the frame that sees the press
        EXPECT_EQ(first->currentTime.load(), dragged) << "key " << key << " moved the held position";
        e.down = false;
        loop.input.push(e);
        gui.frame();
    }

    // Still held, another dataset comes, and is paused and positioned by itself.
    testing::internal::CaptureStdout();
    loop.openDataset(1, generatedDataset(12));
    testing::internal::GetCapturedStdout();
    auto* second = dynamic_cast<AzureKinectMKVStreamer*>(loop.currentSource.get());
    ASSERT_NE(second, nullptr);
    ASSERT_NE(second, first);
    const auto& ts = second->streams[0]->timestamps;
    // Five milliseconds past the fourth frame, a value that a drag or a step to a frame would
    // hardly produce by chance.
    const float own = float(ts[3] - ts[0]) + 0.005f;
    second->playing = false;
    second->currentTime = own;
    // The mouse button is still down from the first dataset, so these moves would set the position
    // if the old drag lived on.
    gui.moveTo(along(0.8f));
    gui.moveTo(along(0.7f));
    EXPECT_EQ(second->currentTime.load(), own) << "the first dataset's drag moved the second";
    gui.release();
    // A drag begun on it moves it.
    ASSERT_TRUE(gui.press("Settings", "##123"));
    gui.moveTo(along(0.7f));
    // Shows that the slider does work on the second dataset once it is pressed afresh; otherwise a
    // dead slider would pass the check above.
    EXPECT_NE(second->currentTime.load(), own);
    gui.release();
}

TEST(KeyHelp, EveryKeyTheViewerAnswersIsListed)
{
    std::string listed;
    // Joins the key names of all bindings, one per line, to search them as one text.
    for (const KeyBinding& b : ViewerKeys::bindings())
        listed += std::string(b.keys) + "\n";
    for (const char* key :
         {"Space", "Left / Right", "Shift+Left / Right", "Home", "L", "1 / 2 / 3", "R", "F", "P", "S", "F1 or H"})
        EXPECT_NE(listed.find(key), std::string::npos) << key;
}

TEST_F(SettingsWindowTest, VeltrixSaysWhichColourPathIsInEffect)
{
    loop.techniqueSelection = 2;
    gui.frame();
    auto* veltrix = dynamic_cast<Veltrix*>(loop.currentRenderer.get());
    ASSERT_NE(veltrix, nullptr);
    for (const auto path : {Veltrix::ColorPath::none, Veltrix::ColorPath::pointColors,
                            Veltrix::ColorPath::fullResolution, Veltrix::ColorPath::fullImagePerPoint}) {
        // The path is set by hand, so the four texts can be checked without a source that would
        // bring each of them about.
        veltrix->colorPath = path;
        const std::string text = gui.settingsText();
        EXPECT_NE(text.find(Veltrix::colorPathText(path)), std::string::npos) << text;
    }
}

// With Veltrix and seven cameras, the playback controls and the technique's settings are in
// view without scrolling: the cameras' rows start folded away below them.
TEST(SettingsWindowFit, WithVeltrixAndSevenCamerasPlaybackAndTechniqueAreInView)
{
    const std::string config = generatedDataset(8);
    // Two common window sizes; the lower one, 720 pixels high, leaves less room for the controls.
    for (const auto& [width, height] : {std::pair{1600, 900}, {1280, 720}}) {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        // The size is fixed at start-up, so each one gets a loop of its own. The technique is not
        // set, which leaves the default, Veltrix.
        MainLoop loop;
        ASSERT_EQ(loop.startUp(MainLoopOptions{true, width, height, 0}), 0);
        gl_debug_output::enable();
        GuiDriver gui(loop);
        testing::internal::CaptureStdout();
        loop.openDataset(1, config);
        auto* source = dynamic_cast<AzureKinectMKVStreamer*>(loop.currentSource.get());
        ASSERT_NE(source, nullptr) << loop.loadError;
        source->playing = false;
        gui.frames(2);
        testing::internal::GetCapturedStdout();
        ASSERT_NE(dynamic_cast<Veltrix*>(loop.currentRenderer.get()), nullptr);
        // The number of cameras decides how long the window's content is, so the check means
        // little with fewer than seven.
        ASSERT_EQ(source->streams.size(), 7u);
        ImGuiWindow* settings = ImGui::FindWindowByName("Settings");
        ASSERT_NE(settings, nullptr);
        EXPECT_EQ(settings->Size.y, float(height)) << "the window is as high as the framebuffer";
        // No scrolling has happened, so the controls found below are those a user sees at once.
        EXPECT_EQ(settings->Scroll.y, 0.0f);
        // Swept over what is in view, without scrolling.
        const auto shown = gui.items("Settings");
        for (const char* label : {"##123", "   <   ", "Loop", "##2", "Gauss H", "Kernel Spread"})
            EXPECT_TRUE(shown.count(GuiDriver::idOf("Settings", label))) << label;
    }
}
