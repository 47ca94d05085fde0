// Frame-source and renderer figures on a generated 1536p dataset, as JSON on stdout:
// streamed playback per seven-camera set (with and without high-resolution encoding) as wall
// time per delivered set, next to two one-core floors of the same frames (their JPEG decode at
// the scale playback decodes them, and that decode plus the conversion to point clouds),
// measured in alternating blocks so that each ratio compares like moments; dataset opening
// next to reading the files' bytes, buffered load per set and the memory it keeps per cloud,
// prepareConversion per recording, and the bytes each renderer uploads per frame. --threads K
// confines the run to K cores.
#include "UploadCounter.h"

#include "gl/GL.h"
#include "gl/GLWindow.h"
#include "render/Renderer.h"
#include "source/AzureKinectMKVStream.h"
#include "source/AzureKinectMKVStreamer.h"
#include "source/DatasetConfiguration.h"

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <omp.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <numeric>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double mean(const std::vector<double>& v)
{
    return v.empty() ? 0.0 : std::accumulate(v.begin(), v.end(), 0.0) / double(v.size());
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

double round3(double v)
{
    return std::round(v * 1000.0) / 1000.0;
}

struct Options {
    std::string dataset;
    std::string openDataset;
    int threads = 0;
    int sets = 40;
    int blockSets = 5;
    int warmup = 3;
    int bufferedFrames = 40;
    int repeats = 3;
    bool upload = true;
    bool buffered = true;
    std::string only;  // comma-separated figure groups, empty: all
    std::string child; // internal: the buffered load in a fresh process
};

const char* usage =
    "Usage: veltrix-bench --dataset CAMERACONFIG [options]\n"
    "Frame-source and renderer figures on a 1536p dataset (make-dataset --out DIR --frames N),\n"
    "printed as JSON.\n"
    "\n"
    "  --dataset FILE        cameraconfig.json of the dataset to play (at least block sets + warm-up + 5 frames)\n"
    "  --open-dataset FILE   dataset for the opening figure (default: --dataset); use a large one\n"
    "  --threads K           run on K cores with K threads (default: every core this process may use)\n"
    "  --sets N              streamed sets measured per mode (default 40)\n"
    "  --block-sets N        consecutive streamed sets per block; the one-core floors of each block's\n"
    "                        sets are measured right after it, with playback held (default 5)\n"
    "  --warmup N            streamed sets skipped before measuring and after each block (default 3)\n"
    "  --buffered-frames N   frames per camera of the buffered load (default 40)\n"
    "  --repeats N           runs of the opening and reading figures, median taken (default 3)\n"
    "  --no-upload           leave out the renderer upload figures (they need an X display)\n"
    "  --no-buffered         leave out the buffered load\n"
    "  --only LIST           only these groups: prepare,streaming,high,opening,buffered,colour,upload\n"
    "  --help                this text\n";

bool parse(int argc, char** argv, Options& o, std::string& error)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc)
                return error = a + " needs a value", false;
            out = argv[++i];
            return true;
        };
        auto number = [&](int& out, int low) {
            std::string text;
            if (!value(text))
                return false;
            char* end = nullptr;
            const long n = std::strtol(text.c_str(), &end, 10);
            if (!end || *end || n < low || n > 100000)
                return error = a + " needs a whole number of at least " + std::to_string(low), false;
            out = int(n);
            return true;
        };
        bool ok = true;
        if (a == "--help") {
            std::fputs(usage, stdout);
            std::exit(0);
        } else if (a == "--dataset")
            ok = value(o.dataset);
        else if (a == "--open-dataset")
            ok = value(o.openDataset);
        else if (a == "--threads")
            ok = number(o.threads, 1);
        else if (a == "--sets")
            ok = number(o.sets, 1);
        else if (a == "--block-sets")
            ok = number(o.blockSets, 1);
        else if (a == "--warmup")
            ok = number(o.warmup, 1);
        else if (a == "--buffered-frames")
            ok = number(o.bufferedFrames, 1);
        else if (a == "--repeats")
            ok = number(o.repeats, 1);
        else if (a == "--no-upload")
            o.upload = false;
        else if (a == "--no-buffered")
            o.buffered = false;
        else if (a == "--only")
            ok = value(o.only);
        else if (a == "--buffered-child")
            ok = value(o.child);
        else
            return error = "unknown argument " + a, false;
        if (!ok)
            return false;
    }
    if (o.dataset.empty())
        return error = "--dataset is missing", false;
    if (o.openDataset.empty())
        o.openDataset = o.dataset;
    return true;
}

// Keeps the first K cores of the affinity mask; threads started later inherit it, and the
// pools that size themselves from the mask see K cores.
int confineToCores(int k)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return int(std::max(1u, std::thread::hardware_concurrency()));
    const int count = CPU_COUNT(&allowed);
    if (k <= 0 || k >= count)
        return count;
    cpu_set_t kept;
    CPU_ZERO(&kept);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < k; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &kept);
            ++taken;
        }
    sched_setaffinity(0, sizeof kept, &kept);
    return k;
}

uint64_t residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    uint64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * uint64_t(sysconf(_SC_PAGESIZE));
}

// Loading and the renderers print progress lines to stdout (through iostreams and stdio),
// which belongs to the JSON report: both go to stderr meanwhile.
class QuietStdout {
public:
    QuietStdout() : saved(std::cout.rdbuf(std::cerr.rdbuf()))
    {
        std::fflush(stdout);
        descriptor = ::dup(1);
        ::dup2(2, 1);
    }
    ~QuietStdout()
    {
        std::fflush(stdout);
        if (descriptor >= 0) {
            ::dup2(descriptor, 1);
            ::close(descriptor);
        }
        std::cout.rdbuf(saved);
    }
    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;

private:
    std::streambuf* saved;
    int descriptor = -1;
};

