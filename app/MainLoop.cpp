/*
 * Runs the viewer on the main thread: startUp builds the window, the GUI and the processing
 * thread, frame does one round of input, GUI, 3D view and swap, and shutDown takes everything down
 * again. The processing thread shares the renderer and the published clouds, and renderSemaphore
 * guards swapping the renderer and copying or handing over those clouds. A dataset is opened
 * either at once or on a background thread whose result a later frame collects; both ways end in
 * finishOpening, which brings the settings and the mode selection into line with what is playing.
 */
#include "app/MainLoop.h"

#include "gl/ConsoleLine.h"
#include "gl/GL.h"
#include "gl/GLFWLibrary.h"
#include "source/AzureKinectMKVStreamer.h"
#include "source/FileStreamer.h"
#include "source/SteadyClock.h"
#include "ui/FileBrowser.h"

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

namespace {

constexpr const char* fontPath = "./lib/imgui-1.88/misc/fonts/Roboto-Medium.ttf";
constexpr const char* windowTitle = "Veltrix (GUI): Lite Version of Norrik";
// A layout of a few windows is a few kilobytes.
constexpr std::uintmax_t maxGuiLayoutBytes = 1 << 20;

void glfwErrorCallback(int error, const char* description)
{
    std::fprintf(stderr, "Glfw Error %d: %s\n", error, description);
}

// Earlier runs saved one section per file dialog, named after its address.
std::string withoutDialogSections(const std::string& text)
{
    std::string kept;
    bool skipping = false;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // One past the line break, so kept lines keep theirs; a last line without a break runs to
        // the end of the text.
        end = end == std::string::npos ? text.size() : end + 1;
        const std::string_view line(text.data() + start, end - start);
        // A header decides for the lines below it up to the next header: a
        // "[Window][...##filebrowser_...]" line drops itself and its position and size lines, and
        // the following "[" line decides afresh.
        if (!line.empty() && line[0] == '[')
            skipping = line.find("##filebrowser_") != std::string_view::npos;
        if (!skipping)
            kept.append(line);
        start = end;
    }
    return kept;
}

MainLoop* loopOf(GLFWwindow* window)
{
    // startUp stores the pointer before it installs the callbacks that rely on it.
    return static_cast<MainLoop*>(glfwGetWindowUserPointer(window));
}

InputEvent eventAt(GLFWwindow* window, InputEvent::Kind kind)
{
    InputEvent e;
    e.kind = kind;
    double x = 0, y = 0;
    glfwGetCursorPos(window, &x, &y);
    e.x = float(x);
    e.y = float(y);
    // InputQueue judges double-clicks by this time and not by the frame's.
    e.time = glfwGetTime();
    return e;
}

void keyCallback(GLFWwindow* window, int key, int, int action, int)
{
    // A held key's repeats are the GUI's to make; only presses and releases change it.
    if (action == GLFW_REPEAT)
        return;
    InputEvent e = eventAt(window, InputEvent::Key);
    // GLFW reports a key it does not know as -1; the queue takes such an event and feed drops it.
    e.code = key;
    e.down = action == GLFW_PRESS;
    loopOf(window)->input.push(e);
}

void charCallback(GLFWwindow* window, unsigned int c)
{
    InputEvent e = eventAt(window, InputEvent::Char);
    e.character = c;
    loopOf(window)->input.push(e);
}

void mouseButtonCallback(GLFWwindow* window, int button, int action, int)
{
    InputEvent e = eventAt(window, InputEvent::Button);
    // GLFW numbers up to eight buttons; feed ignores those from InputQueue::buttonCount on.
    e.code = button;
    e.down = action == GLFW_PRESS;
    loopOf(window)->input.push(e);
}

void scrollCallback(GLFWwindow* window, double dx, double dy)
{
    InputEvent e = eventAt(window, InputEvent::Scroll);
    e.wheelX = float(dx);
    e.wheelY = float(dy);
    loopOf(window)->input.push(e);
}

} // namespace

