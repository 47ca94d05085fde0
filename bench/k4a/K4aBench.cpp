// Recording layer figures: indexing against reading the file's bytes, colour decode, depth to
// point cloud and colour to depth per capture. Writes a 1536p recording to a temporary folder
// first. Usage: k4a-bench [CAPTURES] (default 90, 3 s at 30 fps).
#include <fcntl.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/k4a/RecordingWriter.h"
#include "platform/k4a/k4a.h"

namespace {

using Clock = std::chrono::steady_clock;

// The steady clock never runs backwards, so a change of the system time cannot spoil a figure.
double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes a copy, so sorting leaves the caller's samples in order. An even count gives the upper of
// the two middle values: 1, 2, 3, 4 gives 3. No samples give 0.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// A file that cannot be opened gives an empty string, which is what main() tests the calibration
// for.
std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A detailed 2048 x 1536 scene (texture and noise), like a real 1536p frame in JPEG size.
std::vector<uint8_t> jpegFrame(int frame)
{
    const int w = 2048, h = 1536;
    std::vector<uint8_t> bgra(size_t(w) * h * 4);
    // Seeded with the frame number, so each run of the benchmark compresses the same pictures.
    std::mt19937 random(frame);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &bgra[(size_t(y) * w + x) * 4];
            // Noise of 0 to 47, drawn once per pixel and shared by the three colour channels.
            const int n = int(random() % 48);
            // Blue holds vertical stripes 8 pixels wide that move 4 pixels per frame: x = 8 in
            // frame 0 gives the bright 160, x = 0 the dark 60. The largest sum, 207, fits a byte.
            p[0] = uint8_t(((x + frame * 4) / 8 % 2 ? 160 : 60) + n);
            // Green is a ramp down the picture, and the mask lets it wrap near the bottom: 254 +
            // 47 = 301 becomes 45.
            p[1] = uint8_t((y * 255 / h + n) & 0xFF);
            p[2] = uint8_t(((x ^ y) & 0x3F) + 100 + n / 2);
            p[3] = 255;
        }
    tjhandle handle = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // With a null buffer and size 0 the library allocates the output itself, which is why it is
    // released with tjFree once it has been copied.
    tjCompress2(handle, bgra.data(), w, w * 4, h, TJPF_BGRA, &out, &size, TJSAMP_422, 90, 0);
    std::vector<uint8_t> jpeg(out, out + size);
    tjFree(out);
    tjDestroy(handle);
    return jpeg;
}

} // namespace

