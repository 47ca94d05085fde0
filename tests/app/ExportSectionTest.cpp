// The settings window's "Export" section: the saved cloud is the one shown (cameras shown,
// after the filters), the screenshot is the 3D view without the GUI at the framebuffer's size,
// names carry the frame index, and a folder that cannot be written is said.
#include "app/MainLoop.h"
#include "source/AzureKinectMKVStreamer.h"

#include "GuiDriver.h"
#include "support/PlyTestReader.h"
#include "support/GeneratedDataset.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <GLFW/glfw3.h>
#include <png.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

namespace fs = std::filesystem;

// Takes camera 2 out of every set, as hiding it or a filter of the panel does.
class DropCameraTwo : public PointCloudFilter {
public:
    void apply(PointCloudSet& clouds) override
    {
        if (clouds.size() > 2)
            clouds[2] = nullptr;
    }
};

struct Png {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

Png readPng(const fs::path& path)
{
    Png p;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return p;
    image.format = PNG_FORMAT_RGB;
    p.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, p.rgb.data(), 0, nullptr))
        return p;
    p.width = int(image.width), p.height = int(image.height);
    return p;
}

class ExportSectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(loop.startUp(MainLoopOptions{true, 420, 300, 0}), 0) << "no display?";
        loop.techniqueSelection = 0; // splats: cheap on a software rasteriser
        folder = fs::temp_directory_path() / ("veltrix-export-section-" + std::to_string(::getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder);
        loop.exportSection.chosenFolder = folder;
        gui.frames(2);
    }
    void TearDown() override
    {
        loop.shutDown();
        std::error_code ec;
        fs::remove_all(folder, ec);
    }

    void tap(int key)
    {
        for (const bool down : {true, false}) {
            InputEvent e;
            e.kind = InputEvent::Key;
            e.code = key;
            e.down = down;
            loop.input.push(e);
        }
        gui.frames(3);
    }

    MainLoop loop;
    GuiDriver gui{loop};
    fs::path folder;
};

// Every pixel of the ImGui window's background is nearly black; the 3D view has none.
size_t guiBackgroundPixels(const Png& p)
{
    size_t n = 0;
    for (size_t i = 0; i + 2 < p.rgb.size(); i += 3)
        n += p.rgb[i] < 40 && p.rgb[i + 1] < 40 && p.rgb[i + 2] < 40;
    return n;
}

} // namespace

