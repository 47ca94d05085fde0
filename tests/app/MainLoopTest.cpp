#include "app/MainLoop.h"

#include "support/TestSources.h"
#include "support/WaitUntil.h"

#include "gl/GL.h"
#include "support/GLDebugOutput.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>

#include <unistd.h>

namespace {

constexpr int W = 420, H = 300;

// Hands the loop a source, shown as such (the first frame would otherwise apply "no source"
// and let it go before its first set), and draws until that set has reached the renderer.
void showSource(MainLoop& loop, std::shared_ptr<TestStreamer> source)
{
    loop.setSource(std::move(source));
    loop.appliedSourceMode = loop.sourceModeSelection = 1;
    waitUntil(
        [&] {
            loop.frame();
            return !loop.publishedSnapshot().empty();
        },
        60);
}

class MainLoopTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(loop.startUp(MainLoopOptions{true, W, H}), 0) << "no display?";
        gl_debug_output::enable();
    }

    void frames(int n)
    {
        for (int i = 0; i < n; ++i)
            loop.frame();
    }

    // Shuts down under a watchdog: a deadlock fails the test instead of hanging it.
    void shutDownWithin(int seconds)
    {
        auto done = std::async(std::launch::async, [this] { loop.shutDown(); });
        ASSERT_EQ(done.wait_for(std::chrono::seconds(seconds)), std::future_status::ready) << "shutdown deadlocked";
    }

    MainLoop loop;
};

} // namespace

// The viewer's own context is no debug context; errors are reported in it all the same, so
// the GUI tests fail on any GL error too.
TEST_F(MainLoopTest, GLErrorsInTheViewersContextFailTheTest)
{
    EXPECT_NONFATAL_FAILURE(glEnable(GLenum(0x1234)), "GL_INVALID_ENUM");
    while (glGetError() != GL_NO_ERROR) {}
}

TEST_F(MainLoopTest, FirstFrameAppliesTheDefaultsAndLaysOutViewAndSettings)
{
    EXPECT_EQ(loop.settingsWidth, int(loop.contentScale * 260.0f));
    loop.frame();
    EXPECT_EQ(loop.appliedTechnique, 2);
    EXPECT_EQ(loop.appliedSourceMode, 0);
    EXPECT_EQ(loop.currentSource, nullptr);

    int fbWidth = 0, fbHeight = 0;
    glfwGetFramebufferSize(loop.window, &fbWidth, &fbHeight);
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    // The GUI backend restores the viewport it changes, so the 3D view's remains.
    EXPECT_EQ(viewport[0], loop.settingsWidth);
    EXPECT_EQ(viewport[2], fbWidth - loop.settingsWidth);
    EXPECT_EQ(viewport[3], fbHeight);

    ImGuiWindow* settings = ImGui::FindWindowByName("Settings");
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->Pos.x, 0);
    EXPECT_EQ(settings->Pos.y, 0);
    EXPECT_EQ(settings->Size.x, float(loop.settingsWidth));
    EXPECT_EQ(settings->Size.y, float(fbHeight));
}

TEST_F(MainLoopTest, FramesOfASourceReachTheRendererAndShutdownEndsWhileItFeeds)
{
    loop.techniqueSelection = 0;
    auto source = std::make_shared<TestStreamer>();
    showSource(loop, source);
    ASSERT_FALSE(loop.publishedSnapshot().empty());
    ASSERT_NE(loop.currentRenderer, nullptr);
    EXPECT_FALSE(loop.currentRenderer->snapshot().empty());
    EXPECT_GT(loop.renderLoopTimeMs, 0.0f);
    source.reset(); // the loop holds the last share, as after a load
    shutDownWithin(20);
}

TEST_F(MainLoopTest, ChoosingNoSourceReleasesTheSourceAtOnce)
{
    loop.frame();
    auto source = std::make_shared<TestStreamer>();
    std::weak_ptr<TestStreamer> watch = source;
    loop.setSource(source);
    source.reset();
    loop.appliedSourceMode = 1;
    loop.sourceModeSelection = 0;
    loop.frame();
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(loop.appliedSourceMode, 0);
}