// Gives false only when a layout file is there but cannot be used. A missing file or a null path
// is a normal start with the default layout.
bool MainLoop::loadGuiLayout(const char* path)
{
    if (!path)
        return true;
    std::string text;
    bool usable = true;
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) {
        const std::uintmax_t size = std::filesystem::file_size(path, ec);
        std::ifstream in(path, std::ios::binary);
        if (ec || !in) {
            ConsoleLine(std::cerr) << path << ": cannot read the GUI layout; using the default layout";
            usable = false;
        } else if (size > maxGuiLayoutBytes) {
            // The size is tested before the text is allocated, so a wrong or huge file costs no
            // memory.
            ConsoleLine(std::cerr) << path << ": GUI layout of " << size << " bytes is larger than "
                                   << maxGuiLayoutBytes << "; using the default layout";
            usable = false;
        } else {
            text.resize(size_t(size));
            in.read(text.data(), std::streamsize(size));
            // A file being rewritten may be shorter now than when it was measured.
            text.resize(size_t(in.gcount()));
        }
    }
    text = withoutDialogSections(text);
    // Also for no text: it marks the settings loaded, so the library does not read the file.
    ImGui::LoadIniSettingsFromMemory(text.c_str(), text.size());
    return usable;
}

void MainLoop::windowSize(int monitorWidth, int monitorHeight, float scale, int& width, int& height)
{
    // At most 86 percent of the monitor, and at most 1600 x 900 times the scale: a 1920 x 1080
    // monitor at scale 1 gives 1600 x 900, a 1366 x 768 one gives 1174 x 660.
    width = std::min(int(monitorWidth * 0.86), int(scale * 1600.0f));
    height = std::min(int(monitorHeight * 0.86), int(scale * 900.0f));
}

