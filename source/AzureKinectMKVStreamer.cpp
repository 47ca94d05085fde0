#include "source/AzureKinectMKVStreamer.h"

#include "gl/ConsoleLine.h"
#include "source/DatasetConfiguration.h"
#include "source/SteadyClock.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <fstream>
#include <limits>
#include <future>
#include <iostream>
#include <mutex>
#include <stdexcept>

int bufferedStartFrame = 90;
int bufferedMaxFrames = 200;

AzureKinectMKVStreamer::AzureKinectMKVStreamer(const std::string& configPath, bool buffered, LoadProgress* progress)
{
    realtime = buffered;
    std::vector<std::string> notes;
    streams = openStreams(configPath, buffered, highResolutionEncoding, progress, &notes);
    cameraProblems = problemsOf(streams);
    cameraProblems.insert(cameraProblems.end(), notes.begin(), notes.end());

    lastTick = nowNs();
    playbackThread = std::thread(&AzureKinectMKVStreamer::playbackLoop, this);
}

AzureKinectMKVStreamer::~AzureKinectMKVStreamer()
{
    stopPlayback.store(true);
    if (playbackThread.joinable())
        playbackThread.join();
    streams.clear();
}

std::vector<std::shared_ptr<AzureKinectMKVStream>>
AzureKinectMKVStreamer::openStreams(const std::string& configPath, bool buffered,
                                    const std::atomic<bool>& highResolutionFlag, LoadProgress* progress,
                                    std::vector<std::string>* notes)
{
    DatasetConfiguration config(configPath);
    // A rig of fewer cameras lists fewer: the set then has fewer slots.
    const int listed = config.cameraCount();
    std::vector<std::shared_ptr<AzureKinectMKVStream>> opened(static_cast<size_t>(listed));
    std::vector<DatasetConfiguration::Camera> cameras;
    if (const std::string unplayed = config.unplayedCameras(); !unplayed.empty()) {
        ConsoleLine(std::cerr) << unplayed;
        if (notes)
            notes->push_back(unplayed);
    }
    for (int t = 0; t < listed; ++t) {
        cameras.push_back(config.camera(t));
        if (!cameras.back().poseProblem.empty()) {
            ConsoleLine(std::cerr) << cameras.back().poseProblem;
            if (notes)
                notes->push_back(cameras.back().poseProblem);
        }
    }
    // A camera listed twice would be drawn and exported twice, its points doubled: the later
    // entry of a recording is left out, under any spelling of its name.
    std::vector<int> sameAs(static_cast<size_t>(listed), -1);
    for (int t = 1; t < listed; ++t)
        for (int s = 0; s < t && sameAs[size_t(t)] < 0; ++s) {
            std::error_code ec;
            if (sameAs[size_t(s)] < 0 &&
                std::filesystem::equivalent(cameras[size_t(t)].recordingPath, cameras[size_t(s)].recordingPath, ec))
                sameAs[size_t(t)] = s;
        }
    const int maxFrames = bufferedMaxFrames, startFrame = bufferedStartFrame;
    int64_t setBytes = 0, available = -1;
    int cutTo = 0;

    // The OpenMP runtime's start and join of the loop order what it reads and writes, but
    // ThreadSanitizer cannot see into that runtime; these two atomics say the same in terms
    // it sees (at the cost of one atomic operation per camera).
    std::atomic<bool> prepared{false};
    std::atomic<int> finished{0};
    prepared.store(true, std::memory_order_release);

    // The streams share one coordinate image: it is made meanwhile rather than by the first
    // stream to need it while the others wait.
    auto coordinates = std::async(std::launch::async, [] {
        return AzureKinectMKVStream::sharedCoordinateImage(AzureKinectMKVStream::fullColorWidth,
                                                           AzureKinectMKVStream::fullColorHeight);
    });

    // Opening a recording reads its whole block index: the files open in parallel too, each
    // stream still in its camera's place. No more threads than cameras: waking idle ones
    // costs more than they could do.
    const int threads = std::max(1, std::min(listed, omp_get_max_threads()));
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
    for (int t = 0; t < listed; ++t) {
        (void)prepared.load(std::memory_order_acquire);
        const DatasetConfiguration::Camera& camera = cameras[size_t(t)];
        auto stream = std::make_shared<AzureKinectMKVStream>(camera.recordingPath, camera.transform, highResolutionFlag,
                                                             buffered, maxFrames, startFrame);
        if (sameAs[size_t(t)] >= 0)
            stream->leaveOut("camera " + std::to_string(sameAs[size_t(t)]) + " plays this recording already");
        opened[size_t(t)] = std::move(stream);
        finished.fetch_add(1, std::memory_order_release);
    }
    (void)finished.load(std::memory_order_acquire);

    // A buffered window the free memory cannot hold would end the program when it runs out:
    // every camera keeps as many frames as fit, all the same number.
    if (buffered) {
        for (const auto& stream : opened)
            if (stream->playback)
                setBytes += int64_t(stream->calibration.depth_camera_calibration.resolution_width) *
                            stream->calibration.depth_camera_calibration.resolution_height * bytesPerPoint;
        available = availableMemoryBytes();
        const int fit = bufferedFramesThatFit(std::max(maxFrames, 1), setBytes, available);
        if (fit == 0)
            throw std::runtime_error(configPath + ": not enough free memory to load even one frame per camera (" +
                                     std::to_string(setBytes >> 20) + " MB needed, " + std::to_string(available >> 20) +
                                     " MB free)");
        if (fit < std::max(maxFrames, 1)) {
            cutTo = fit;
            for (const auto& stream : opened)
                stream->maxFrames = fit;
        }
        if (progress)
            progress->framesTotal.store(listed * std::max(cutTo ? cutTo : maxFrames, 1), std::memory_order_relaxed);
    }

    std::atomic<int> indexed{0};
    prepared.store(true, std::memory_order_release);
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
    for (int t = 0; t < listed; ++t) {
        (void)prepared.load(std::memory_order_acquire);
        AzureKinectMKVStream& stream = *opened[size_t(t)];
        if (sameAs[size_t(t)] < 0) {
            stream.progress = buffered ? progress : nullptr;
            stream.buildIndex();
            stream.progress = nullptr;
        }
        indexed.fetch_add(1, std::memory_order_release);
    }
    (void)indexed.load(std::memory_order_acquire);
    // Said only where the cut kept a camera from frames it has.
    if (cutTo && std::any_of(opened.begin(), opened.end(),
                             [&](const auto& stream) { return stream->bufferedFrames.size() >= size_t(cutTo); })) {
        char text[300];
        std::snprintf(text, sizeof text,
                      "%s: the buffered load keeps %d frames per camera, not the %d of \"Max Frames\": those "
                      "would take about %.1f GB and %.1f GB of memory are free",
                      configPath.c_str(), cutTo, maxFrames, double(setBytes) * maxFrames / 1e9,
                      double(available) / 1e9);
        ConsoleLine(std::cerr) << text;
        if (notes)
            notes->push_back(text);
    }
    coordinates.wait();
    if (progress && progress->cancel.load(std::memory_order_relaxed))
        throw std::runtime_error(LoadProgress::cancelledText);

    // Every play position is measured from camera 0's first frame.
    if (!opened[0]->usable())
        throw std::runtime_error(opened[0]->problemText() +
                                 " (camera 0 gives the dataset its time base, so it cannot play without it)");
    if (!buffered)
        skipFramesOfIncompleteSets(opened);
    return opened;
}