TEST_F(MainLoopTest, TechniqueSwitchHandsThePublishedSetToTheNewRenderer)
{
    loop.techniqueSelection = 0;
    loop.frame();
    loop.setSource(std::make_shared<TestStreamer>(3));
    waitUntil(
        [&] {
            loop.frame();
            return !loop.publishedSnapshot().empty();
        },
        60);
    ASSERT_FALSE(loop.publishedSnapshot().empty());
    // The old one is let go (an address alone could be reused by the new one).
    const std::weak_ptr<Renderer> before = loop.currentRenderer;
    loop.appliedTechnique = -2; // force a re-creation of technique 0
    loop.frame();
    ASSERT_NE(loop.currentRenderer.get(), nullptr);
    EXPECT_TRUE(before.expired());
    EXPECT_FALSE(loop.currentRenderer->snapshot().empty());
    // Selecting the technique that exists creates nothing.
    const Renderer* current = loop.currentRenderer.get();
    loop.frame();
    EXPECT_EQ(loop.currentRenderer.get(), current);
}

TEST_F(MainLoopTest, MouseDragsTurnTheCameraOnlyOverThe3DView)
{
    struct Input {
        float x, y;
        bool left;
    };
    std::vector<Input> script;
    loop.inputHook = [&](ImGuiIO& io) {
        if (script.empty())
            return;
        io.MousePos = ImVec2(script.front().x, script.front().y);
        io.MouseDown[0] = script.front().left;
        script.erase(script.begin());
    };
    const float viewX = loop.settingsWidth + 60.0f;
    script = {{viewX, 100, false}, {viewX, 100, true}, {viewX + 50, 100, true}, {viewX + 50, 100, false}};
    frames(4);
    EXPECT_NEAR(loop.camera.yaw, -0.62831855f + 0.5f, 1e-4f);

    const float yaw = loop.camera.yaw;
    script = {{20, 100, false}, {20, 100, true}, {70, 100, true}, {70, 100, false}};
    frames(4);
    EXPECT_EQ(loop.camera.yaw, yaw) << "a drag over the settings window moved the camera";
}

TEST(MainLoopRun, ClosingTheWindowReturnsZero)
{
    MainLoop loop;
    int frames = 0;
    loop.inputHook = [&](ImGuiIO&) {
        if (++frames == 3)
            glfwSetWindowShouldClose(loop.window, GLFW_TRUE);
    };
    EXPECT_EQ(loop.run(MainLoopOptions{true, 320, 240}), 0);
    EXPECT_EQ(frames, 3);
}

// Loops one after another in one process, as a test binary runs them: the first shut down
// from another thread (a watchdog's), the second on its own, and each next one starts, draws
// and reads its pixels. A context left current on the main thread with its window and display
// gone made the next window crash in the driver; ending GLFW with every window made the next
// one's display connection fail while the X server reset.
TEST(MainLoopLifetime, LoopsOneAfterAnotherInOneProcessEachStartAndDraw)
{
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        MainLoop loop;
        ASSERT_EQ(loop.startUp(MainLoopOptions{true, 160, 120}), 0) << "the window of a later loop failed";
        loop.techniqueSelection = 0;
        showSource(loop, std::make_shared<TestStreamer>(1));
        EXPECT_FALSE(loop.publishedSnapshot().empty());
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        if (round % 2 == 0) {
            auto done = std::async(std::launch::async, [&loop] { loop.shutDown(); });
            ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "shutdown deadlocked";
            EXPECT_EQ(loop.currentSource, nullptr) << "the source goes on any thread";
            EXPECT_NE(loop.glWindow, nullptr) << "the window waits for its own thread";
        }
        loop.shutDown();
        EXPECT_EQ(loop.glWindow, nullptr);
        EXPECT_EQ(glfwGetCurrentContext(), nullptr) << "no context stays current without its window";
    }
}

