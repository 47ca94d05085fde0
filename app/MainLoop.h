#pragma once

#include "app/CameraSelection.h"
#include "app/CommandLine.h"
#include "app/FilterPanel.h"
#include "app/InputQueue.h"
#include "app/OrbitCamera.h"
#include "app/SceneImageCache.h"
#include "app/SceneOverlays.h"
#include "app/PointCloudFilter.h"
#include "app/ProcessingContext.h"
#include "app/Semaphore.h"
#include "app/ExportSection.h"
#include "app/SettingsWindow.h"
#include "app/SlotFrameCallback.h"
#include "app/ViewerKeys.h"
#include "app/ViewerSettings.h"
#include "gl/GLWindow.h"
#include "render/Renderer.h"
#include "source/Streamer.h"
#include "ui/FileBrowser.h"

#include <atomic>
#include <filesystem>
#include <optional>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

struct GLFWwindow;
struct ImFont;
struct ImGuiIO;

// How a test starts the loop: a hidden window of a chosen size instead of the visible one
// sized from the monitor, and no GUI layout file read or written.
struct MainLoopOptions {
    bool hidden = false;
    int width = 0;
    int height = 0;
    // 1 paces frames by the retrace; a test that drives hundreds of frames takes 0.
    int swapInterval = 1;
    // Where the file dialog starts; empty: the working directory.
    std::filesystem::path startDirectory{};
    // The GUI layout file; empty: the library's default, "imgui.ini" in the working directory.
    std::string guiLayoutPath{};
    // The dataset, mode, technique and play position asked for at start.
    CommandLine commandLine{};
    // The file of the recent datasets and the dialog's last folder; empty: nothing is
    // remembered (a test's loop).
    std::filesystem::path settingsPath{};
};

// The viewer's whole main-thread state, with start-up, one frame step and shutdown kept
// apart so that tests can drive it frame by frame.
class MainLoop {
public:
    // The window of glWindow, while there is one.
    GLFWwindow* window = nullptr;
    std::unique_ptr<GLWindow> glWindow;
    int settingsWidth = 0;
    ImFont* smallFont = nullptr;
    float contentScale = 1.0f;

    std::shared_ptr<Streamer> currentSource;
    std::shared_ptr<Renderer> currentRenderer;

    int sourceModeSelection = 0;
    int appliedSourceMode = -1;
    int pendingSourceMode = -1;
    int techniqueSelection = 2;
    int appliedTechnique = -1;
    bool filterPanelOpen = false;

    OrbitCamera camera;
    float renderLoopTimeMs = 0.0f;
    // Smoothed time from one frame's start to the next one's: the main loop's rate.
    float framePeriodMs = 0.0f;
    int64_t lastFrameStartNs = 0;
    std::atomic<float> filterTimeMs{0.0f};
    std::atomic<float> integrationTimeMs{0.0f};
    std::atomic<bool> stopRequested{false};

    Semaphore renderSemaphore{1};
    PointCloudSet publishedClouds;
    std::vector<std::shared_ptr<PointCloudFilter>> filterPipeline;
    Semaphore frameReady{0};
    Semaphore slotFree{1};
    PointCloudSet inputSlot;
    SlotFrameCallback frameCallback{inputSlot, frameReady, slotFree};
    Semaphore filterSemaphore{1};
    Semaphore firstRendererCreated{0};
    CameraSelection cameraSelection;
    std::thread processingThread;