// ---- streamed playback and its floors, measured in alternating blocks ----

// On a shared machine the wall time counts what other processes take from these cores; the
// processor time this process used does not.
double processCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
}

// The last core of this process's affinity mask: the floors run there, one of the cores the
// playback uses. On a shared machine the others' work tends to sit on the first cores, and
// the floor is one core's figure, so it is kept where it is least disturbed.
int lastAllowedCore()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        for (int cpu = CPU_SETSIZE - 1; cpu >= 0; --cpu)
            if (CPU_ISSET(cpu, &allowed))
                return cpu;
    return 0;
}

// Runs the work on a thread of its own held to one core, so that a floor is one core's work
// whatever the scheduler would otherwise spread.
template <typename Work>
void onOneCore(int cpu, Work&& work)
{
    std::thread thread([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        pthread_setaffinity_np(pthread_self(), sizeof one, &one);
        work();
    });
    thread.join();
}

// One block of consecutive delivered sets.
struct PlaybackBlock {
    std::vector<double> fetchMs; // per set: the playback thread's fetch, a latency
    std::vector<int> cameraZeroFrames;
    double wallMs = 0; // between the delivery before the block and its last one
    double cpuMs = 0;  // the process's processor time over the same span, every thread's
};

// What one core must do for a block's sets, whatever the playback's threads: decode each
// camera's JPEG at the scale playback decodes it, and that plus converting the capture.
struct FloorBlock {
    double decodeMsPerSet = 0;
    double conversionMsPerSet = 0;
    double jpegBytesPerSet = 0;
    int eighths = 8; // the decode scale, in eighths of the full size
};

// The floors' own readers: streams that decode nothing ahead, for the conversion, and plain
// playbacks for the JPEG bytes of the same captures.
struct FloorReaders {
    std::atomic<bool> highResolution{false};
    std::vector<std::shared_ptr<AzureKinectMKVStream>> streams;
    std::vector<k4a::PlaybackHandle> raw;
};

void openFloorReaders(FloorReaders& readers, const std::string& config, bool highResolution)
{
    readers.highResolution = highResolution;
    {
        QuietStdout quiet;
        readers.streams = AzureKinectMKVStreamer::openStreams(config, false, readers.highResolution);
    }
    for (const auto& stream : readers.streams)
        if (stream && stream->usable())
            k4a_playback_set_read_ahead(stream->playback.get(), 0);
    DatasetConfiguration dataset(config);
    readers.raw.resize(readers.streams.size());
    for (size_t c = 0; c < readers.streams.size(); ++c)
        if (readers.streams[c] && readers.streams[c]->usable())
            k4a_playback_open(dataset.camera(int(c)).recordingPath.c_str(), k4a::out(readers.raw[c]));
}

// The JPEG bytes and decode scale of each camera's capture for device time t, as playback
// chooses the capture.
std::vector<std::pair<std::vector<uint8_t>, int>> jpegsAt(FloorReaders& readers, double t)
{
    std::vector<std::pair<std::vector<uint8_t>, int>> set;
    for (size_t c = 0; c < readers.streams.size(); ++c) {
        if (!readers.raw[c])
            continue;
        const auto& ts = readers.streams[c]->timestamps;
        auto it =
            std::find_if(ts.begin(), ts.end(), [&](double v) { return v > t - AzureKinectMKVStream::matchTolerance; });
        if (it == ts.end())
            continue;
        const auto usec = uint64_t(std::llround(*it * 1000000.0));
        if (k4a_playback_seek_timestamp(readers.raw[c].get(), int64_t(usec), K4A_PLAYBACK_SEEK_DEVICE_TIME))
            continue;
        k4a::CaptureHandle capture;
        while (k4a_playback_get_next_capture(readers.raw[c].get(), k4a::out(capture)) == K4A_STREAM_RESULT_SUCCEEDED) {
            const k4a::ImageHandle depth{k4a_capture_get_depth_image(capture.get())};
            if (depth && k4a_image_get_device_timestamp_usec(depth.get()) >= usec)
                break;
            capture.reset();
        }
        if (!capture)
            continue;
        if (const k4a::ImageHandle color{k4a_capture_get_color_image(capture.get())}) {
            const uint8_t* bytes = k4a_image_get_buffer(color.get());
            set.emplace_back(std::vector<uint8_t>(bytes, bytes + k4a_image_get_size(color.get())),
                             readers.streams[c]->colorDecodeEighths(readers.highResolution));
        }
    }
    return set;
}