// Returns 0 when the viewer is ready, -1 when the GL loader failed and 1 when GLFW or the window
// did. On failure it cleans up after itself, because started is still false and shutDown then does
// nothing.
int MainLoop::startUp(const MainLoopOptions& options)
{
    glfwSetErrorCallback(glfwErrorCallback);
    if (!GLFWLibrary::start())
        return 1;
    // shutDown compares against this thread before it touches GL or the GUI.
    glThread = std::this_thread::get_id();
    // Started before the window: the monitor gives the window its size.
    GLFWmonitor* monitor = glfwGetPrimaryMonitor();
    float scaleY = 1.0f;
    int monitorWidth = 1920, monitorHeight = 1080;
    if (monitor) {
        glfwGetMonitorContentScale(monitor, &contentScale, &scaleY);
        if (const GLFWvidmode* mode = glfwGetVideoMode(monitor)) {
            monitorWidth = mode->width;
            monitorHeight = mode->height;
        }
    }

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    // A hidden window is a test's: it leaves alone the layout of the viewer in the same folder.
    if (options.hidden) {
        io.IniFilename = nullptr;
    } else if (!options.guiLayoutPath.empty()) {
        // The GUI library keeps only the pointer, so the path is copied into a member that lives
        // as long as the GUI does.
        guiLayoutPath = options.guiLayoutPath;
        io.IniFilename = guiLayoutPath.c_str();
    }
    settingsWindow.sections.keepInGuiLayout();
    loadGuiLayout(io.IniFilename);
    // The library stops with an assertion on a missing font file; test first and fall back
    // to its built-in font.
    std::error_code ec;
    if (std::filesystem::is_regular_file(fontPath, ec)) {
        // The first font added is the GUI's default. Without the file smallFont is not set here,
        // which is why FilterPanel tests it before use.
        io.Fonts->AddFontFromFileTTF(fontPath, 14.0f * contentScale);
        smallFont = io.Fonts->AddFontFromFileTTF(fontPath, 10.0f * contentScale);
    } else {
        ConsoleLine(std::cerr) << fontPath << ": font not found; using the built-in font";
        io.Fonts->AddFontDefault();
    }

    settingsWidth = int(contentScale * 260.0f);
    int width = 0, height = 0;
    windowSize(monitorWidth, monitorHeight, contentScale, width, height);
    if (options.width > 0 && options.height > 0) {
        width = options.width;
        height = options.height;
    }
    glWindow = std::make_unique<GLWindow>(width, height, windowTitle, !options.hidden);
    if (!glWindow->valid()) {
        // Asked before the window is released below.
        const bool loader = glWindow->failure() == GLWindow::Failure::loader;
        if (loader)
            std::cout << "Failed to initialize GLAD" << std::endl;
        glWindow.reset();
        ImGui::DestroyContext();
        return loader ? -1 : 1;
    }
    window = glWindow->handle();
    glfwSwapInterval(options.swapInterval);

    ImGui::StyleColorsDark();
    // The last argument lets the backend install its own callbacks; this has to come before the
    // four set below, which replace some of them.
    ImGui_ImplGlfw_InitForOpenGL(window, true);
    ImGui_ImplOpenGL3_Init("#version 330 core");
    // The backend's focus and pointer-entry callbacks stay; keys, buttons, characters and the
    // wheel go through the queue, so none is lost in a slow frame.
    glfwSetWindowUserPointer(window, this);
    glfwSetKeyCallback(window, keyCallback);
    glfwSetCharCallback(window, charCallback);
    glfwSetMouseButtonCallback(window, mouseButtonCallback);
    glfwSetScrollCallback(window, scrollCallback);

    camera.lastMousePos[0] = io.MousePos.x;
    camera.lastMousePos[1] = io.MousePos.y;

    // Nothing returns between here and started being set: a std::thread that is still joinable
    // when destroyed ends the program, and only shutDown joins it.
    processingThread = std::thread(
        processingLoop, ProcessingContext{renderSemaphore, currentRenderer, filterPipeline, publishedClouds,
                                          filterTimeMs, integrationTimeMs, stopRequested, inputSlot, frameReady,
                                          slotFree, filterSemaphore, firstRendererCreated, &cameraSelection});

    // Made once the window's GL context exists, and released by shutDown before that window.
    overlays = std::make_unique<SceneOverlays>();
    sceneCache = std::make_unique<SceneImageCache>();

    settingsPath = options.settingsPath;
    // A test's loop loads at once, so that it sees the source on the next line.
    loadInBackground = !options.hidden;
    settings.load(settingsPath);
    std::filesystem::path dialogStart =
        options.startDirectory.empty() ? std::filesystem::current_path(ec) : options.startDirectory;
    // The folder of the last dataset opened wins over the start directory, unless it has been
    // removed since.
    if (!settings.lastFolder.empty() && std::filesystem::is_directory(settings.lastFolder, ec))
        dialogStart = settings.lastFolder;
    fileDialog = std::make_unique<FileBrowser>(0u, dialogStart);
    fileDialog->setTitle("Select 'cameraconfig.json' of CWIPC-SXR dataset:");
    fileDialog->setTypeFilters({".json"});
    fileDialog->width = 1060;
    fileDialog->height = 620;

    const CommandLine& start = options.commandLine;
    // Only selected here; switchTechniqueIfChanged creates the renderer.
    if (start.technique)
        techniqueSelection = *start.technique;
    started = true;
    if (!start.configPath.empty()) {
        openDataset(start.sourceMode, start.configPath);
        // Kept for later rather than applied, because a buffered dataset may still be loading.
        // frame uses it when the load is over and this dataset is the one shown.
        startTime = start.timeSeconds;
        startTimeDataset = start.configPath;
    }
    return 0;
}

void MainLoop::setSource(std::shared_ptr<Streamer> source)
{
    // Drops this loop's hold on the old source. The callers set datasetConfigPath after this call,
    // since a null source clears it here.
    currentSource = std::move(source);
    if (!currentSource)
        datasetConfigPath.clear();
    if (currentSource)
        currentSource->setFrameCallback(frameCallback);
}