TEST_F(ExportSectionTest, SavesTheShownCloudAndTheViewUnderFrameNamesOrSaysWhyNot)
{
    int fbWidth = 0, fbHeight = 0;
    glfwGetFramebufferSize(loop.window, &fbWidth, &fbHeight);

    // Nothing shown yet: no cloud to save; the view alone, without the settings window.
    tap(GLFW_KEY_P);
    EXPECT_TRUE(loop.exportSection.lastFailed);
    EXPECT_EQ(loop.exportSection.lastResult, "Nothing to save: no point cloud is shown");
    tap(GLFW_KEY_S);
    ASSERT_FALSE(loop.exportSection.lastFailed) << loop.exportSection.lastResult;
    const Png empty = readPng(folder / "view.png");
    EXPECT_EQ(empty.width, fbWidth);
    EXPECT_EQ(empty.height, fbHeight);
    EXPECT_EQ(guiBackgroundPixels(empty), 0u);

    {
        auto drop = std::make_shared<DropCameraTwo>();
        loop.filterSemaphore.wait();
        loop.filterPipeline.push_back(drop);
        loop.filterSemaphore.notify();
    }
    testing::internal::CaptureStdout();
    loop.openDataset(1, generatedDataset(8));
    auto* source = dynamic_cast<AzureKinectMKVStreamer*>(loop.currentSource.get());
    ASSERT_NE(source, nullptr);
    source->playing = false;
    PointCloudSet shown;
    // Seven cameras of 720p take their time on a loaded machine: wait for the set, not frames.
    waitUntil(
        [&] {
            gui.frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            shown = loop.publishedSnapshot();
            return !shown.empty() && shown[0];
        },
        120);
    testing::internal::GetCapturedStdout();
    ASSERT_FALSE(shown.empty());
    ASSERT_NE(shown[0], nullptr);
    EXPECT_EQ(shown[2], nullptr);
    char stem[32];
    std::snprintf(stem, sizeof stem, "frame_%06d", shown[0]->frameIndex);
    ASSERT_GE(shown[0]->frameIndex, 0);

    tap(GLFW_KEY_P);
    ASSERT_FALSE(loop.exportSection.lastFailed) << loop.exportSection.lastResult;
    const fs::path cloud = folder / (std::string(stem) + ".ply");
    EXPECT_NE(loop.exportSection.lastResult.find("Saved " + cloud.string()), std::string::npos)
        << loop.exportSection.lastResult;
    const PlyTestFile ply = readPlyForTest(cloud.string());
    ASSERT_EQ(ply.error, "");
    // Per camera, the shown cloud's pixels with depth and colour; none of the dropped camera.
    std::vector<size_t> counted(shown.size(), 0), valid(shown.size(), 0);
    for (const PlyTestVertex& v : ply.vertices)
        if (size_t(v.camera) < counted.size())
            ++counted[size_t(v.camera)];
    for (size_t c = 0; c < shown.size(); ++c)
        for (int i = 0; shown[c] && i < shown[c]->width * shown[c]->height; ++i)
            valid[c] += shown[c]->positions[size_t(i) * 4 + 2] > 0 && shown[c]->colors[size_t(i) * 4 + 3] > 0;
    EXPECT_EQ(counted, valid);
    EXPECT_EQ(counted[2], 0u);
    EXPECT_GT(counted[0], 1000u);

    tap(GLFW_KEY_S);
    ASSERT_FALSE(loop.exportSection.lastFailed) << loop.exportSection.lastResult;
    const Png view = readPng(folder / (std::string(stem) + ".png"));
    EXPECT_EQ(view.width, fbWidth);
    EXPECT_EQ(view.height, fbHeight);
    // The scene fills much of it: far more pixels differ from the empty view than its axes.
    size_t changed = 0;
    for (size_t i = 0; i < std::min(view.rgb.size(), empty.rgb.size()); ++i)
        changed += view.rgb[i] != empty.rgb[i];
    EXPECT_GT(changed, view.rgb.size() / 10);

    // Saving again keeps the first file.
    tap(GLFW_KEY_P);
    EXPECT_TRUE(fs::exists(folder / (std::string(stem) + "_2.ply"))) << loop.exportSection.lastResult;

    // A folder that cannot take a file: the section says which file and why.
    std::ofstream(folder / "plain-file") << "x";
    loop.exportSection.chosenFolder = folder / "plain-file";
    for (const int key : {GLFW_KEY_P, GLFW_KEY_S}) {
        tap(key);
        EXPECT_TRUE(loop.exportSection.lastFailed);
        EXPECT_NE(loop.exportSection.lastResult.find("Could not save"), std::string::npos);
        EXPECT_NE(loop.exportSection.lastResult.find((folder / "plain-file").string() + "/" + stem), std::string::npos)
            << loop.exportSection.lastResult;
    }
    loop.settingsWindow.sections.setOpen("Export", true);
    EXPECT_NE(gui.settingsText().find(loop.exportSection.lastResult), std::string::npos);
}

TEST_F(ExportSectionTest, TheSectionFollowsTheOthersWithItsButtonsAndFolder)
{
    loop.settingsWindow.sections.openAll();
    const std::string text = gui.settingsText(300);
    const size_t credits = text.find("Written by the Veltrix team"),
                 folderLine = text.find("Folder: " + folder.string());
    ASSERT_NE(credits, std::string::npos) << text;
    ASSERT_NE(folderLine, std::string::npos) << text;
    EXPECT_LT(credits, folderLine);
    for (const char* label : {"Choose Folder", "Save Point Cloud", "Save Screenshot"})
        EXPECT_NE(text.find(label), std::string::npos) << label;
    // Each has its key, in the key help.
    for (const auto& [key, action] : {std::pair{"P", "Save Point Cloud"}, {"S", "Save Screenshot"}}) {
        const auto& b = ViewerKeys::bindings();
        EXPECT_TRUE(std::any_of(b.begin(), b.end(), [&](const KeyBinding& k) {
            return std::string(k.keys) == key && std::string(k.action) == action;
        })) << key;
    }
    // Without a chosen folder and a dataset, the working folder.
    loop.exportSection.chosenFolder.clear();
    EXPECT_EQ(loop.exportSection.folder(loop), fs::current_path());
}
