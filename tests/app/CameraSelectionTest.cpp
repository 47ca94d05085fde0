#include "app/CameraSelection.h"
#include "app/MainLoop.h"
#include "platform/k4a/RecordingModes.h"
#include "source/AzureKinectMKVStreamer.h"

#include "GuiDriver.h"
#include "support/TestSources.h"
#include "support/GeneratedDataset.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <chrono>
#include <thread>

TEST(CameraSelection, HiddenSlotsAreEmptiedAndTintCopiesLeanToEachCamerasHue)
{
    PointCloudSet clouds;
    for (int t = 0; t < 4; ++t)
        clouds.push_back(t == 2 ? nullptr : makeCloud(2, 2, 0, 0, 1, 100, 100, 100));
    struct Case {
        uint32_t hidden;
        bool tint;
        std::vector<bool> present;
    };
    for (const Case& c : {Case{0, false, {true, true, false, true}}, Case{0b1001, false, {false, true, false, false}},
                          Case{0b0010, true, {true, false, false, true}}}) {
        SCOPED_TRACE(std::to_string(c.hidden) + (c.tint ? " tinted" : ""));
        CameraSelection selection;
        selection.hidden = c.hidden;
        selection.tint = c.tint;
        const PointCloudSet drawn = selection.apply(clouds);
        ASSERT_EQ(drawn.size(), clouds.size()) << "every camera keeps its slot";
        for (size_t t = 0; t < clouds.size(); ++t) {
            EXPECT_EQ(drawn[t] != nullptr, bool(c.present[t])) << t;
            if (!drawn[t])
                continue;
            EXPECT_EQ(drawn[t]->positions, clouds[t]->positions) << "positions are shared";
            EXPECT_EQ(drawn[t] == clouds[t], !c.tint) << "tint draws copies; the source's clouds stay as they are";
            EXPECT_EQ(drawn[t]->colors, clouds[t]->colors) << "no pixel is copied: the shaders tint";
            EXPECT_EQ(clouds[t]->colors[2], 100) << "the original's red is untouched";
            EXPECT_FALSE(clouds[t]->tinted);
            EXPECT_EQ(drawn[t]->tinted, c.tint);
            if (c.tint) {
                float rgb[3];
                CameraSelection::hue(int(t), rgb);
                for (int k = 0; k < 3; ++k)
                    EXPECT_EQ(drawn[t]->tint[k], rgb[k]) << k;
            }
        }
    }
    CameraSelection selection;
    selection.hidden = 0b0001;
    selection.tint = true;
    const PointCloudSet exported = selection.withoutHidden(clouds);
    EXPECT_FALSE(exported[0]);
    EXPECT_EQ(exported[1], clouds[1]) << "an export takes the shown clouds in their own colours";

    // The seven hues differ from each other.
    for (int a = 0; a < 7; ++a)
        for (int b = a + 1; b < 7; ++b) {
            float ha[3], hb[3];
            CameraSelection::hue(a, ha);
            CameraSelection::hue(b, hb);
            EXPECT_GT(std::fabs(ha[0] - hb[0]) + std::fabs(ha[1] - hb[1]) + std::fabs(ha[2] - hb[2]), 0.3f) << a << b;
        }
}