void MainLoop::switchTechniqueIfChanged()
{
    if (techniqueSelection == appliedTechnique)
        return;
    // Held across the whole exchange, so the processing thread cannot hand clouds to a renderer
    // that is being replaced.
    renderSemaphore.wait();
    // Release the old renderer (its GL objects) before the new one allocates its own.
    currentRenderer.reset();
    currentRenderer = createRenderer(techniqueSelection);
    // The count stands for the renderer in the scene cache's key, so a picture drawn by an earlier
    // renderer is not taken for the new one's.
    ++renderersCreated;
    // The new renderer starts with the set published last, so a paused view does not go blank
    // until the next frame arrives.
    if (currentRenderer && !publishedClouds.empty())
        currentRenderer->setPointClouds(cameraSelection.apply(publishedClouds));
    // -1 means no technique has been applied yet. The notice is given for the first one alone, and
    // after the lock is released.
    const bool first = appliedTechnique == -1;
    appliedTechnique = techniqueSelection;
    renderSemaphore.notify();
    if (first)
        firstRendererCreated.notify();
}

bool MainLoop::loadDataset(int sourceMode, const std::string& configPath)
{
    try {
        // The new source exists before the old one is let go.
        std::shared_ptr<Streamer> source = createStreamer(sourceMode, configPath);
        // If creating the source throws, this line is not reached and the old source, its path and
        // its clouds stay as they are.
        setSource(std::move(source));
        datasetConfigPath = currentSource ? configPath : std::string();
        loadError.clear();
        return true;
    } catch (const std::exception& e) {
        loadError = std::string("Could not load the dataset: ") + e.what();
        ConsoleLine(std::cerr) << loadError;
        return false;
    }
}

void MainLoop::openDataset(int sourceMode, const std::string& configPath)
{
    pendingSourceMode = sourceMode;
    if (loadInBackground && sourceMode == 2) {
        // One load at a time; the window stays live meanwhile and the old source plays on.
        if (backgroundLoad.valid())
            return;
        // A fresh object for each load, shared with the task, so an earlier cancel does not stop
        // this one and the task can still write to it whatever happens here.
        loadProgress = std::make_shared<LoadProgress>();
        // Path and mode are remembered because finishOpening needs them when the load is
        // collected, frames later.
        backgroundLoadPath = configPath;
        backgroundLoadMode = sourceMode;
        backgroundLoad = std::async(std::launch::async, [sourceMode, configPath, progress = loadProgress] {
            return createStreamer(sourceMode, configPath, progress.get());
        });
        return;
    }
    // Reached for streamed datasets, and for buffered ones too when background loading is off.
    finishOpening(sourceMode, configPath, loadDataset(sourceMode, configPath));
}