// Both floors of the given camera-0 frames, on the calling thread: the JPEGs are read first
// and then decoded from memory, so the decode floor is decoding alone.
FloorBlock measureFloorBlock(FloorReaders& readers, const std::vector<int>& cameraZeroFrames)
{
    FloorBlock result;
    std::vector<std::vector<std::pair<std::vector<uint8_t>, int>>> jpegs;
    for (int j : cameraZeroFrames)
        jpegs.push_back(jpegsAt(readers, readers.streams[0]->timestamps[size_t(j)]));

    tjhandle decoder = tjInitDecompress();
    std::vector<uint8_t> out(size_t(2048) * 1536 * 4);
    double decodeMs = 0, bytes = 0;
    for (const auto& set : jpegs)
        for (const auto& [jpeg, eighths] : set) {
            int w = 0, h = 0, subsampling = 0, colorspace = 0;
            if (tjDecompressHeader3(decoder, jpeg.data(), jpeg.size(), &w, &h, &subsampling, &colorspace) ||
                size_t(w) * h * 4 > out.size())
                continue;
            const tjscalingfactor factor{eighths, 8};
            const int sw = TJSCALED(w, factor), sh = TJSCALED(h, factor);
            const auto start = Clock::now();
            tjDecompress2(decoder, jpeg.data(), jpeg.size(), out.data(), sw, sw * 4, sh, TJPF_BGRA, 0);
            decodeMs += msSince(start);
            bytes += double(jpeg.size());
            result.eighths = eighths;
        }
    tjDestroy(decoder);

    // Each capture is read and decoded here too (nothing ahead), but only its conversion counts.
    double convertMs = 0;
    for (int j : cameraZeroFrames) {
        const double t = readers.streams[0]->timestamps[size_t(j)];
        for (const auto& stream : readers.streams)
            if (stream && stream->usable() && stream->frameAt(t))
                convertMs += double(stream->lastConvertNs) * 1e-6;
    }
    const double sets = double(std::max<size_t>(1, cameraZeroFrames.size()));
    result.decodeMsPerSet = decodeMs / sets;
    result.conversionMsPerSet = convertMs / sets;
    result.jpegBytesPerSet = bytes / sets;
    return result;
}

struct StreamingRun {
    std::vector<PlaybackBlock> playback;
    std::vector<FloorBlock> floors; // one per playback block, taken right after it
    int floorCore = 0;
    int loopRestarts = 0;  // blocks begun again because playback looped back to the start
    double smoothedMs = 0; // the "Streaming" figure after the last measured set
    std::string error;
};

// Plays the dataset and, after every `blockSets` consecutive delivered sets, holds the
// playback thread, waits until nothing decodes ahead any more and measures the floors of
// those very sets on one of the run's cores; then plays on. Both sides of each block's ratio
// thus see the machine in the same state, which a floor taken before or after the whole run
// does not (on a shared machine the one-core floor alone moves by a factor of two between
// runs). After each hold, `warmup` sets are played unmeasured: they use what was decoded
// ahead during the hold. A block in which playback loops back to the start is begun again:
// its sets are not consecutive, and the jump costs a seek and what was decoded ahead.
StreamingRun measureStreaming(const std::string& config, bool highResolution, int warmup, int blocks, int blockSets)
{
    StreamingRun run;
    run.floorCore = lastAllowedCore();
    FloorReaders readers;
    openFloorReaders(readers, config, highResolution);

    std::mutex mutex;
    std::condition_variable changed;
    int delivered = 0, lastFrame = -1;
    bool blockReady = false, resume = false, finished = false;
    Clock::time_point blockStart;
    double blockStartCpuMs = 0;
    PlaybackBlock current;

    std::shared_ptr<AzureKinectMKVStreamer> source;
    {
        QuietStdout quiet;
        source = std::make_shared<AzureKinectMKVStreamer>(config, false);
    }
    // Playback loops within about 0.1 s of the end: a block must fit in one pass.
    if (source->streams[0]->frameCount < uint64_t(warmup + blockSets + 5)) {
        run.error = "the dataset has " + std::to_string(source->streams[0]->frameCount) +
                    " frames; a block of measured sets needs at least " + std::to_string(warmup + blockSets + 5);
        return run;
    }
    source->highResolutionEncoding.store(highResolution);
    size_t usable = 0;
    for (const auto& stream : source->streams)
        usable += stream && stream->usable();
    AzureKinectMKVStreamer* s = source.get();
    source->setFrameCallback([&, s](PointCloudSet set) {
        std::unique_lock lock(mutex);
        if (finished)
            return;
        const size_t clouds = size_t(std::count_if(set.begin(), set.end(), [](const auto& c) { return c != nullptr; }));
        if (clouds != usable)
            return;
        // Sets fetched before the flag was seen may lack high-resolution colour: skip them.
        if (highResolution) {
            const auto first = std::find_if(set.begin(), set.end(), [](const auto& c) { return c != nullptr; });
            if (first == set.end() || !(*first)->highResColors)
                return;
        }
        const int frame = s->streams[0]->currentIndex.load();
        if (frame < lastFrame) {
            run.loopRestarts += delivered > 0;
            delivered = 0;
            current = {};
        }
        lastFrame = frame;
        ++delivered;
        if (delivered == warmup) {
            blockStart = Clock::now();
            blockStartCpuMs = processCpuMs();
        }
        if (delivered <= warmup)
            return;
        current.fetchMs.push_back(s->lastFetchMs.load());
        current.cameraZeroFrames.push_back(frame);
        if (int(current.fetchMs.size()) < blockSets)
            return;
        current.wallMs = msSince(blockStart);
        current.cpuMs = processCpuMs() - blockStartCpuMs;
        blockReady = true;
        changed.notify_all();
        // The playback thread waits here while the floors are measured.
        changed.wait(lock, [&] { return resume || finished; });
        resume = false;
        delivered = 0;
        current = {};
    });
    for (int b = 0; b < blocks && run.error.empty(); ++b) {
        PlaybackBlock block;
        {
            std::unique_lock lock(mutex);
            if (!changed.wait_for(lock, std::chrono::minutes(10), [&] { return blockReady; })) {
                run.error = "no complete set was delivered";
                break;
            }
            block = std::move(current);
            blockReady = false;
        }
        if (b + 1 == blocks)
            run.smoothedMs = s->streamingTimeMs();
        // Nothing of the playback may run beside the floors.
        k4a_workers_wait_idle();
        FloorBlock floor;
        onOneCore(run.floorCore, [&] {
            // The playback's first block comes after warm-up sets; the floors get one pass too.
            if (b == 0)
                measureFloorBlock(readers, block.cameraZeroFrames);
            floor = measureFloorBlock(readers, block.cameraZeroFrames);
        });
        run.playback.push_back(std::move(block));
        run.floors.push_back(floor);
        std::lock_guard lock(mutex);
        (b + 1 == blocks ? finished : resume) = true;
        changed.notify_all();
    }
    {
        std::lock_guard lock(mutex);
        finished = true;
        changed.notify_all();
    }
    source->setFrameCallback({});
    source.reset();
    return run;
}