    std::unique_ptr<SceneOverlays> overlays;
    // The 3D view's last image, shown again while nothing it depends on changes; false draws
    // the scene every frame (for a benchmark's "before").
    std::unique_ptr<SceneImageCache> sceneCache;
    bool reuseSceneImage = true;
    // Frames whose 3D view was drawn, not taken from the cache.
    int64_t sceneDraws = 0;
    // Renderers created so far: names the current one for the scene image.
    uint64_t renderersCreated = 0;
    std::unique_ptr<FileBrowser> fileDialog;
    SettingsWindow settingsWindow;
    ExportSection exportSection;
    FilterPanel filterPanel;
    ViewerKeys keys;
    // Buffered loads take seconds to minutes: the window's loop runs on while one reads.
    bool loadInBackground = false;
    std::shared_ptr<LoadProgress> loadProgress;
    std::future<std::shared_ptr<Streamer>> backgroundLoad;
    std::string backgroundLoadPath;
    int backgroundLoadMode = 0;
    ViewerSettings settings;
    std::filesystem::path settingsPath;
    // The window's key, button, character and wheel events, fed to the GUI a frame at a time.
    InputQueue input;
    // Why the last dataset failed to load; shown in the settings window until the next load.
    std::string loadError;
    // The cameraconfig.json of the dataset playing; empty without one.
    std::string datasetConfigPath;
    // The play position asked for at start, applied (pausing there) once its dataset plays,
    // and the cameraconfig.json it is for: another dataset playing when that load has ended
    // (opened while it ran, that one failing) keeps its own position.
    std::optional<float> startTime;
    std::string startTimeDataset;

    // Runs after the GUI backends have read the window's input and before the GUI frame
    // starts, so a test can set mouse and keys in ImGui's IO.
    std::function<void(ImGuiIO&)> inputHook;

    MainLoop() = default;
    MainLoop(const MainLoop&) = delete;
    MainLoop& operator=(const MainLoop&) = delete;
    ~MainLoop();

    // 0 on success, 1 when GLFW or the window fails, -1 when the GL loader fails.
    int startUp(const MainLoopOptions& options = {});
    void frame();
    bool shouldClose() const;
    // Stops the load, the source and the processing thread; on the thread that started the
    // loop also releases the renderer, the GUI and the window (elsewhere the destructor or
    // a later call there does). Safe to call more than once.
    void shutDown();
    // start-up, frames until the window closes, shutdown: the status of `main`.
    int run(const MainLoopOptions& options = {});

    // The window size rule: 86 % of the monitor, at most 1600 x 900 at scale 1.
    static void windowSize(int monitorWidth, int monitorHeight, float scale, int& width, int& height);
    // Reads the GUI library's layout file into the current GUI context, which then never reads
    // it itself: the library's own reader runs past the end of an empty file (one cut short
    // by a crash while it was being saved). A missing, unreadable or oversized file leaves the
    // default layout. False, with one message naming the file, when it could not be used.
    static bool loadGuiLayout(const char* path);

    // Replaces the source and installs the hand-off callback on the new one.
    void setSource(std::shared_ptr<Streamer> source);
    // Loads a dataset in a source mode; a failure keeps the old source, sets `loadError` and
    // returns false.
    bool loadDataset(int sourceMode, const std::string& configPath);
    // What choosing a dataset in the file dialog does: loads it in `sourceMode` and makes
    // that the mode shown; after a failure the mode shown is that of the source still
    // playing, or none, so that choosing the failed mode again opens the dialog again.
    void openDataset(int sourceMode, const std::string& configPath);
    // A buffered load runs beside the window (with `loadInBackground`): its progress window,
    // and its end, when it has come (or, with `wait`, once it comes).
    void takeBackgroundLoad(bool wait);
    void drawLoadProgress(float viewX, float viewWidth, float height);
    bool loading() const { return backgroundLoad.valid(); }
    void switchTechniqueIfChanged();
    // Hands the renderer the published set again after the shown cameras or the tint changed
    // (a paused source sends no new set).
    void applyCameraSelection();
    // Moves the view to camera `camera`'s pose, looking where it looks; false when no cloud
    // of it has arrived.
    bool viewFromCamera(int camera);
    PointCloudSet publishedSnapshot();

    // Camera markers at each published cloud's pose and the world axes, over what is drawn.
    void drawOverlays(const Mat4& projection, const Mat4& view);
    // The main loop's frames per second and the render loop's time, in the 3D view's top
    // right corner.
    void drawFrameRate(float viewX, float viewWidth) const;

private:
    // What choosing a dataset leads to once its load has ended, well or not.
    void finishOpening(int sourceMode, const std::string& configPath, bool loaded);

    std::string guiLayoutPath;
    bool started = false;
    bool threadsStopped = false;
    bool guiReleased = false;
    // The thread that started the loop: its GL context, GUI and window are released there.
    std::thread::id glThread;
};
