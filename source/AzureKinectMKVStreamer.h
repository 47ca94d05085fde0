#pragma once

#include "source/AzureKinectMKVStream.h"
#include "source/FileStreamer.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// Buffered-mode load window, edited in the settings window and read when a source is made.
extern int bufferedStartFrame;
extern int bufferedMaxFrames;

// Plays a dataset of one to seven cameras: one recording per camera, all looked up by one
// device time. Final: the sources have no virtual destructor, so nothing may derive further
// and be destroyed as this class.
class AzureKinectMKVStreamer final : public FileStreamer {
public:
    // Most cameras of a rig; a dataset may list fewer.
    static constexpr int cameraCount = 7;

    std::vector<std::shared_ptr<AzureKinectMKVStream>> streams;
    std::thread playbackThread;
    std::atomic<bool> stopPlayback{false};
    std::atomic<float> streamingTime{0.0f};
    // The last playing iteration's fetch time before smoothing, for benchmarks.
    std::atomic<float> lastFetchMs{0.0f};
    float lastShownTime = -1.0f;
    std::atomic<bool> highResolutionEncoding{false};
    int64_t lastTick = 0;
    // One line per camera that is left out because its recording cannot be read (which
    // camera, which file and why), then one per camera whose pose is not a rigid motion and
    // one when a buffered load keeps fewer frames than asked for, as the free memory holds
    // no more. Fixed once constructed.
    std::vector<std::string> cameraProblems;

    // Reads the configuration, opens and indexes the recordings (in parallel) and
    // starts playback. Throws std::exception with a message naming the file when the
    // configuration is unusable or camera 0 has no time base.
    // `progress`, when given, counts a buffered load's frames and can cancel it (it then
    // throws LoadProgress::cancelledText).
    AzureKinectMKVStreamer(const std::string& configPath, bool buffered, LoadProgress* progress = nullptr);
    ~AzureKinectMKVStreamer();
    AzureKinectMKVStreamer(const AzureKinectMKVStreamer&) = delete;
    AzureKinectMKVStreamer& operator=(const AzureKinectMKVStreamer&) = delete;

    // The cores this process may run on, as its affinity mask says (taskset or a container's
    // share sees fewer than the machine has).
    static size_t availableCores();

    // The set for a device time: one slot per camera, empty where the camera is left out (not
    // readable, or its recording has not begun or has ended) or its frame is missing; `missing`
    // tells whether any camera that should have a frame then lacks one. The cameras are read
    // on the calling thread and the recording layer's worker threads, at most `maxThreads`
    // threads in all, the caller's included (0: one per core this process may use); with 1,
    // or on one core, the caller reads them all and no other thread takes part.
    // With `dropIncomplete`, for a caller that shows no set that lacks a camera: when a camera's
    // frame was recorded without colour, no camera is read, the set is empty and `missing` is
    // set, and every camera's position is where the read would have left it.
    static PointCloudSet fetchSet(const std::vector<std::shared_ptr<AzureKinectMKVStream>>& streams, double deviceTime,
                                  bool& missing, size_t maxThreads = 0, bool dropIncomplete = false);

    // The dataset's streams (one per listed camera, at most seven) in camera order, opened and
    // indexed (in parallel), with the current buffered-load window; what the constructor does
    // before playback starts. A pose that is not a rigid motion, and a buffered window cut to
    // what the free memory holds, are said on the console and, given `notes`, added to it.
    // Throws when not one buffered frame per camera fits.
    static std::vector<std::shared_ptr<AzureKinectMKVStream>> openStreams(const std::string& configPath, bool buffered,
                                                                          const std::atomic<bool>& highResolutionFlag,
                                                                          LoadProgress* progress = nullptr,
                                                                          std::vector<std::string>* notes = nullptr);

    // Bytes a buffered frame keeps per depth pixel: its point (four floats) and colour.
    static constexpr int64_t bytesPerPoint = 20;
    // Buffered frames per camera that fit in `availableBytes` (negative: unknown, no limit) when
    // one frame of every camera takes `setBytes`, keeping a fifth free; at most `requested`.
    static int bufferedFramesThatFit(int requested, int64_t setBytes, int64_t availableBytes);
    // Memory this process could still take: the system's available memory, or less where a
    // control group limits it; negative when neither can be read.
    static int64_t availableMemoryBytes();

    // Played, a set that lacks a camera's colour is not shown: the other cameras' frames of
    // such sets are not decoded ahead, unless a set that is shown has them too. The sets are
    // those of camera 0's frames.
    static void skipFramesOfIncompleteSets(const std::vector<std::shared_ptr<AzureKinectMKVStream>>& streams);

    // "Camera t is left out: <file>: <problem>" for each stream that cannot be played.
    static std::vector<std::string> problemsOf(const std::vector<std::shared_ptr<AzureKinectMKVStream>>& streams);

    // Moves the play position to `next(position)` unless playback is paused first. A position
    // written meanwhile (a seek by the GUI) is never overwritten: `next` is asked again from
    // it, so the advance is taken from where the GUI put the position, and a seek made after
    // pausing stays as it is. False, with the position untouched, when paused. `next` may be
    // called more than once; its last call gives the position stored.
    static bool advancePosition(std::atomic<float>& position, const std::atomic<bool>& playing,
                                const std::function<float(float)>& next);

    float streamingTimeMs() override;
    // Steps from the frame that the play position stands for, which is the frame shown once
    // the playback thread has taken the position, and the seek's target before it has.
    void stepFrames(int delta) override;
    float duration() override;

private:
    void playbackIteration();
    void playbackLoop();
};