// Wall time per delivered set against the one-core decode floor, by core count.
double streamingTargetRatio(int cores)
{
    return cores >= 8 ? 0.22 : cores >= 2 ? 0.65 : 1.25;
}

// The price of occlusion-aware colour, which the streaming figures include (it is on by
// default): colour-to-depth with and without the occlusion test on the same captures (each
// camera's first frames, colour decoded as playback decodes it), per set of seven cameras.
json occlusionCostFigures(const std::string& config, int frames)
{
    DatasetConfiguration dataset(config);
    double plainMs = 0, visibleMs = 0;
    int measured = 0;
    for (int c = 0; c < AzureKinectMKVStreamer::cameraCount; ++c) {
        k4a::PlaybackHandle playback;
        if (k4a_playback_open(dataset.camera(c).recordingPath.c_str(), k4a::out(playback)))
            continue;
        k4a_calibration_t calibration{};
        k4a_playback_get_calibration(playback.get(), &calibration);
        k4a_playback_set_color_conversion(playback.get(), K4A_IMAGE_FORMAT_COLOR_BGRA32);
        const k4a::TransformationHandle transformation{k4a_transformation_create(&calibration)};
        const int w = calibration.depth_camera_calibration.resolution_width;
        const int h = calibration.depth_camera_calibration.resolution_height;
        k4a::ImageHandle target;
        k4a_image_create(K4A_IMAGE_FORMAT_COLOR_BGRA32, w, h, w * 4, k4a::out(target));
        for (int f = 0; f < frames; ++f) {
            k4a::CaptureHandle capture;
            if (k4a_playback_get_next_capture(playback.get(), k4a::out(capture)) != K4A_STREAM_RESULT_SUCCEEDED)
                break;
            const k4a::ImageHandle depth{k4a_capture_get_depth_image(capture.get())};
            const k4a::ImageHandle color{k4a_capture_get_color_image(capture.get())};
            if (depth && color && target && k4a_image_get_buffer(color.get())) {
                // Alternating, so that neither kind finds the caches warmer.
                for (int r = 0; r < 4; ++r) {
                    const bool visible = r % 2 == 1;
                    const auto start = Clock::now();
                    (visible ? k4a_transformation_color_image_to_depth_camera_visible
                             : k4a_transformation_color_image_to_depth_camera)(transformation.get(), depth.get(),
                                                                               color.get(), target.get());
                    (visible ? visibleMs : plainMs) += msSince(start);
                }
                ++measured;
            }
        }
    }
    if (measured == 0)
        return {{"error", "no capture with colour"}};
    // Two runs of each kind per capture; seven captures per set.
    const double perSet = double(AzureKinectMKVStreamer::cameraCount) / (2.0 * measured);
    return {{"on_by_default", true},
            {"colour_to_depth_ms_per_set_plain", round3(plainMs * perSet)},
            {"colour_to_depth_ms_per_set_occlusion_aware", round3(visibleMs * perSet)},
            {"cost_ms_per_set", round3((visibleMs - plainMs) * perSet)},
            {"captures", measured}};
}