int AzureKinectMKVStreamer::bufferedFramesThatFit(int requested, int64_t setBytes, int64_t availableBytes)
{
    if (availableBytes < 0 || setBytes <= 0)
        return requested;
    // A fifth stays free for the GPU driver, the window and the source that plays meanwhile.
    const int64_t budget = availableBytes / 5 * 4;
    return int(std::min<int64_t>(requested, budget / setBytes));
}

int64_t AzureKinectMKVStreamer::availableMemoryBytes()
{
    int64_t available = -1;
    std::ifstream meminfo("/proc/meminfo");
    for (std::string key; meminfo >> key;) {
        int64_t kilobytes = 0;
        if (key == "MemAvailable:" && meminfo >> kilobytes) {
            available = kilobytes * 1024;
            break;
        }
        meminfo.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    // A container's share may be smaller than the machine's free memory.
    std::ifstream limit("/sys/fs/cgroup/memory.max"), used("/sys/fs/cgroup/memory.current");
    int64_t max = 0, current = 0;
    if (limit >> max && used >> current && max > current)
        available = available < 0 ? max - current : std::min(available, max - current);
    return available;
}

void AzureKinectMKVStreamer::skipFramesOfIncompleteSets(
    const std::vector<std::shared_ptr<AzureKinectMKVStream>>& streams)
{
    if (streams.empty() || !streams[0] || !streams[0]->usable())
        return;
    auto usable = [&](size_t s) { return streams[s] && streams[s]->usable(); };
    // A rig whose frames all have colour (the usual case) has nothing to skip.
    bool anyLacking = false;
    for (size_t s = 0; s < streams.size(); ++s)
        anyLacking = anyLacking || (usable(s) && std::find(streams[s]->hasColor.begin(), streams[s]->hasColor.end(),
                                                           0) != streams[s]->hasColor.end());
    if (!anyLacking)
        return;
    std::vector<std::vector<char>> shown(streams.size()), unshown(streams.size());
    for (size_t s = 0; s < streams.size(); ++s)
        if (usable(s)) {
            shown[s].assign(streams[s]->timestamps.size(), 0);
            unshown[s].assign(streams[s]->timestamps.size(), 0);
        }
    std::vector<int32_t> at(streams.size());
    for (double t : streams[0]->timestamps) {
        bool complete = true;
        for (size_t s = 0; s < streams.size(); ++s) {
            at[s] = usable(s) && streams[s]->covers(t) ? streams[s]->frameIndexAt(t) : -1;
            complete = complete && (at[s] < 0 || !streams[s]->lacksColorAt(at[s]));
        }
        for (size_t s = 0; s < streams.size(); ++s)
            if (at[s] >= 0)
                (complete ? shown : unshown)[s][size_t(at[s])] = 1;
    }
    for (size_t s = 0; s < streams.size(); ++s)
        for (size_t j = 0; j < unshown[s].size(); ++j)
            if (unshown[s][j] && !shown[s][j])
                streams[s]->skipReadingAhead(int32_t(j));
}

std::vector<std::string>
AzureKinectMKVStreamer::problemsOf(const std::vector<std::shared_ptr<AzureKinectMKVStream>>& streams)
{
    std::vector<std::string> problems;
    for (size_t t = 0; t < streams.size(); ++t)
        if (streams[t] && !streams[t]->usable())
            problems.push_back("Camera " + std::to_string(t) + " is left out: " + streams[t]->problemText());
    return problems;
}

float AzureKinectMKVStreamer::streamingTimeMs()
{
    return streamingTime.load(std::memory_order_relaxed);
}

void AzureKinectMKVStreamer::stepFrames(int delta)
{
    const AzureKinectMKVStream& first = *streams[0];
    // From the position, not from `currentIndex`: a seek the playback thread has not taken yet
    // (Home, then Left at once) is stepped from its target rather than from the old frame.
    const int32_t at = first.frameIndexAt(first.timestamps[0] + double(currentTime.load(std::memory_order_acquire)));
    const int64_t i = int64_t(at >= 0 ? at : int64_t(first.frameCount) - 1) + delta;
    if (i >= 0 && uint64_t(i) < first.frameCount)
        currentTime.store(float(first.timestamps[size_t(i)] - first.timestamps[0]), std::memory_order_release);
}

bool AzureKinectMKVStreamer::advancePosition(std::atomic<float>& position, const std::atomic<bool>& playing,
                                             const std::function<float(float)>& next)
{
    float from = position.load(std::memory_order_acquire);
    // The GUI pauses before it seeks: seen paused here, its seek is left alone.
    while (playing.load(std::memory_order_acquire))
        if (position.compare_exchange_weak(from, next(from), std::memory_order_acq_rel, std::memory_order_acquire))
            return true;
    return false;
}

float AzureKinectMKVStreamer::duration()
{
    const AzureKinectMKVStream& first = *streams[0];
    return first.frameCount ? float(first.timestamps.back() - first.timestamps.front()) : 0.0f;
}

size_t AzureKinectMKVStreamer::availableCores()
{
    return k4a_workers_available_cores();
}

namespace {

// One fetch's cameras, claimed one at a time by whichever thread comes next. The workers
// hold it by a shared pointer: one that starts after every camera is taken finds nothing to
// do and may outlive the fetch.
struct FetchWork {
    std::vector<std::shared_ptr<AzureKinectMKVStream>> streams;
    std::vector<size_t> wanted;
    double deviceTime = 0;
    PointCloudSet set;
    std::vector<char> lacking;
    std::atomic<size_t> next{0};
    std::mutex mutex;
    std::condition_variable finished;
    size_t done = 0;
    std::exception_ptr failure;

    void run()
    {
        for (size_t k; (k = next.fetch_add(1, std::memory_order_relaxed)) < wanted.size();) {
            const size_t t = wanted[k];
            std::exception_ptr thrown;
            try {
                set[t] = streams[t]->frameAt(deviceTime);
            } catch (...) {
                thrown = std::current_exception();
            }
            lacking[t] = !set[t];
            std::lock_guard lock(mutex);
            if (thrown && !failure)
                failure = thrown;
            if (++done == wanted.size())
                finished.notify_all();
        }
    }
};

} // namespace

PointCloudSet AzureKinectMKVStreamer::fetchSet(const std::vector<std::shared_ptr<AzureKinectMKVStream>>& streams,
                                               double deviceTime, bool& missing, size_t maxThreads, bool dropIncomplete)
{
    auto work = std::make_shared<FetchWork>();
    work->streams = streams;
    work->deviceTime = deviceTime;
    // Every camera keeps its slot, so a cloud's position stays its camera index.
    work->set.resize(streams.size());
    work->lacking.assign(streams.size(), 0);
    // A camera that could never be read, or whose recording has not begun or has ended at
    // this time, is left out rather than holding back every set.
    for (size_t t = 0; t < streams.size(); ++t)
        if (streams[t] && streams[t]->usable() && streams[t]->covers(deviceTime))
            work->wanted.push_back(t);
    if (dropIncomplete) {
        std::vector<int32_t> at(streams.size(), -1);
        bool incomplete = false;
        for (size_t t : work->wanted) {
            at[t] = streams[t]->frameIndexAt(deviceTime);
            incomplete = incomplete || streams[t]->lacksColorAt(at[t]);
        }
        if (incomplete) {
            for (size_t t : work->wanted)
                if (at[t] >= 0)
                    streams[t]->currentIndex.store(at[t], std::memory_order_relaxed);
            missing = true;
            return std::move(work->set);
        }
    }
    // Each camera's read and conversion is work of its own: spread over the cores, a set costs
    // about what its slowest camera does instead of what all of them do one after another.
    // The workers live on from set to set, and this thread works too, so it never waits for
    // a worker that is slow to start: it takes whatever is still unclaimed.
    const size_t cores = maxThreads ? std::min(maxThreads, availableCores()) : availableCores();
    const size_t threads = std::min(work->wanted.size(), cores);
    for (size_t h = 1; h < threads && h <= k4a_workers_urgent_count(); ++h)
        k4a_workers_submit_urgent([work] { work->run(); });
    work->run();
    {
        std::unique_lock lock(work->mutex);
        work->finished.wait(lock, [&] { return work->done == work->wanted.size(); });
        if (work->failure)
            std::rethrow_exception(work->failure);
    }
    missing = std::find(work->lacking.begin(), work->lacking.end(), 1) != work->lacking.end();
    return std::move(work->set);
}

void AzureKinectMKVStreamer::playbackIteration()
{
    const double t0Device = streams[0]->timestamps[0];
    if (!playing.load(std::memory_order_relaxed)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const float position = currentTime.load(std::memory_order_relaxed);
        if (!(position == lastShownTime)) {
            bool missing = false;
            PointCloudSet set = fetchSet(streams, t0Device + double(position), missing);
            if (FrameCallback callback = frameCallbackCopy())
                callback(set);
            lastShownTime = position;
        }
        ConsoleLine() << "Isnot playing!";
        lastTick = nowNs();
        return;
    }

    const int64_t start = nowNs();
    const int64_t t = nowNs();
    const AzureKinectMKVStream& first = *streams[0];
    const bool inRealtime = realtime.load(std::memory_order_relaxed);
    const float end = duration();
    bool wrapped = false;
    // One frame on from the frame the position stands for: after a seek while playing that is
    // the seek's target, not the frame shown before it.
    const bool advanced = advancePosition(currentTime, playing, [&](float from) {
        float to;
        if (inRealtime) {
            to = from + float(double(t - lastTick) * 1e-9);
        } else {
            const int32_t i = first.frameIndexAt(t0Device + double(from));
            const double step = (i >= 0 && uint64_t(i) + 1 < first.frameCount)
                                    ? first.timestamps[size_t(i) + 1] - first.timestamps[size_t(i)]
                                    : 0.0;
            to = from + float(step) + 0.000001f;
        }
        wrapped = to + 0.1f >= end;
        return wrapped ? 0.0f : to;
    });
    lastTick = t;
    // Paused meanwhile: the next, paused, iteration shows the position as the GUI left it.
    if (!advanced)
        return;

    if (wrapped) {
        streams[0]->currentIndex.store(0, std::memory_order_relaxed);
        if (!loop.load(std::memory_order_relaxed)) {
            playing.store(false, std::memory_order_relaxed);
            return;
        }
    }
    const float position = currentTime.load(std::memory_order_relaxed);
    lastShownTime = position;

    bool missing = false;
    PointCloudSet set = fetchSet(streams, t0Device + double(position), missing, 0, true);
    const int64_t us = (nowNs() - start) / 1000;
    lastFetchMs.store(float(us) * 0.001f, std::memory_order_relaxed);
    streamingTime.store(float(us) * 0.001f * 0.1f + streamingTime.load(std::memory_order_relaxed) * 0.9f,
                        std::memory_order_relaxed);
    if (!missing)
        if (FrameCallback callback = frameCallbackCopy())
            callback(set);
    // Played in real time, a set is only a lookup: without a pause the loop would spin. A
    // streamed set costs milliseconds of reading by itself, and a pause would add to each.
    if (realtime.load(std::memory_order_relaxed))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    else
        std::this_thread::yield();
}

void AzureKinectMKVStreamer::playbackLoop()
{
    lastTick = nowNs();
    while (!stopPlayback.load(std::memory_order_relaxed))
        playbackIteration();
}
