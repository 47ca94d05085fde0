// While a streamed dataset plays, hundreds of random user actions go through the main loop's
// frame step; the three threads must never deadlock, nothing may crash, and once the source
// and its last frame set are let go the heap is back where it was before the first load.
#include "app/MainLoop.h"
#include "gl/GL.h"
#include "source/AzureKinectMKVStreamer.h"

#include "support/BufferedWindow.h"
#include "support/GeneratedDataset.h"
#include "support/GLDebugOutput.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <malloc.h>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer runtimes keep the heap themselves (gcc ships no header for this call).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#define VELTRIX_SANITIZED_HEAP 1
#endif
#ifdef __SANITIZE_ADDRESS__
// Where the heap that is still in use was allocated, largest first.
extern "C" void __sanitizer_print_memory_profile(size_t top_percent, size_t max_number_of_contexts);
#endif

namespace {

// Bytes the program holds on the heap now (not what the allocator keeps from the system).
size_t heapInUse()
{
#ifdef VELTRIX_SANITIZED_HEAP
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

// Ends the process when a step makes no progress for a while: a deadlock fails the test
// instead of hanging it.
class Watchdog {
public:
    explicit Watchdog(int seconds)
        : thread([this, seconds] {
              std::unique_lock lock(mutex);
              while (!done) {
                  const long seen = progress;
                  if (!changed.wait_for(lock, std::chrono::seconds(seconds),
                                        [&] { return done || progress != seen; })) {
                      std::fprintf(stderr, "StressTest: step \"%s\" has not finished in %d s: deadlock\n", step,
                                   seconds);
                      std::fflush(stderr);
                      std::_Exit(3);
                  }
              }
          })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard lock(mutex);
            done = true;
        }
        changed.notify_all();
        thread.join();
    }
    void at(const char* name)
    {
        {
            std::lock_guard lock(mutex);
            step = name;
            ++progress;
        }
        changed.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    long progress = 0;
    const char* step = "start";
    std::thread thread;
};

// GL objects alive in the context, by kind. The driver's own memory grows into pools it
// keeps, so the heap alone cannot tell a renderer that forgot its textures; the names can.
std::string liveGlObjects()
{
    int textures = 0, buffers = 0, arrays = 0, framebuffers = 0, renderbuffers = 0, programs = 0, shaders = 0;
    for (GLuint name = 1; name < 20000; ++name) {
        textures += glIsTexture(name);
        buffers += glIsBuffer(name);
        arrays += glIsVertexArray(name);
        framebuffers += glIsFramebuffer(name);
        renderbuffers += glIsRenderbuffer(name);
        programs += glIsProgram(name);
        shaders += glIsShader(name);
    }
    // Programs count too: a program deleted while the driver still refers to it (Mesa keeps the
    // first one without a geometry stage used after one with it) stays alive and shows here.
    char text[240];
    std::snprintf(text, sizeof text,
                  "%d textures, %d buffers, %d vertex arrays, %d framebuffers, %d renderbuffers, %d programs, "
                  "%d shaders",
                  textures, buffers, arrays, framebuffers, renderbuffers, programs, shaders);
    return text;
}

FileStreamer* fileSource(MainLoop& loop)
{
    return dynamic_cast<FileStreamer*>(loop.currentSource.get());
}

// What the file dialog hands over when the user picks `config`.
void pickInDialog(MainLoop& loop, const std::string& config)
{
    const std::filesystem::path p(config);
    loop.fileDialog->setDirectory(p.parent_path());
    loop.fileDialog->selectedNames = {p.filename()};
    loop.fileDialog->confirmed = true;
}

// Lets go of the last delivered set everywhere it is held, as a new renderer (`technique`)
// without clouds does: what remains on the heap then belongs to the loop itself.
void dropLastFrameSet(MainLoop& loop, int technique)
{
    // A set already in the slot when the source went reaches the renderer first: the slot is
    // free again once it has.
    loop.slotFree.wait();
    loop.slotFree.notify();
    loop.renderSemaphore.wait();
    loop.publishedClouds.clear();
    loop.renderSemaphore.notify();
    loop.techniqueSelection = technique;
    loop.frame();
}

} // namespace