// Works in stages, each using what the one before left: write the recording, time reading and
// indexing it, time opening damaged copies, then time the work per capture. The figures are
// printed together at the end, so console output does not fall between the measurements.
int main(int argc, char** argv)
{
    // atoi gives 0 for text that is not a number, and the lower bound turns that into one capture.
    const int captures = argc > 1 ? std::max(1, std::atoi(argv[1])) : 90;
    const std::string calibrationPath = std::string(VELTRIX_BENCH_DATA_DIR) + "/k4a-real/calibration.json";
    const std::string calibration = readText(calibrationPath);
    if (calibration.empty()) {
        std::fprintf(stderr, "k4a-bench: cannot read %s\n", calibrationPath.c_str());
        return 2;
    }
    // An array rather than a pointer to a literal, because mkdtemp writes the chosen name over the
    // X's.
    char folder[] = "/tmp/k4a-bench-XXXXXX";
    if (!mkdtemp(folder))
        return 2;
    const std::string path = std::string(folder) + "/bench_1536p.mkv";

    // Write the recording: a few distinct JPEGs reused, depth and IR per capture.
    std::vector<std::vector<uint8_t>> jpegs;
    // Compressing a picture is slow, so four are made and the captures take them in turn: capture
    // 5 uses picture 1.
    for (int i = 0; i < 4; ++i)
        jpegs.push_back(jpegFrame(i));
    k4a_record_configuration_t config{};
    config.color_format = K4A_IMAGE_FORMAT_COLOR_MJPG;
    config.color_resolution = K4A_COLOR_RESOLUTION_1536P;
    config.depth_mode = K4A_DEPTH_MODE_NFOV_UNBINNED;
    config.camera_fps = K4A_FRAMES_PER_SECOND_30;
    config.color_track_enabled = config.depth_track_enabled = config.ir_track_enabled = true;
    config.start_timestamp_offset_usec = 200000;
    k4a::RecordingWriter writer;
    if (!writer.open(path, config, calibration)) {
        std::fprintf(stderr, "%s\n", writer.error().c_str());
        return 2;
    }
    std::vector<uint16_t> depth(640 * 576), ir(640 * 576);
    for (size_t i = 0; i < depth.size(); ++i) {
        const int x = int(i % 640), y = int(i / 640);
        // Slanted ramps from 900 to 2699 mm, so no pixel has the value 0, which stands for no
        // depth and would spare the transformations work.
        depth[i] = uint16_t(900 + (x * 3 + y * 2) % 1800);
        // The mask keeps the infrared values within 0 to 1023.
        ir[i] = uint16_t((x * y) & 0x3FF);
    }
    for (int i = 0; i < captures; ++i) {
        k4a::RecordingCapture c;
        c.color = jpegs[i % jpegs.size()];
        // Steps of 33333 microseconds match 30 frames per second, and colour and depth share one
        // time. The index is widened before the product, which would overflow an int beyond some
        // 64000 captures.
        c.colorDeviceTimestampUsec = c.depthDeviceTimestampUsec = 250000 + uint64_t(i) * 33333;
        c.depth = depth;
        c.ir = ir;
        if (!writer.addCapture(c)) {
            std::fprintf(stderr, "%s\n", writer.error().c_str());
            return 2;
        }
    }
    // Closed before the size is taken and the file is read, so both see the finished recording.
    writer.close();
    const uintmax_t fileSize = std::filesystem::file_size(path);

    // Reading the bytes (from the page cache, as the file was just written).
    std::vector<double> readMs, indexMs;
    // One 8 MiB buffer made outside the timed loop, so its allocation is not part of the reading
    // time.
    std::vector<char> chunk(8 << 20);
    for (int run = 0; run < 5; ++run) {
        const auto start = Clock::now();
        const int fd = open(path.c_str(), O_RDONLY);
        // read gives 0 at the end of the file and -1 on an error; either ends the loop.
        while (read(fd, chunk.data(), chunk.size()) > 0) {}
        close(fd);
        readMs.push_back(msSince(start));
    }
    // Indexing as the frame source does it: open, every capture's depth timestamp, seek back.
    size_t indexed = 0;
    for (int run = 0; run < 5; ++run) {
        const auto start = Clock::now();
        // Declared inside the loop, so each run opens the recording anew. The time is taken before
        // the handle goes out of scope, so releasing it is not counted.
        k4a::PlaybackHandle playback;
        if (k4a_playback_open(path.c_str(), k4a::out(playback)) != K4A_RESULT_SUCCEEDED)
            return 2;
        // Reset for each run, so the number printed is that of one pass and not the sum of five.
        indexed = 0;
        for (;;) {
            k4a::CaptureHandle capture;
            if (k4a_playback_get_next_capture(playback.get(), k4a::out(capture)) != K4A_STREAM_RESULT_SUCCEEDED)
                break;
            // Only the timestamp is asked for, not the pixels. A capture without a depth image, or
            // with timestamp 0, adds nothing to the count.
            if (const k4a::ImageHandle d{k4a_capture_get_depth_image(capture.get())})
                indexed += k4a_image_get_device_timestamp_usec(d.get()) > 0;
        }
        // Part of the timed work: after indexing, playback has to stand at the beginning again.
        k4a_playback_seek_timestamp(playback.get(), 0, K4A_PLAYBACK_SEEK_BEGIN);
        indexMs.push_back(msSince(start));
    }

    // Opening over a damaged region: random bytes over an eighth, a quarter and a half of the
    // file, which opening scans for the next cluster. Time per skipped byte should not grow
    // with the region.
    struct Skip {
        double fraction, ms, megabytes;
    };
    std::vector<Skip> skips;
    {
        // Read once and copied for each fraction, so the damage of one round does not carry over
        // into the next.
        const std::string whole = readText(path);
        const std::string damagedPath = std::string(folder) + "/damaged.mkv";
        std::mt19937 random(5);
        for (double fraction : {0.125, 0.25, 0.5}) {
            std::string bytes = whole;
            // The first eighth stays as written, so the file still begins like a recording. For 80
            // MB and a fraction of one half, bytes from 10 to 50 MB are overwritten.
            const size_t begin = bytes.size() / 8, length = size_t(bytes.size() * fraction);
            for (size_t i = begin; i < begin + length; ++i)
                bytes[i] = char(random());
            std::ofstream(damagedPath, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
            std::vector<double> ms;
            for (int run = 0; run < 3; ++run) {
                const auto start = Clock::now();
                k4a::PlaybackHandle damaged;
                // The reader says what it skipped: not among the figures.
                std::fflush(stderr);
                // Redirects descriptor 2 itself, which catches whatever the library writes to
                // standard error; the duplicate restores it after the flush. The clock already
                // runs, so these few system calls are in the figure.
                const int saved = dup(2), quiet = open("/dev/null", O_WRONLY);
                dup2(quiet, 2);
                k4a_playback_open(damagedPath.c_str(), k4a::out(damaged));
                ms.push_back(msSince(start));
                std::fflush(stderr);
                dup2(saved, 2);
                close(saved);
                close(quiet);
            }
            // The length is turned into units of 1048576 bytes, the same as for the other sizes
            // printed.
            skips.push_back({fraction, median(ms), length / 1048576.0});
        }
    }

    // Per capture: colour decode, depth to point cloud, colour to depth.
    k4a::PlaybackHandle playback;
    k4a_playback_open(path.c_str(), k4a::out(playback));
    k4a_calibration_t calib{};
    k4a_playback_get_calibration(playback.get(), &calib);
    // The recording holds MJPG. Without this conversion the colour image would come back still
    // compressed: nothing would be decoded in the timing below, and the mapping to the depth
    // camera needs BGRA pixels.
    k4a_playback_set_color_conversion(playback.get(), K4A_IMAGE_FORMAT_COLOR_BGRA32);
    auto created = Clock::now();
    // Created once and timed apart, so its set-up cost does not weigh on the figures per capture.
    const k4a::TransformationHandle transformation{k4a_transformation_create(&calib)};
    const double createMs = msSince(created);
    k4a::ImageHandle xyz, colorInDepth;
    // Each point is three 16-bit coordinates, 6 bytes, so a row takes 640 * 6 = 3840 bytes.
    k4a_image_create(K4A_IMAGE_FORMAT_CUSTOM, 640, 576, 640 * 6, k4a::out(xyz));
    k4a_image_create(K4A_IMAGE_FORMAT_COLOR_BGRA32, 640, 576, 640 * 4, k4a::out(colorInDepth));
    std::vector<double> decodeMs, depthLoadMs, cloudMs, colorToDepthMs, colorToDepthWarmMs;
    // At most 30 captures are measured, however long the recording is.
    const int measured = std::min(captures, 30);
    for (int i = 0; i < measured; ++i) {
        k4a::CaptureHandle capture;
        if (k4a_playback_get_next_capture(playback.get(), k4a::out(capture)) != K4A_STREAM_RESULT_SUCCEEDED)
            break;
        auto start = Clock::now();
        const k4a::ImageHandle color{k4a_capture_get_color_image(capture.get())}; // read + decode
        decodeMs.push_back(msSince(start));
        const k4a::ImageHandle d{k4a_capture_get_depth_image(capture.get())};
        start = Clock::now();
        // Called for its effect, not its result: with the pixels loaded here, the point cloud
        // timing that follows covers the transformation alone.
        k4a_image_get_buffer(d.get()); // read + byte swap
        depthLoadMs.push_back(msSince(start));
        start = Clock::now();
        k4a_transformation_depth_image_to_point_cloud(transformation.get(), d.get(), K4A_CALIBRATION_TYPE_DEPTH,
                                                      xyz.get());
        cloudMs.push_back(msSince(start));
        start = Clock::now();
        if (color)
            k4a_transformation_color_image_to_depth_camera(transformation.get(), d.get(), color.get(),
                                                           colorInDepth.get());
        colorToDepthMs.push_back(msSince(start));
        // Again on the same images: the colour image is then in the cache.
        start = Clock::now();
        if (color)
            k4a_transformation_color_image_to_depth_camera(transformation.get(), d.get(), color.get(),
                                                           colorInDepth.get());
        colorToDepthWarmMs.push_back(msSince(start));
    }

    const double readMedian = median(readMs), indexMedian = median(indexMs);
    std::printf("k4a-bench: %d captures of 1536p MJPG (%.0f KB per JPEG) + depth + IR, %.1f MB\n", captures,
                jpegs[0].size() / 1024.0, fileSize / 1048576.0);
    // Milliseconds become seconds for the rate: 90 MB in 30 ms is 90 / 0.03 = 3000 MB/s.
    std::printf("read file bytes:               %8.2f ms (%.0f MB/s, page cache)\n", readMedian,
                fileSize / 1048576.0 / (readMedian / 1000));
    // Both medians are for the same file, so 3 ms of indexing against 30 ms of reading prints as
    // 10 %.
    std::printf("index (open + %zu timestamps): %8.2f ms = %.2f %% of reading the bytes\n", indexed, indexMedian,
                100 * indexMedian / readMedian);
    for (const Skip& skip : skips)
        std::printf("open over %5.1f MB damaged:    %8.2f ms (%.0f MB/s skipped; %.0f %% of the file)\n",
                    skip.megabytes, skip.ms, skip.megabytes / (skip.ms / 1000), skip.fraction * 100);
    std::printf("transformation create:         %8.2f ms (ray table 640 x 576)\n", createMs);
    std::printf("colour read + decode (BGRA):   %8.2f ms per capture (median)\n", median(decodeMs));
    std::printf("depth read + byte swap:        %8.3f ms per capture\n", median(depthLoadMs));
    std::printf("depth -> point cloud:          %8.3f ms per 640 x 576 frame\n", median(cloudMs));
    std::printf("colour -> depth camera:        %8.3f ms per 640 x 576 frame (first pass over a fresh colour image)\n",
                median(colorToDepthMs));
    std::printf("colour -> depth camera, again: %8.3f ms per 640 x 576 frame (colour image in the cache)\n",
                median(colorToDepthWarmMs));
    std::filesystem::remove_all(folder);
    return 0;
}