void MainLoop::takeBackgroundLoad(bool wait)
{
    // A future is no longer valid once its result is taken, so each load is collected once.
    if (!backgroundLoad.valid())
        return;
    // A wait of zero only asks whether the load is done, which keeps the frame from stalling.
    if (!wait && backgroundLoad.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        return;
    bool loaded = false;
    try {
        // An exception thrown on the loading thread comes out here. A load that finishes in spite
        // of a cancel throws nothing and is shown like any other.
        std::shared_ptr<Streamer> source = backgroundLoad.get();
        setSource(std::move(source));
        datasetConfigPath = currentSource ? backgroundLoadPath : std::string();
        loadError.clear();
        loaded = true;
    } catch (const std::exception& e) {
        loadError = loadProgress && loadProgress->cancel ? std::string("Loading cancelled; the dataset shown stays")
                                                         : std::string("Could not load the dataset: ") + e.what();
        ConsoleLine(std::cerr) << loadError;
    }
    finishOpening(backgroundLoadMode, backgroundLoadPath, loaded);
}

void MainLoop::drawLoadProgress(float viewX, float viewWidth, float height)
{
    if (!backgroundLoad.valid() || !loadProgress)
        return;
    // The pivot of one half puts the window's centre, not its corner, in the middle of the view.
    ImGui::SetNextWindowPos(ImVec2(viewX + viewWidth * 0.5f, height * 0.5f), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(360.0f * contentScale, 0.0f));
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings |
                                   ImGuiWindowFlags_NoMove | ImGuiWindowFlags_AlwaysAutoResize;
    if (ImGui::Begin("Loading", nullptr, flags)) {
        const int read = loadProgress->framesRead.load(std::memory_order_relaxed);
        const int total = loadProgress->framesTotal.load(std::memory_order_relaxed);
        ImGui::TextWrapped("Loading %s", backgroundLoadPath.c_str());
        const std::string frames = "frames " + std::to_string(read) + " / " + std::to_string(total);
        // The total is zero until the loader has set it, so the bar stays empty rather than
        // dividing by zero.
        ImGui::ProgressBar(total > 0 ? float(read) / float(total) : 0.0f, ImVec2(-1.0f, 0.0f), frames.c_str());
        ImGui::Text("memory %.2f GB of about %d GB",
                    double(loadProgress->bytesKept.load(std::memory_order_relaxed)) / 1e9,
                    SettingsWindow::requiredRamGB(bufferedMaxFrames));
        if (loadProgress->cancel)
            ImGui::TextDisabled("cancelling ...");
        else if (ImGui::Button("Cancel"))
            loadProgress->cancel = true;
    }
    // Needed even when Begin returns false.
    ImGui::End();
}

void MainLoop::finishOpening(int sourceMode, const std::string& configPath, bool loaded)
{
    if (loaded) {
        appliedSourceMode = sourceMode;
        std::error_code ec;
        // Made absolute so that the recent entry still works when the viewer is started from
        // another folder.
        const std::filesystem::path absolute = std::filesystem::absolute(configPath, ec).lexically_normal();
        settings.addRecent(absolute.string());
        settings.lastFolder = absolute.parent_path().string();
        if (!settingsPath.empty())
            settings.save(settingsPath);
    } else if (!currentSource)
        appliedSourceMode = 0;
    // Puts the selection back to what is really playing: if streamed (1) plays and a buffered load
    // (2) fails, it returns to 1; with no source at all it becomes 0.
    sourceModeSelection = appliedSourceMode;
}

// Hands the published set over again, so a changed selection shows while playback is paused.
// publishedClouds itself keeps the hidden cameras' clouds, which is how they can come back.
void MainLoop::applyCameraSelection()
{
    renderSemaphore.wait();
    if (currentRenderer)
        currentRenderer->setPointClouds(cameraSelection.apply(publishedClouds));
    renderSemaphore.notify();
}

bool MainLoop::viewFromCamera(int cameraIndex)
{
    const PointCloudSet clouds = publishedSnapshot();
    // False for an index outside the set and for a camera without a cloud; the view is then
    // unchanged.
    if (cameraIndex < 0 || size_t(cameraIndex) >= clouds.size() || !clouds[size_t(cameraIndex)])
        return false;
    const Mat4& pose = clouds[size_t(cameraIndex)]->modelMatrix;
    // The depth camera looks along its +z.
    const Vec4 eye = pose * Vec4{0, 0, 0, 1};
    // With w = 1 the pose's translation applies and gives the camera's position; with w = 0 only
    // the rotation part does, which gives a direction.
    const Vec4 axis = pose * Vec4{0, 0, 1, 0};
    const float e[3] = {eye.x, eye.y, eye.z}, f[3] = {axis.x, axis.y, axis.z};
    camera.lookFrom(e, f, 1.0f);
    return true;
}

PointCloudSet MainLoop::publishedSnapshot()
{
    renderSemaphore.wait();
    // Copies the set, not the points, so the lock is held briefly and the caller can work on the
    // clouds without it.
    PointCloudSet copy = publishedClouds;
    renderSemaphore.notify();
    return copy;
}

void MainLoop::drawOverlays(const Mat4& projection, const Mat4& view)
{
    overlays->draw(projection, view, publishedSnapshot());
}

void MainLoop::drawFrameRate(float viewX, float viewWidth) const
{
    const float margin = 8.0f * contentScale;
    // The pivot (1, 0) anchors the top right corner, so the box grows to the left as its text gets
    // longer.
    ImGui::SetNextWindowPos(ImVec2(viewX + viewWidth - margin, margin), ImGuiCond_Always, ImVec2(1.0f, 0.0f));
    ImGui::SetNextWindowBgAlpha(0.35f);
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing |
                                   ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoInputs;
    // The rate comes from the time between frame starts and so includes the swap's wait; the
    // milliseconds are the work before the swap.
    if (ImGui::Begin("##frame rate", nullptr, flags))
        ImGui::Text("%.1f fps  %.1f ms", framePeriodMs > 0.0f ? 1000.0f / framePeriodMs : 0.0f, renderLoopTimeMs);
    ImGui::End();
}

void MainLoop::frame()
{
    const int64_t start = nowNs();
    // A running average that gives the newest period a tenth of the weight: 20 ms after an average
    // of 10 gives 2 + 9 = 11. The first frame has no predecessor and is skipped.
    if (lastFrameStartNs)
        framePeriodMs = float((start - lastFrameStartNs) / 1000) * 0.001f * 0.1f + framePeriodMs * 0.9f;
    lastFrameStartNs = start;
    // Runs the callbacks that fill the input queue, which feed empties below.
    glfwPollEvents();
    int fbWidth = 0, fbHeight = 0;
    glfwGetFramebufferSize(window, &fbWidth, &fbHeight);
    // A window narrower than the settings column has no 3D view (GL refuses a negative width).
    int viewWidth = std::max(0, fbWidth - settingsWidth);

    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGuiIO& io = ImGui::GetIO();
    // The backend has just set the pointer; it serves as the fallback when no queued event gives a
    // better place.
    input.feed(io, io.MousePos.x, io.MousePos.y);
    // Arrows and Space are the viewer's keys; the GUI steers by keyboard only in a popup
    // (the file dialog), where the viewer's keys rest.
    if (GImGui->OpenPopupStack.Size > 0)
        io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    else
        io.ConfigFlags &= ~ImGuiConfigFlags_NavEnableKeyboard;
    // The last moment at which input can still be changed for this frame, since NewFrame reads it.
    if (inputHook)
        inputHook(io);
    ImGui::NewFrame();

    ImGui::PushStyleColor(ImGuiCol_Header, ImVec4(0.2f, 0.4f, 0.2f, 1.0f));
    ImGui::PushStyleColor(ImGuiCol_HeaderActive, ImVec4(0.2f, 0.4f, 0.2f, 1.0f));
    ImGui::PushStyleColor(ImGuiCol_HeaderHovered, ImVec4(0.25f, 0.5f, 0.25f, 1.0f));
    // Before the settings window is built, so the window already shows the new source.
    takeBackgroundLoad(false);
    settingsWindow.build(*this, fbHeight);
    if (startTime && !loading()) {
        if (auto* file = dynamic_cast<FileStreamer*>(currentSource.get());
            file && datasetConfigPath == startTimeDataset) {
            file->playing = false;
            // Held to the dataset's length: 90 seconds asked of a 60 second recording starts at
            // 60.
            file->currentTime.store(std::min(*startTime, file->duration()), std::memory_order_release);
        }
        // Cleared even when the source did not match, so the position is tried once and cannot
        // move a dataset opened later.
        startTime.reset();
    }
    // The filter panel has no control in the settings window: F toggles it, unless a text
    // field takes the keys.
    keys.handle(*this);
    // Narrows viewWidth, so whatever is placed or drawn after this uses the smaller view.
    if (filterPanelOpen)
        filterPanel.build(*this, viewWidth, fbHeight);
    ImGui::PopStyleColor(3);
    drawFrameRate(float(settingsWidth), float(viewWidth));
    keys.drawHelp(float(settingsWidth), float(viewWidth), float(fbHeight));
    drawLoadProgress(float(settingsWidth), float(viewWidth), float(fbHeight));

    // Updated before the view matrix is taken, so a drag shows in this same frame.
    camera.update(OrbitCameraInput{io.MousePos.x, io.MousePos.y, io.MouseDown[0], io.MouseDown[2], io.MouseWheel,
                                   io.WantCaptureMouse});

    // Comes before the frame's own view, which then draws over it, and before the viewport is set
    // for that view.
    exportSection.captureIfRequested(*this, fbWidth, fbHeight);
    glViewport(settingsWidth, 0, viewWidth, fbHeight);

    const Mat4 projection = OrbitCamera::projectionMatrix(float(viewWidth) / float(fbHeight));
    const Mat4 view = camera.viewMatrix();
    // Holds what the picture depends on: view, area, renderer and clouds. The projection has no
    // entry, as it follows from the width and height.
    SceneImageCache::Key key;
    std::copy(view.data(), view.data() + 16, key.view.begin());
    key.x = settingsWidth;
    key.width = viewWidth;
    key.height = fbHeight;
    key.renderer = currentRenderer ? renderersCreated : 0;
    key.clouds = currentRenderer ? currentRenderer->snapshot() : publishedSnapshot();
    // A control being used (or let go of this frame) may change what the renderer draws.
    bool touched = GImGui->ActiveId != 0 || GImGui->ActiveIdPreviousFrame != 0 || io.MouseWheel != 0.0f;
    for (int b = 0; b < 5; ++b)
        touched = touched || io.MouseDown[b] || io.MouseReleased[b];
    if (reuseSceneImage && !touched && sceneCache->shows(key)) {
        sceneCache->restore();
    } else {
        Renderer::prepareView(settingsWidth, 0, viewWidth, fbHeight);
        if (currentRenderer)
            currentRenderer->render(projection, view);
        drawOverlays(projection, view);
        ++sceneDraws;
        // Stored before the GUI is rendered, so the kept picture holds the scene and its overlays
        // alone.
        if (reuseSceneImage)
            sceneCache->store(key);
        else
            sceneCache->invalidate();
    }

    ImGui::Render();
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());

    // Waits for the GPU, so that its work counts in the time measured; the swap, which may wait
    // for the display, comes after and does not.
    glFinish();
    const int64_t elapsedUs = (nowNs() - start) / 1000;
    renderLoopTimeMs = float(elapsedUs) * 0.001f * 0.1f + renderLoopTimeMs * 0.9f;

    glfwSwapBuffers(window);
}