TEST(Stress, RandomActionsWhileADatasetPlaysNeverDeadlockAndTheHeapReturnsAfterRelease)
{
    const std::string datasets[] = {generatedDataset(4), generatedDataset(6)};
    ASSERT_FALSE(datasets[0].empty());
    ASSERT_FALSE(datasets[1].empty());
    BufferedWindow bufferedWindow(0, 3);

    // No single step (a load, a frame) takes this long unless threads wait on each other.
    Watchdog watchdog(60);
    MainLoop loop;
    watchdog.at("start-up");
    ASSERT_EQ(loop.startUp(MainLoopOptions{true, 320, 240}), 0) << "no display?";
    gl_debug_output::enable();
    watchdog.at("first frames");
    testing::internal::CaptureStdout();
    // Every technique and the panel once, so that their lasting state exists before the baseline.
    for (int technique : {2, 1, 0}) {
        loop.techniqueSelection = technique;
        loop.frame();
    }
    loop.filterPanelOpen = true;
    loop.frame();
    loop.filterPanelOpen = false;
    loop.frame();
    // One load played with every technique and let go again: the software rasteriser keeps
    // pools sized by the largest scene it has drawn, and those belong in the baseline.
    watchdog.at("warm-up");
    loop.loadDataset(1, datasets[0]);
    for (int technique : {1, 2, 0}) {
        loop.techniqueSelection = technique;
        loop.frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        loop.frame();
    }
    loop.setSource(nullptr);
    dropLastFrameSet(loop, 1);
    dropLastFrameSet(loop, 0);
    const size_t before = heapInUse();
    const std::string glObjectsBefore = liveGlObjects();

    watchdog.at("first load");
    loop.loadDataset(1, datasets[0]);
    loop.appliedSourceMode = loop.sourceModeSelection = 1;
    ASSERT_NE(fileSource(loop), nullptr) << loop.loadError;

    const unsigned seed =
        std::getenv("VELTRIX_STRESS_SEED") ? unsigned(std::atoi(std::getenv("VELTRIX_STRESS_SEED"))) : 20261222u;
    std::mt19937 random(seed);
    int counts[10] = {};
    int loads = 0, failedLoads = 0;
    const auto start = std::chrono::steady_clock::now();
    // Loads are the costly actions (seven recordings indexed each time): a few dozen of them
    // among the 500, the rest cheap playback and view changes.
    std::discrete_distribution<int> pick({1, 1, 1, 2, 12, 12, 12, 12, 10, 37});
    for (int step = 0; step < 500; ++step) {
        const int action = pick(random);
        if (step % 100 == 0)
            std::fprintf(stderr, "stress: step %d after %.1f s, heap %.1f MB\n", step,
                         std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                         double(heapInUse()) / 1e6);
        ++counts[action];
        FileStreamer* file = fileSource(loop);
        bool loading = false;
        switch (action) {
        case 0:
            // The mesh techniques cost a second a frame on a software rasteriser: one frame
            // each, then back to splats.
            watchdog.at("technique");
            loop.techniqueSelection = 1 + int(random() % 2);
            loop.frame();
            loop.techniqueSelection = 0;
            break;
        case 1: {
            // The combo, then (for a file mode) the dialog's answer on the next frame.
            watchdog.at("source mode");
            const int mode = int(random() % 3);
            loop.sourceModeSelection = mode;
            loop.frame();
            if (mode > 0) {
                pickInDialog(loop, datasets[random() % 2]);
                loading = true;
            }
            break;
        }
        case 2:
            watchdog.at("load");
            loop.loadDataset(1 + int(random() % 2), datasets[random() % 2]);
            loading = true;
            break;
        case 3:
            watchdog.at("release");
            loop.setSource(nullptr);
            break;
        case 4:
            if (file)
                file->playing = false;
            break;
        case 5:
            if (file)
                file->playing = true;
            break;
        case 6:
            if (file)
                file->currentTime = std::uniform_real_distribution<float>(0.0f, file->duration())(random);
            break;
        case 7:
            if (file)
                file->stepFrames(random() % 2 ? 1 : -1);
            break;
        case 8:
            loop.filterPanelOpen = !loop.filterPanelOpen;
            break;
        default:
            // Time passes: the playback thread delivers while nothing changes.
            std::this_thread::sleep_for(std::chrono::milliseconds(random() % 15));
            break;
        }
        watchdog.at("frame");
        loop.frame();
        if (loading) {
            ++loads;
            failedLoads += !loop.loadError.empty();
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    watchdog.at("release at the end");
    loop.setSource(nullptr);
    loop.appliedSourceMode = loop.sourceModeSelection = 0;
    // The baseline was taken with splats; the mesh renderer in between is a replacement too.
    dropLastFrameSet(loop, 1);
    dropLastFrameSet(loop, 0);
    const size_t after = heapInUse();
    const std::string glObjectsAfter = liveGlObjects();
    testing::internal::GetCapturedStdout();

    std::printf("stress: seed %u, 500 actions in %.1f s (technique %d, source mode %d, load %d, release %d, "
                "pause %d, play %d, seek %d, step %d, panel %d, wait %d); %d loads; heap %.1f MB before, %.1f MB "
                "after release\n",
                seed, seconds, counts[0], counts[1], counts[2], counts[3], counts[4], counts[5], counts[6], counts[7],
                counts[8], counts[9], loads, double(before) / 1e6, double(after) / 1e6);
    EXPECT_EQ(failedLoads, 0) << loop.loadError;
    EXPECT_EQ(glObjectsAfter, glObjectsBefore) << "GL objects left behind by replaced renderers";
    // Leaks are LeakSanitizer's to find (the ASan build). This bound is loose on purpose: the
    // software rasteriser's pools grow with the largest scenes drawn (60 to 100 MB here), so
    // only sources or buffered frame sets kept after release stand out.
    const double margin = 192e6;
    EXPECT_LT(double(after), double(before) + margin) << "heap before " << before << ", after " << after;
#ifdef __SANITIZE_ADDRESS__
    if (double(after) >= double(before) + margin)
        __sanitizer_print_memory_profile(90, 12);
#endif

    watchdog.at("shutdown");
    loop.shutDown();
    bufferedWindow.restore();
}
