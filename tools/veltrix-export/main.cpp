// veltrix-export: the fused point cloud of every camera-0 frame of a range, as PLY files
// and an index, read with the viewer's own frame source.
#include "ExportOptions.h"

#include "source/AzureKinectMKVStreamer.h"
#include "source/FrameRange.h"
#include "source/FusedPointCloud.h"
#include "source/InterruptRequest.h"
#include "source/ProgressLine.h"
#include "source/ReplacingFile.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr const char* tool = "veltrix-export";

int fail(const std::string& message, int status)
{
    std::cerr << tool << ": " << message << std::endl;
    return status;
}

struct Entry {
    std::string file;
    size_t frame = 0;
    double deviceTime = 0;
    std::vector<size_t> points;
    std::vector<int> missingCameras;
};

std::string frameFileName(size_t frame)
{
    char name[32];
    std::snprintf(name, sizeof name, "frame_%06zu.ply", frame);
    return name;
}

int64_t nsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
}

// Workers of `cameras` readers each (a file apiece) and one file written at a time that the
// files this process may still open allow, at least one; keeps a few for everything else.
int jobsTheOpenFilesAllow(int cameras)
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return std::numeric_limits<int>::max();
    std::error_code ec;
    long open = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec); !ec && it != std::filesystem::end(it);
         it.increment(ec))
        ++open;
    constexpr long spare = 16;
    const long room = long(std::min<rlim_t>(limit.rlim_cur, rlim_t(1) << 30)) - open - spare;
    return int(std::max(1L, room / (cameras + 1) + 1));
}

// Every camera's reader belongs to one worker: a recording is read by one thread at a time.
using Readers = std::vector<std::shared_ptr<AzureKinectMKVStream>>;

} // namespace