json streamingFigures(const std::string& config, bool highResolution, const Options& o, int cores)
{
    const int blocks = std::max(1, (o.sets + o.blockSets - 1) / o.blockSets);
    const StreamingRun run = measureStreaming(config, highResolution, o.warmup, blocks, o.blockSets);
    if (!run.error.empty() || run.playback.empty())
        return {{"error", run.error.empty() ? "no complete set was delivered" : run.error}};
    std::vector<double> wall, cpu, decode, withConversion, ratio, ratioWithConversion, cpuRatio, fetch;
    std::vector<int> frames;
    json firstFrames = json::array(), lastFrames = json::array();
    double wallSum = 0, bytes = 0;
    size_t sets = 0;
    int skipped = 0;
    for (size_t b = 0; b < run.playback.size(); ++b) {
        const PlaybackBlock& block = run.playback[b];
        const FloorBlock& floor = run.floors[b];
        const double n = double(block.cameraZeroFrames.size());
        wall.push_back(block.wallMs / n);
        cpu.push_back(block.cpuMs / n);
        decode.push_back(floor.decodeMsPerSet);
        withConversion.push_back(floor.decodeMsPerSet + floor.conversionMsPerSet);
        ratio.push_back(decode.back() > 0 ? wall.back() / decode.back() : 0);
        ratioWithConversion.push_back(withConversion.back() > 0 ? wall.back() / withConversion.back() : 0);
        cpuRatio.push_back(withConversion.back() > 0 ? cpu.back() / withConversion.back() : 0);
        firstFrames.push_back(block.cameraZeroFrames.front());
        lastFrames.push_back(block.cameraZeroFrames.back());
        fetch.insert(fetch.end(), block.fetchMs.begin(), block.fetchMs.end());
        frames.insert(frames.end(), block.cameraZeroFrames.begin(), block.cameraZeroFrames.end());
        for (size_t i = 1; i < block.cameraZeroFrames.size(); ++i)
            skipped += std::max(0, block.cameraZeroFrames[i] - block.cameraZeroFrames[i - 1] - 1);
        wallSum += block.wallMs;
        bytes += floor.jpegBytesPerSet * n;
        sets += block.cameraZeroFrames.size();
    }
    auto rounded = [](const std::vector<double>& v) {
        json a = json::array();
        for (double x : v)
            a.push_back(round3(x));
        return a;
    };
    // The headline figures are medians over the blocks: each block's playback and floors were
    // measured back to back, so a slow moment of the machine moves both sides of its ratio.
    const double headline = median(ratio);
    const double target = streamingTargetRatio(cores);
    json j;
    j["sets"] = sets;
    j["blocks"] = run.playback.size();
    j["sets_per_block"] = o.blockSets;
    j["first_camera0_frame"] = frames.front();
    j["camera0_frames_skipped"] = skipped;
    j["blocks_begun_again_at_loop"] = run.loopRestarts;
    j["wall_ms_per_delivered_set"] = round3(median(wall));
    j["wall_ms_per_delivered_set_mean"] = round3(wallSum / double(sets));
    j["sets_per_second"] = round3(1000.0 / median(wall));
    j["cpu_ms_per_delivered_set"] = round3(median(cpu));
    const int eighths = run.floors.front().eighths, common = std::gcd(eighths, 8);
    j["decode_scale"] = std::to_string(eighths / common) + "/" + std::to_string(8 / common);
    j["floor_core"] = run.floorCore;
    j["decode_floor_ms_per_set"] = round3(median(decode));
    j["decode_and_conversion_floor_ms_per_set"] = round3(median(withConversion));
    j["jpeg_bytes_per_set"] = uint64_t(bytes / double(sets));
    j["ratio_to_decode_floor"] = round3(headline);
    j["ratio_to_decode_floor_min"] = round3(*std::min_element(ratio.begin(), ratio.end()));
    j["ratio_to_decode_floor_max"] = round3(*std::max_element(ratio.begin(), ratio.end()));
    j["ratio_to_decode_and_conversion_floor"] = round3(median(ratioWithConversion));
    // Above 1, the playback's threads together do more work per set than one core must: work
    // done twice, waits that spin, or memory the caches lose.
    j["cpu_ratio_to_decode_and_conversion_floor"] = round3(median(cpuRatio));
    j["target_ratio"] = target;
    j["met"] = headline > 0 && headline <= target;
    j["per_block"] = {{"first_camera0_frame", firstFrames},
                      {"last_camera0_frame", lastFrames},
                      {"wall_ms_per_delivered_set", rounded(wall)},
                      {"cpu_ms_per_delivered_set", rounded(cpu)},
                      {"decode_floor_ms_per_set", rounded(decode)},
                      {"decode_and_conversion_floor_ms_per_set", rounded(withConversion)},
                      {"ratio_to_decode_floor", rounded(ratio)}};
    j["fetch_latency_ms_mean"] = round3(mean(fetch));
    j["fetch_latency_ms_median"] = round3(median(fetch));
    j["streaming_smoothed_ms"] = round3(run.smoothedMs);
    // Measured within the figures above (it is on by default); its own price beside them.
    j["occlusion_aware_colour"] = occlusionCostFigures(config, 5);
    return j;
}

// ---- opening and reading ----

double readBytesMs(const std::vector<std::string>& files, int threads, uint64_t& total)
{
    std::atomic<size_t> next{0};
    std::atomic<uint64_t> bytes{0};
    const auto start = Clock::now();
    std::vector<std::thread> workers;
    for (int t = 0; t < std::max(1, std::min<int>(threads, int(files.size()))); ++t)
        workers.emplace_back([&] {
            std::vector<char> chunk(size_t(8) << 20);
            for (size_t i; (i = next++) < files.size();) {
                const int fd = ::open(files[i].c_str(), O_RDONLY);
                if (fd < 0)
                    continue;
                for (ssize_t n; (n = ::read(fd, chunk.data(), chunk.size())) > 0;)
                    bytes += uint64_t(n);
                ::close(fd);
            }
        });
    for (auto& w : workers)
        w.join();
    total = bytes;
    return msSince(start);
}

json openingFigures(const std::string& config, int repeats, int cores)
{
    DatasetConfiguration dataset(config);
    std::vector<std::string> files;
    for (int c = 0; c < dataset.cameraCount(); ++c)
        files.push_back(dataset.camera(c).recordingPath);
    std::vector<double> readMs, openMs;
    uint64_t total = 0;
    std::atomic<bool> off{false};
    for (int r = 0; r < repeats; ++r) {
        readMs.push_back(readBytesMs(files, cores, total));
        QuietStdout quiet;
        const auto start = Clock::now();
        auto streams = AzureKinectMKVStreamer::openStreams(config, false, off);
        openMs.push_back(msSince(start));
    }
    json j;
    j["dataset"] = config;
    j["bytes"] = total;
    j["read_bytes_ms"] = round3(median(readMs));
    j["read_threads"] = std::min<int>(cores, int(files.size()));
    j["open_ms"] = round3(median(openMs));
    // Opening reads each file's whole block index; reading the bytes is no floor it can meet,
    // so this is a figure, not a target.
    j["ratio"] = round3(median(openMs) / median(readMs));
    return j;
}

// ---- buffered load (in a fresh process, so that its resident memory is the load's) ----