// The layout file is read without a window: what the GUI context keeps of it, for a file that
// is missing, empty (cut short by a crash while saved), without its last newline, with a
// zero byte inside, or too large to be a layout.
TEST(GuiLayout, AnyLayoutFileIsReadWithinItsBytesAndTheLibraryNeverReadsItAgain)
{
    const auto dir = std::filesystem::temp_directory_path() / ("veltrix-layout-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string layout = "[Window][Settings]\nPos=10,20\nSize=100,200\nCollapsed=0\n";
    struct Case {
        const char* name;
        std::optional<std::string> bytes; // none: no file
        bool usable;
        bool keepsSettings;
    };
    const Case cases[] = {
        {"missing", std::nullopt, true, false},
        {"empty", std::string(), true, false},
        {"whole", layout, true, true},
        {"no last newline", layout.substr(0, layout.size() - 1), true, true},
        {"zero byte inside", std::string("[Window][Other]\nPos=1,\0\n", 24) + layout, true, true},
        {"oversized", layout + std::string((1 << 20) + 1, '\n'), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir / "imgui.ini").string();
        std::filesystem::remove(path);
        if (c.bytes)
            std::ofstream(path, std::ios::binary) << *c.bytes;
        ImGuiContext* context = ImGui::CreateContext();
        ImGui::GetIO().IniFilename = nullptr; // nothing saved at the end
        EXPECT_EQ(MainLoop::loadGuiLayout(path.c_str()), c.usable);
        EXPECT_TRUE(context->SettingsLoaded);
        ImGuiWindowSettings* settings = ImGui::FindWindowSettings(ImHashStr("Settings"));
        ASSERT_EQ(settings != nullptr, c.keepsSettings);
        if (settings) {
            EXPECT_EQ(settings->Pos.x, 10);
            EXPECT_EQ(settings->Pos.y, 20);
            EXPECT_EQ(settings->Size.x, 100);
            EXPECT_EQ(settings->Size.y, 200);
        }
        ImGui::DestroyContext(context);
    }
    std::filesystem::remove_all(dir);
}

TEST(GuiLayout, SectionsOfEarlierFileDialogsAreDropped)
{
    const auto dir = std::filesystem::temp_directory_path() / ("veltrix-layout-d-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "imgui.ini").string();
    const std::string dialog1 = "Select##filebrowser_94811", dialog2 = "Select##filebrowser_12";
    std::ofstream(path) << "[Window][" << dialog1 << "]\nPos=1,1\nSize=5,5\n\n[Window][Settings]\nPos=10,20\n"
                        << "Size=100,200\n\n[Window][" << dialog2 << "]\nPos=2,2\n";
    ImGuiContext* context = ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    EXPECT_TRUE(MainLoop::loadGuiLayout(path.c_str()));
    EXPECT_EQ(ImGui::FindWindowSettings(ImHashStr(dialog1.c_str())), nullptr);
    EXPECT_EQ(ImGui::FindWindowSettings(ImHashStr(dialog2.c_str())), nullptr);
    ImGuiWindowSettings* settings = ImGui::FindWindowSettings(ImHashStr("Settings"));
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->Size.y, 200) << "the section after a dropped one is read whole";
    ImGui::DestroyContext(context);
    std::filesystem::remove_all(dir);
}

TEST_F(MainLoopTest, AnUnchangedSceneIsShownFromItsLastImageAndAnyChangeDrawsItAgain)
{
    loop.techniqueSelection = 0;
    showSource(loop, std::make_shared<TestStreamer>(1));
    ASSERT_FALSE(loop.publishedSnapshot().empty());
    frames(2);
    int64_t draws = loop.sceneDraws;
    frames(3);
    EXPECT_EQ(loop.sceneDraws, draws) << "nothing changed: the clouds are not drawn again";

    struct Case {
        const char* name;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"the view turns", [&] { loop.camera.yaw += 0.1f; }},
        {"the renderer is replaced", [&] { loop.appliedTechnique = -2; }},
        {"a camera is hidden", [&] { loop.cameraSelection.setHidden(0, true), loop.applyCameraSelection(); }},
        {"a button is held", [&] { loop.inputHook = [](ImGuiIO& io) { io.MouseDown[0] = true; }; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        draws = loop.sceneDraws;
        c.change();
        loop.frame();
        loop.inputHook = nullptr;
        EXPECT_EQ(loop.sceneDraws, draws + 1);
        loop.frame(); // a released button still counts
        draws = loop.sceneDraws;
        frames(2);
        EXPECT_EQ(loop.sceneDraws, draws);
    }
    loop.reuseSceneImage = false;
    draws = loop.sceneDraws;
    frames(2);
    EXPECT_EQ(loop.sceneDraws, draws + 2) << "without the cache every frame draws";
}