int main(int argc, char** argv)
{
    ExportOptions o;
    std::string error;
    if (!o.parse(std::vector<std::string>(argv + 1, argv + argc), error))
        return fail(error + " (see --help)", 2);
    if (o.help) {
        std::cout << ExportOptions::usage();
        return 0;
    }
    InterruptRequest::install();
    // The frame source prints its progress to stdout; it belongs with the messages.
    std::cout.flush();
    ::dup2(STDERR_FILENO, STDOUT_FILENO);

    std::atomic<bool> highRes{o.highRes};
    Readers streams;
    try {
        streams = AzureKinectMKVStreamer::openStreams(o.configPath, false, highRes);
    } catch (const std::exception& e) {
        return fail(e.what(), 1);
    }
    if (o.cameras.empty())
        for (size_t c = 0; c < streams.size(); ++c)
            o.cameras.push_back(int(c));
    std::vector<int> cameras;
    for (int c : o.cameras) {
        if (size_t(c) >= streams.size())
            return fail("--cameras: the dataset has cameras 0 to " + std::to_string(streams.size() - 1) + ", not " +
                            std::to_string(c),
                        2);
        const AzureKinectMKVStream& s = *streams[size_t(c)];
        if (!s.usable()) {
            std::cerr << tool << ": camera " << c << " is left out: " << s.problemText() << std::endl;
            continue;
        }
        cameras.push_back(c);
    }
    if (cameras.empty())
        return fail("none of the cameras asked for can be read", 1);

    FrameRange range;
    range.fromSeconds = o.fromSeconds;
    range.toSeconds = o.toSeconds;
    range.step = o.step;
    const std::vector<double>& times = streams[0]->timestamps;
    const std::vector<size_t> frames = range.select(times);
    if (frames.empty()) {
        char take[64];
        std::snprintf(take, sizeof take, "%.3f", times.back() - times.front());
        return fail(std::string("no frame of camera 0 lies in the range asked for (the take runs from 0 to ") + take +
                        " s)",
                    2);
    }

    // The folder is tried before any work: a folder that cannot take a file fails at once.
    std::error_code ec;
    std::filesystem::create_directories(o.outDir, ec);
    if (ec)
        return fail(o.outDir + ": cannot make the output folder: " + ec.message(), 2);
    {
        ReplacingFile probe((std::filesystem::path(o.outDir) / "index.json").string());
        if (!probe.open(error))
            return fail(o.outDir + ": cannot write into the output folder: " + error.substr(error.rfind(": ") + 2), 2);
    }

    // Each worker holds one set at a time (at most eight in memory) and reads and fuses it on
    // its share of the cores (its own thread and the recording layer's), so that the workers
    // together fill the cores without crowding them. A worker per core while there are few:
    // one worker's single-threaded steps (writing, above all) then overlap the others' work,
    // and no set's seven cameras are shared unevenly among its threads. A given --jobs
    // shares the cores among that many.
    const int cores = int(AzureKinectMKVStreamer::availableCores());
    int jobs = std::clamp(o.jobs ? o.jobs : std::min(cores, 8), 1, int(frames.size()));
    // Every worker holds a file per camera and writes one more: past the files this process may
    // open, the readers of the last workers could not open, and their frames would miss
    // those cameras.
    const int allowed = jobsTheOpenFilesAllow(int(cameras.size()));
    if (jobs > allowed) {
        std::cerr << tool << ": " << jobs << " frames at a time would need about " << jobs * (int(cameras.size()) + 1)
                  << " open files, more than this process may open; working "
                  << "with " << allowed << " at a time" << std::endl;
        jobs = allowed;
    }
    // A camera not asked for has no reader: the fetch leaves its slot empty.
    std::vector<Readers> readers(static_cast<size_t>(jobs), Readers(streams.size()));
    for (int c : cameras)
        readers[0][size_t(c)] = streams[size_t(c)];
    for (int j = 1; j < jobs; ++j)
        for (int c : cameras) {
            readers[size_t(j)][size_t(c)] = streams[size_t(c)]->reopened(highRes);
            if (!readers[size_t(j)][size_t(c)]->usable()) {
                // The workers before this one have every camera: the export goes on with them.
                std::cerr << tool << ": working with " << j << " frames at a time: another reader of "
                          << readers[size_t(j)][size_t(c)]->problemText() << std::endl;
                readers.resize(size_t(j));
                jobs = j;
                break;
            }
        }
    const size_t perSet = size_t(std::max(1, (cores + jobs - 1) / jobs));
    // The workers' own threads are the parallelism: reading ahead on the recording layer's
    // pool would decode, at the end of every run, frames that another worker reads, and
    // crowd the cores the workers need.
    for (Readers& mine : readers)
        for (const auto& stream : mine)
            if (stream)
                k4a_playback_set_read_ahead(stream->playback.get(), 0);

    std::vector<std::optional<Entry>> entries(frames.size());
    // Frames go out in short runs so that each reader moves forward through its files.
    const size_t run = std::clamp<size_t>(frames.size() / (size_t(jobs) * 4), 1, 8);
    std::atomic<size_t> next{0};
    std::atomic<size_t> failed{0};
    // Summed over the workers: reading and converting a set, fusing it, writing the file.
    std::atomic<int64_t> fetchNs{0}, fuseNs{0}, writeNs{0};
    // An index of an earlier export here would describe files this one replaces: it goes with
    // the first of them, so a run that stops early leaves no index that looks complete.
    const std::filesystem::path indexPath = std::filesystem::path(o.outDir) / "index.json";
    std::once_flag earlierIndexRemoved;
    // A frame the folder could not take (a full disk, a file size limit): the next ones would
    // fare no better, so the export stops there rather than report success for what is left.
    std::mutex writeFailureMutex;
    std::string writeFailure;
    std::atomic<bool> cannotWrite{false};
    ProgressLine progress(tool, frames.size());
    const auto start = std::chrono::steady_clock::now();
    auto work = [&](Readers& mine) {
        std::vector<FusedPoint> room;
        for (;;) {
            const size_t first = next.fetch_add(run);
            if (first >= frames.size())
                return;
            for (size_t k = first; k < std::min(first + run, frames.size()); ++k) {
                if (InterruptRequest::requested() || cannotWrite.load())
                    return;
                const size_t frame = frames[k];
                const double deviceTime = times[frame];
                const auto fetchStart = std::chrono::steady_clock::now();
                bool anyMissing = false;
                PointCloudSet set = AzureKinectMKVStreamer::fetchSet(mine, deviceTime, anyMissing, perSet);
                // A camera outside its recording at this time has no frame, which is no fault.
                std::string missing;
                std::vector<int> missingList;
                for (int c : cameras) {
                    if (!set[size_t(c)] && mine[size_t(c)]->covers(deviceTime)) {
                        missing += (missing.empty() ? "" : ", ") + std::to_string(c);
                        missingList.push_back(c);
                    }
                }
                const auto fetchEnd = std::chrono::steady_clock::now();
                fetchNs.fetch_add(nsSince(fetchStart));
                char when[48];
                std::snprintf(when, sizeof when, "frame %zu (%.3f s)", frame, deviceTime - times[0]);
                std::string problem;
                if (std::none_of(set.begin(), set.end(), [](const auto& cloud) { return cloud != nullptr; })) {
                    problem = std::string(when) + " left out: " +
                              (missingList.empty() ? "no camera asked for has a frame at this time"
                                                   : "no camera could be converted");
                } else {
                    FusedPointCloud fused(std::move(set), o.clip, perSet, std::move(room));
                    fuseNs.fetch_add(nsSince(fetchEnd));
                    const auto writeStart = std::chrono::steady_clock::now();
                    const std::string name = frameFileName(frame);
                    const bool saved =
                        fused.writePly((std::filesystem::path(o.outDir) / name).string(), o.ascii, problem);
                    writeNs.fetch_add(nsSince(writeStart));
                    if (saved) {
                        // A signal waits for the frame at hand: none falls between this
                        // file's replacement and the index's removal.
                        std::call_once(earlierIndexRemoved, [&] {
                            std::error_code ignored;
                            std::filesystem::remove(indexPath, ignored);
                        });
                        entries[k] = Entry{name, frame, deviceTime, fused.pointsPerCamera(), missingList};
                        // Like a camera without colour at this frame: its points have none.
                        if (!missing.empty())
                            progress.message(std::string(tool) + ": " + when + ": camera " + missing +
                                             " gave no cloud (no colour image, or it could not be converted); "
                                             "written without it");
                    } else {
                        std::lock_guard lock(writeFailureMutex);
                        if (!cannotWrite.exchange(true))
                            writeFailure = problem;
                        problem.clear();
                    }
                    room = fused.takeRoom();
                }
                if (!problem.empty()) {
                    failed.fetch_add(1);
                    progress.message(std::string(tool) + ": " + problem);
                }
                progress.advance();
            }
        }
    };
    std::vector<std::thread> workers;
    for (int j = 1; j < jobs; ++j)
        workers.emplace_back(work, std::ref(readers[size_t(j)]));
    work(readers[0]);
    for (auto& w : workers)
        w.join();
    progress.finish();
    const size_t kept = size_t(std::count_if(entries.begin(), entries.end(), [](const auto& e) { return bool(e); }));
    if (InterruptRequest::requested()) {
        return fail("stopped by a signal: " + std::to_string(kept) + " of " + std::to_string(frames.size()) +
                        " frames written whole to " + o.outDir + "; no index.json, which only a finished export writes",
                    InterruptRequest::exitStatus());
    }
    if (cannotWrite.load()) {
        return fail(writeFailure + "; the export stopped there, " + std::to_string(kept) + " of " +
                        std::to_string(frames.size()) + " frames written whole to " + o.outDir +
                        ", without writing its index.json",
                    2);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    const size_t written = frames.size() - failed.load();
    if (written == 0)
        return fail("no frame could be converted; nothing written to " + o.outDir, 1);

    nlohmann::json index;
    index["config"] = std::filesystem::absolute(o.configPath).string();
    index["cameras"] = cameras;
    index["format"] = o.ascii ? "ascii" : "binary_little_endian";
    index["highRes"] = o.highRes;
    if (o.clip)
        index["clip"] = {o.clip->min[0], o.clip->min[1], o.clip->min[2],
                         o.clip->max[0], o.clip->max[1], o.clip->max[2]};
    else
        index["clip"] = "none";
    index["frames"] = nlohmann::json::array();
    for (const auto& e : entries) {
        if (!e)
            continue;
        nlohmann::json counts = nlohmann::json::object();
        for (int c : cameras)
            counts[std::to_string(c)] = size_t(c) < e->points.size() ? e->points[size_t(c)] : 0;
        index["frames"].push_back({{"file", e->file},
                                   {"frame", e->frame},
                                   {"deviceTime", e->deviceTime},
                                   {"time", e->deviceTime - times[0]},
                                   {"points", counts},
                                   {"missingCameras", e->missingCameras}});
    }
    ReplacingFile indexFile(indexPath.string());
    if (!indexFile.open(error))
        return fail(error, 2);
    const std::string text = index.dump(1) + "\n";
    std::fwrite(text.data(), 1, text.size(), indexFile.stream());
    if (!indexFile.commit(error))
        return fail(error, 2);

    const double n = double(frames.size());
    std::fprintf(stderr,
                 "%s: wrote %zu of %zu frames to %s in %.2f s: %.1f ms per frame with %d at a time (each: read and "
                 "convert %.1f ms, fuse %.1f ms, write %.1f ms)%s\n",
                 tool, written, frames.size(), o.outDir.c_str(), seconds, seconds * 1000.0 / n, jobs,
                 double(fetchNs.load()) * 1e-6 / n, double(fuseNs.load()) * 1e-6 / n, double(writeNs.load()) * 1e-6 / n,
                 failed.load() ? "; the others left out (see above)" : "");
    return 0;
}