// What the machine charges for the first touch of fresh memory, per set of seven kept clouds:
// the part of a buffered load no conversion can avoid, since every kept cloud needs memory
// of its own (streaming recycles its buffers). Pages populated in one call, as the buffer
// pool does, the same way the load's clouds get theirs; mean of 8 sets.
double firstTouchMsPerSet()
{
    const size_t setBytes = size_t(AzureKinectMKVStreamer::cameraCount) * 7372800;
    const int sets = 8;
    double total = 0;
    for (int s = 0; s < sets; ++s) {
        void* p = mmap(nullptr, setBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            return -1;
        const auto start = Clock::now();
#ifdef MADV_POPULATE_WRITE
        if (madvise(p, setBytes, MADV_POPULATE_WRITE) != 0)
#endif
            for (size_t i = 0; i < setBytes; i += 4096)
                static_cast<volatile uint8_t*>(p)[i] = 0;
        total += msSince(start);
        munmap(p, setBytes);
    }
    return total / sets;
}

int bufferedChild(const std::string& config, int frames)
{
    const uint64_t before = residentBytes();
    bufferedStartFrame = 0;
    bufferedMaxFrames = frames;
    std::atomic<bool> off{false};
    std::vector<std::shared_ptr<AzureKinectMKVStream>> streams;
    double ms = 0;
    {
        QuietStdout quiet;
        const auto start = Clock::now();
        streams = AzureKinectMKVStreamer::openStreams(config, true, off);
        ms = msSince(start);
    }
    size_t kept = 0, minimum = size_t(-1);
    for (const auto& s : streams) {
        size_t n = 0;
        for (const auto& cloud : s->bufferedFrames)
            n += cloud != nullptr;
        kept += n;
        minimum = std::min(minimum, n);
    }
    json j;
    j["resident_bytes"] = residentBytes();
    j["first_touch_ms_per_set"] = round3(firstTouchMsPerSet());
    j["load_ms"] = round3(ms);
    j["clouds"] = kept;
    j["frames_per_camera"] = minimum;
    j["resident_before_bytes"] = before;
    std::cout << j.dump() << std::endl;
    return 0;
}

json bufferedFigures(const std::string& config, int frames, int threads, double streamedMsPerSet)
{
    std::ostringstream command;
    command << "'/proc/self/exe' --dataset '" << config << "' --threads " << threads << " --buffered-child " << frames;
    // /proc/self/exe of the shell would be the shell: name our binary explicitly.
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string text = command.str();
    text.replace(1, std::string("/proc/self/exe").size(), self);
    FILE* pipe = popen(text.c_str(), "r");
    if (!pipe)
        return {{"error", "cannot start the buffered load"}};
    std::string output;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        output.append(buffer, n);
    if (pclose(pipe) != 0)
        return {{"error", "the buffered load failed"}};
    json j = json::parse(output, nullptr, false);
    if (j.is_discarded())
        return {{"error", "the buffered load printed no report"}};
    const double perSet = j["load_ms"].get<double>() / frames;
    // Memory is counted per cloud actually kept: a camera may keep fewer frames than asked.
    const uint64_t clouds = j.value("clouds", uint64_t(0));
    const uint64_t keptBytes = clouds * 7372800ull;
    const double limit = 1.05 * double(keptBytes) + 200.0 * 1048576.0;
    j["frames"] = frames;
    j["ms_per_set"] = round3(perSet);
    // The load converts every kept frame and gives each its own fresh memory, which streaming
    // recycles: a figure beside streaming's, not a target.
    j["streamed_wall_ms_per_set"] = round3(streamedMsPerSet);
    if (threads == 1 && j.contains("first_touch_ms_per_set") && j["first_touch_ms_per_set"].get<double>() >= 0)
        j["ms_per_set_less_first_touch"] = round3(perSet - j["first_touch_ms_per_set"].get<double>());
    j["kept_cloud_bytes"] = keptBytes;
    if (clouds > 0) {
        const double grown = j["resident_bytes"].get<double>() - j["resident_before_bytes"].get<double>();
        j["resident_bytes_per_kept_cloud"] = uint64_t(std::max(0.0, grown) / double(clouds));
        j["resident_ratio_to_kept"] = round3(j["resident_bytes"].get<double>() / double(keptBytes));
    }
    j["resident_limit_bytes"] = uint64_t(limit);
    j["resident_met"] = clouds > 0 && j["resident_bytes"].get<double>() <= limit;
    return j;
}

// ---- prepareConversion ----

json prepareFigures(const std::string& config)
{
    DatasetConfiguration dataset(config);
    std::atomic<bool> off{false};
    std::vector<double> ms;
    // The seven streams stay open together, as in a dataset, and prepare one after another.
    std::vector<std::unique_ptr<AzureKinectMKVStream>> streams;
    for (int c = 0; c < dataset.cameraCount(); ++c) {
        QuietStdout quiet;
        const auto cam = dataset.camera(c);
        streams.push_back(std::make_unique<AzureKinectMKVStream>(cam.recordingPath, cam.transform, off, false, 0, 0));
        if (!streams.back()->playback)
            continue;
        const auto start = Clock::now();
        streams.back()->prepareConversion();
        ms.push_back(msSince(start));
    }
    json j;
    json each = json::array();
    for (double v : ms)
        each.push_back(round3(v));
    j["ms_per_recording"] = each;
    j["mean_ms"] = round3(mean(ms));
    j["max_ms"] = round3(ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()));
    j["target_ms"] = 50;
    j["met"] = !ms.empty() && *std::max_element(ms.begin(), ms.end()) <= 50.0;
    return j;
}

// ---- colour decoded at half size against full size, as the depth grid sees it ----

// Per-channel error sums of one way of colouring the depth grid against a reference.
struct ColourError {
    double absolute = 0, squared = 0;
    uint64_t samples = 0;
    void add(double value, double reference)
    {
        const double d = value - reference;
        absolute += std::abs(d);
        squared += d * d;
        ++samples;
    }
    json figures() const
    {
        const double rms = std::sqrt(squared / double(std::max<uint64_t>(samples, 1)));
        return {{"mean_abs", round3(absolute / double(std::max<uint64_t>(samples, 1)))},
                {"rms", round3(rms)},
                {"psnr_db", round3(20.0 * std::log10(255.0 / std::max(rms, 1e-9)))}};
    }
};