// The Cameras section of a loaded dataset in a window tall enough to show it whole.
TEST(CamerasSection, HidingACameraEmptiesItsSlotForTheRendererAndViewMovesTheEye)
{
    MainLoop loop;
    ASSERT_EQ(loop.startUp(MainLoopOptions{true, 300, 1500, 0}), 0);
    loop.techniqueSelection = 0;
    GuiDriver gui(loop);
    gui.frame();
    testing::internal::CaptureStdout();
    loop.openDataset(1, generatedDataset(8));
    ASSERT_TRUE(loop.currentSource) << loop.loadError;
    // Seven cameras of 720p take their time on a loaded machine: wait for the set, not frames.
    waitUntil(
        [&] {
            gui.frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return loop.publishedSnapshot().size() >= 7;
        },
        120);
    // Paused from here: what follows is seen without a new set to carry it.
    dynamic_cast<AzureKinectMKVStreamer*>(loop.currentSource.get())->playing = false;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    gui.frame();
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(loop.publishedSnapshot().size(), 7u);
    ASSERT_TRUE(loop.publishedSnapshot()[3]);
    // One sweep finds the controls, with no renderer to draw: it takes hundreds of frames.
    loop.techniqueSelection = 99;
    gui.frame();
    ImGuiWindow* settings = ImGui::FindWindowByName("Settings");
    ASSERT_NE(settings, nullptr);
    // The section starts closed; its header opens it. Each camera's row is in the table.
    EXPECT_FALSE(gui.has("Settings", "tint"));
    ASSERT_TRUE(gui.click("Settings", "Cameras"));
    const ImGuiID table = ImHashStr("##cameras", 0, settings->ID);
    const auto idIn = [&](int camera, const char* label) {
        return ImHashStr(label, 0, ImHashData(&camera, sizeof(camera), table));
    };
    // Columns 10 pixels apart meet the "view" buttons of the second column.
    const std::map<ImGuiID, ImVec2> items = gui.items("Settings", 10, 140);
    for (const ImGuiID id : {idIn(3, "Camera 3"), idIn(5, "view"), GuiDriver::idOf("Settings", "tint")})
        ASSERT_TRUE(items.count(id)) << "a control of the Cameras section is missing";
    // Each camera's serial number and colour mode, in a group of their own that starts closed.
    auto* mkv = dynamic_cast<AzureKinectMKVStreamer*>(loop.currentSource.get());
    const AzureKinectMKVStream& first = *mkv->streams[0];
    const std::string serialLine =
        std::string(k4a_playback_get_serial_number(first.playback.get())) + "  " +
        k4a::RecordingModes::colorResolutionName(first.recordConfiguration.color_resolution) + " " +
        k4a::RecordingModes::colorFormatName(first.recordConfiguration.color_format);
    EXPECT_EQ(gui.settingsText(1500).find(serialLine), std::string::npos);
    loop.settingsWindow.sections.setOpen("Serial numbers and colour modes", true);
    EXPECT_NE(gui.settingsText(1500).find(serialLine), std::string::npos) << gui.settingsText(1500);
    // Clicks go through the window's own input path.
    loop.inputHook = nullptr;
    const auto click = [&](ImGuiID id) {
        InputEvent e;
        e.kind = InputEvent::Button;
        e.x = items.at(id).x;
        e.y = items.at(id).y;
        for (const bool down : {true, false}) {
            e.down = down;
            e.time += 0.5; // not a double-click
            loop.input.push(e);
        }
        gui.frames(3);
    };

    click(idIn(3, "Camera 3"));
    EXPECT_TRUE(loop.cameraSelection.isHidden(3));
    // A renderer made now gets the set without camera 3; its marker still shows.
    loop.techniqueSelection = 0;
    gui.frame();
    PointCloudSet drawn = loop.currentRenderer->snapshot();
    ASSERT_EQ(drawn.size(), 7u);
    EXPECT_FALSE(drawn[3]);
    EXPECT_TRUE(drawn[2]);
    EXPECT_TRUE(loop.publishedSnapshot()[3]) << "its marker still shows where it stands";
    // Shown again while paused, with no new set coming: the renderer gets it back at once.
    loop.cameraSelection.setHidden(3, false);
    loop.applyCameraSelection();
    EXPECT_TRUE(loop.currentRenderer->snapshot()[3]);
    loop.cameraSelection.setHidden(3, true);
    loop.applyCameraSelection();
    EXPECT_FALSE(loop.currentRenderer->snapshot()[3]);
    loop.techniqueSelection = 99;
    gui.frame();

    click(GuiDriver::idOf("Settings", "tint"));
    EXPECT_TRUE(loop.cameraSelection.tint);
    loop.techniqueSelection = 0;
    gui.frame();
    const PointCloudSet tinted = loop.currentRenderer->snapshot();
    ASSERT_TRUE(tinted[0]);
    EXPECT_NE(tinted[0], loop.publishedSnapshot()[0]);
    EXPECT_FALSE(tinted[3]);
    loop.techniqueSelection = 99;
    gui.frame();

    // "view" of camera 5: the eye moves to its pose.
    click(idIn(5, "view"));
    float eye[3], forward[3];
    loop.camera.eyeAndForward(eye, forward);
    const Mat4& pose = loop.publishedSnapshot()[5]->modelMatrix;
    EXPECT_NEAR(eye[0], pose(3, 0), 1e-3f);
    EXPECT_NEAR(eye[1], pose(3, 1), 1e-3f);
    EXPECT_NEAR(eye[2], pose(3, 2), 1e-3f);
}