bool MainLoop::shouldClose() const
{
    return glfwWindowShouldClose(window);
}

// Works in two stages, each behind its own flag: first the load, the source and the processing
// thread, then the GL objects, the GUI and the window. Further calls do only what is left.
void MainLoop::shutDown()
{
    if (!started)
        return;
    if (!threadsStopped) {
        threadsStopped = true;
        // A load still running is stopped and its source let go with the rest.
        if (backgroundLoad.valid()) {
            // Cancelled first, so that the wait in the next line is for a load that has been told
            // to stop.
            loadProgress->cancel = true;
            takeBackgroundLoad(true);
        }
        // The processing thread still runs, so a source blocked in its callback is released.
        currentSource.reset();
        // Set before the notices, so a thread woken by them finds it. Both semaphores are notified
        // because the thread may be waiting at either, and the join would not return if it slept
        // on.
        stopRequested.store(true, std::memory_order_relaxed);
        frameReady.notify();
        firstRendererCreated.notify();
        processingThread.join();
        slotFree.notify();
    }
    // The GL objects, the GUI backends and the window go on the thread whose context they
    // are in: from any other, their context would stay current there with its window and
    // display gone, and the next window made would crash in the driver. Called elsewhere
    // (a watchdog's thread), shutdown leaves them for that thread's call or the destructor.
    if (guiReleased || std::this_thread::get_id() != glThread)
        return;
    guiReleased = true;
    // Objects that own GL names go while the context is still there, so the window comes later.
    currentRenderer.reset();
    overlays.reset();
    sceneCache.reset();

    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    // After both backends, which use the GUI context as they shut down. Destroying it may also
    // write the layout file, through the path still held in guiLayoutPath.
    ImGui::DestroyContext();
    window = nullptr;
    glWindow.reset();
    fileDialog.reset();
}

MainLoop::~MainLoop()
{
    // Does nothing after a full shutdown, and finishes the second stage if an earlier call came
    // from another thread.
    shutDown();
}

int MainLoop::run(const MainLoopOptions& options)
{
    // No shutDown is needed here, since a failed start has released what it made.
    if (const int status = startUp(options); status != 0)
        return status;
    while (!shouldClose())
        frame();
    shutDown();
    return 0;
}