// The full colour image sampled bilinearly at a colour pixel position, as floats.
bool bilinear(const uint8_t* bgra, int w, int h, double x, double y, double out[3])
{
    if (!(x >= 0 && y >= 0 && x <= w - 1 && y <= h - 1))
        return false;
    const int x0 = int(x), y0 = int(y), x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
    const double fx = x - x0, fy = y - y0;
    for (int k = 0; k < 3; ++k) {
        auto at = [&](int px, int py) { return double(bgra[(size_t(py) * w + px) * 4 + k]); };
        out[k] = (at(x0, y0) * (1 - fx) + at(x1, y0) * fx) * (1 - fy) + (at(x0, y1) * (1 - fx) + at(x1, y1) * fx) * fy;
    }
    return true;
}

// Colour-to-depth from the half-size decode and from the full decode, each against what the
// depth pixel sees: the full image averaged over the pixel's footprint (4 x 4 rays through
// the pixel at its depth), on every fourth pixel in each direction away from depth edges.
json colourDifferenceFigures(const std::string& config, int frames)
{
    DatasetConfiguration dataset(config);
    ColourError fullError, halfError, between;
    uint64_t pixels = 0, onlyOne = 0;
    for (int c = 0; c < dataset.cameraCount(); ++c) {
        k4a::PlaybackHandle full, half;
        const std::string path = dataset.camera(c).recordingPath;
        if (k4a_playback_open(path.c_str(), k4a::out(full)) || k4a_playback_open(path.c_str(), k4a::out(half)))
            continue;
        k4a_calibration_t calibration{};
        k4a_playback_get_calibration(full.get(), &calibration);
        const k4a::TransformationHandle transformation{k4a_transformation_create(&calibration)};
        for (k4a_playback_t p : {full.get(), half.get()})
            k4a_playback_set_color_conversion(p, K4A_IMAGE_FORMAT_COLOR_BGRA32);
        k4a_playback_set_color_scale(half.get(), 2);
        const int w = calibration.depth_camera_calibration.resolution_width;
        const int h = calibration.depth_camera_calibration.resolution_height;
        const int cw = calibration.color_camera_calibration.resolution_width;
        const int ch = calibration.color_camera_calibration.resolution_height;
        k4a::ImageHandle a, b;
        k4a_image_create(K4A_IMAGE_FORMAT_COLOR_BGRA32, w, h, w * 4, k4a::out(a));
        k4a_image_create(K4A_IMAGE_FORMAT_COLOR_BGRA32, w, h, w * 4, k4a::out(b));
        for (int f = 0; f < frames; ++f) {
            k4a::CaptureHandle cf, chc;
            if (k4a_playback_get_next_capture(full.get(), k4a::out(cf)) != K4A_STREAM_RESULT_SUCCEEDED ||
                k4a_playback_get_next_capture(half.get(), k4a::out(chc)) != K4A_STREAM_RESULT_SUCCEEDED)
                break;
            const k4a::ImageHandle depth{k4a_capture_get_depth_image(cf.get())};
            const k4a::ImageHandle colorFull{k4a_capture_get_color_image(cf.get())};
            const k4a::ImageHandle colorHalf{k4a_capture_get_color_image(chc.get())};
            if (f % 5 == 4 && depth && colorFull && colorHalf &&
                k4a_transformation_color_image_to_depth_camera(transformation.get(), depth.get(), colorFull.get(),
                                                               a.get()) == 0 &&
                k4a_transformation_color_image_to_depth_camera(transformation.get(), depth.get(), colorHalf.get(),
                                                               b.get()) == 0) {
                const uint8_t* pa = k4a_image_get_buffer(a.get());
                const uint8_t* pb = k4a_image_get_buffer(b.get());
                const uint8_t* image = k4a_image_get_buffer(colorFull.get());
                const auto* d = reinterpret_cast<const uint16_t*>(k4a_image_get_buffer(depth.get()));
                for (int v = 4; v < h - 4; v += 4)
                    for (int u = 4; u < w - 4; u += 4) {
                        const size_t i = size_t(v) * w + u;
                        const uint8_t* x = pa + i * 4;
                        const uint8_t* y = pb + i * 4;
                        if (!x[3] || !y[3]) {
                            onlyOne += (x[3] != 0) != (y[3] != 0);
                            continue;
                        }
                        // Away from depth edges, where the footprint holds one surface.
                        const int z = d[i];
                        bool flat = z > 0;
                        for (size_t n : {i - 1, i + 1, i - size_t(w), i + size_t(w)})
                            flat = flat && std::abs(int(d[n]) - z) * 50 <= z;
                        if (!flat)
                            continue;
                        double reference[3] = {0, 0, 0};
                        bool inside = true;
                        for (int sy = 0; sy < 4 && inside; ++sy)
                            for (int sx = 0; sx < 4 && inside; ++sx) {
                                const k4a_float2_t pixel{{float(u - 0.375 + 0.25 * sx), float(v - 0.375 + 0.25 * sy)}};
                                k4a_float3_t point{};
                                k4a_float2_t colour{};
                                int valid = 0;
                                k4a_calibration_2d_to_3d(&calibration, &pixel, float(z), K4A_CALIBRATION_TYPE_DEPTH,
                                                         K4A_CALIBRATION_TYPE_COLOR, &point, &valid);
                                if (valid)
                                    k4a_calibration_3d_to_2d(&calibration, &point, K4A_CALIBRATION_TYPE_COLOR,
                                                             K4A_CALIBRATION_TYPE_COLOR, &colour, &valid);
                                double sample[3];
                                inside = valid && bilinear(image, cw, ch, colour.xy.x, colour.xy.y, sample);
                                for (int k = 0; k < 3; ++k)
                                    reference[k] += sample[k] / 16;
                            }
                        if (!inside)
                            continue;
                        ++pixels;
                        for (int k = 0; k < 3; ++k) {
                            fullError.add(x[k], reference[k]);
                            halfError.add(y[k], reference[k]);
                            between.add(x[k], y[k]);
                        }
                    }
            }
        }
    }
    if (!pixels)
        return {{"error", "no colour could be compared"}};
    json j;
    j["frames_compared_per_camera"] = frames / 5;
    j["pixels_compared"] = pixels;
    j["pixels_coloured_in_only_one"] = onlyOne;
    j["full_decode_vs_footprint_average"] = fullError.figures();
    j["half_decode_vs_footprint_average"] = halfError.figures();
    j["half_vs_full_decode"] = between.figures();
    return j;
}

// ---- renderer uploads ----

json uploadFigures(const std::string& config)
{
    const int width = 320, height = 180;
    GLWindow window(width, height, "veltrix-bench");
    json j;
    if (!window.valid()) {
        j = {{"error", window.error()}};
    } else {
        UploadCounter::install();
        std::atomic<bool> highRes{false};
        std::vector<std::shared_ptr<AzureKinectMKVStream>> streams;
        {
            QuietStdout quiet;
            streams = AzureKinectMKVStreamer::openStreams(config, false, highRes);
        }
        // Three consecutive sets, each freshly converted, without and with high-resolution colour.
        auto sets = [&](bool high) {
            highRes = high;
            std::vector<PointCloudSet> out;
            for (int f = 1; f <= 3; ++f) {
                bool missing = false;
                out.push_back(AzureKinectMKVStreamer::fetchSet(streams, streams[0]->timestamps[size_t(f)], missing));
            }
            return out;
        };
        const auto plain = sets(false);
        const auto high = sets(true);
        Mat4 projection = Mat4::identity(), view = Mat4::identity();
        for (int technique = 0; technique < int(techniqueNames.size()); ++technique) {
            for (bool useHigh : {false, true}) {
                std::shared_ptr<Renderer> renderer = createRenderer(technique);
                if (!renderer)
                    continue;
                std::vector<uint64_t> perFrame;
                size_t clouds = 0;
                for (const auto& set : useHigh ? high : plain) {
                    renderer->setPointClouds(set);
                    UploadCounter::reset();
                    glViewport(0, 0, width, height);
                    renderer->render(projection, view);
                    glFinish();
                    perFrame.push_back(UploadCounter::bytes());
                    clouds = set.size();
                }
                const std::string name = techniqueNames[size_t(technique)];
                const json figures = {{"first_frame_bytes", perFrame.front()},
                                      {"bytes_per_frame", perFrame.back()},
                                      {"clouds_per_frame", clouds},
                                      {"bytes_per_cloud", perFrame.back() / std::max<size_t>(1, clouds)}};
                // High-resolution clouds only count where a renderer uploads more for them.
                if (!useHigh)
                    j[name] = figures;
                else if (figures["bytes_per_cloud"] != j[name]["bytes_per_cloud"])
                    j[name + " (high-resolution clouds)"] = figures;
            }
        }
    }
    return j;
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    std::string error;
    if (!parse(argc, argv, o, error)) {
        std::fprintf(stderr, "veltrix-bench: %s\n%s", error.c_str(), usage);
        return 2;
    }
    const int cores = confineToCores(o.threads);
    omp_set_num_threads(cores);
    try {
        o.dataset = std::filesystem::absolute(o.dataset).string();
        o.openDataset = std::filesystem::absolute(o.openDataset).string();
        if (!o.child.empty())
            return bufferedChild(o.dataset, std::atoi(o.child.c_str()));
        // Renderers read ./shader: run from the staged folder, beside this program.
        if (!std::filesystem::exists("shader"))
            std::filesystem::current_path(std::filesystem::read_symlink("/proc/self/exe").parent_path());

        json report;
        report["threads"] = cores;
        report["hardware_threads"] = std::thread::hardware_concurrency();
        report["dataset"] = o.dataset;
        auto wanted = [&](const std::string& group) {
            return o.only.empty() || ("," + o.only + ",").find("," + group + ",") != std::string::npos;
        };
        if (wanted("prepare"))
            report["prepare_conversion"] = prepareFigures(o.dataset);
        if (wanted("streaming") || wanted("buffered"))
            report["streaming"] = streamingFigures(o.dataset, false, o, cores);
        if (wanted("high"))
            report["streaming_high_resolution"] = streamingFigures(o.dataset, true, o, cores);
        if (wanted("opening"))
            report["opening"] = openingFigures(o.openDataset, o.repeats, cores);
        if (o.buffered && wanted("buffered"))
            report["buffered"] = bufferedFigures(o.dataset, o.bufferedFrames, cores,
                                                 report["streaming"].value("wall_ms_per_delivered_set", 0.0));
        if (wanted("colour"))
            report["colour_difference_half_size_decode"] = colourDifferenceFigures(o.dataset, 20);
        if (o.upload && wanted("upload")) {
            QuietStdout quiet;
            report["upload"] = uploadFigures(o.dataset);
        }
        std::cout << report.dump(2) << std::endl;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "veltrix-bench: %s\n", e.what());
        return 2;
    }
    return 0;
}
