/*
 * Feeds one file at a time to the viewer's readers of recordings, calibrations, dataset
 * configurations and OBJ models, and goes on to use what they return. runBytes writes its bytes to
 * the scratch file and hands over to runFile, which picks the entry point by name. Results are
 * mostly dropped, since the point is that the calls return. Two things outlive a call: the cached
 * transformation and the scratch folder chosen on first use.
 */
#include "tests/fuzz/FuzzTargets.h"

#include "gl/GLMesh.h"
#include "platform/k4a/CalibrationJson.h"
#include "platform/k4a/k4a.h"
#include "source/AzureKinectMKVStream.h"
#include "source/DatasetConfiguration.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace {

// Enough captures to reach every kind of block; a long valid recording would otherwise make
// each run slow without finding more.
constexpr int maxCaptures = 12;
// streamCalls switches the encoding from frame to frame, so four frames cover each setting twice.
constexpr int maxStreamFrames = 4;

// Reads every byte of an image so that a buffer shorter than it claims shows up at once.
void touch(k4a_image_t image)
{
    const uint8_t* buffer = k4a_image_get_buffer(image);
    const size_t size = k4a_image_get_size(image);
    if (!buffer || size == 0)
        return;
    // volatile keeps the compiler from dropping reads whose sum nobody uses.
    volatile uint8_t sum = 0;
    // Samples one byte in every 4096 and then the last one: an image of 10000 bytes is read at 0,
    // 4096, 8192 and 9999, so its claimed end is touched whatever its size.
    for (size_t i = 0; i < size; i += 4096)
        sum = uint8_t(sum + buffer[i]);
    sum = uint8_t(sum + buffer[size - 1]);
    (void)sum;
}

// The ray tables make a transformation costly, and most inputs share the calibration of
// their seed: keep the last one while the calibration stays the same.
k4a_transformation_t transformationFor(const k4a_calibration_t& calibration)
{
    static k4a_calibration_t cachedCalibration{};
    static k4a::TransformationHandle cached;
    // The whole structure is compared byte by byte. After a failed creation the handle is empty,
    // so the same calibration is tried again on the next call.
    if (cached && std::memcmp(&cachedCalibration, &calibration, sizeof calibration) == 0)
        return cached.get();
    cachedCalibration = calibration;
    // The cache owns the handle. The pointer returned is borrowed and lasts only until a call with
    // a different calibration replaces it, so callers must not destroy it.
    cached.reset(k4a_transformation_create(&calibration));
    return cached.get();
}

void transformCapture(k4a_transformation_t transformation, k4a_image_t depth, k4a_image_t color)
{
    const int w = k4a_image_get_width_pixels(depth);
    const int h = k4a_image_get_height_pixels(depth);
    k4a::ImageHandle points;
    // A point takes three 16-bit coordinates, hence 6 bytes per pixel: a depth image 640 wide
    // needs a stride of 3840.
    if (k4a_image_create(K4A_IMAGE_FORMAT_CUSTOM, w, h, w * 6, k4a::out(points)) == K4A_RESULT_SUCCEEDED)
        k4a_transformation_depth_image_to_point_cloud(transformation, depth, K4A_CALIBRATION_TYPE_DEPTH, points.get());
    // The mapping below takes BGRA32 only, so a capture without colour, or with colour in another
    // format, stops after the point cloud.
    if (!color || k4a_image_get_format(color) != K4A_IMAGE_FORMAT_COLOR_BGRA32)
        return;
    k4a::ImageHandle mapped;
    // The result has the depth image's size, not the colour image's, because each depth pixel
    // receives one colour.
    if (k4a_image_create(K4A_IMAGE_FORMAT_COLOR_BGRA32, w, h, w * 4, k4a::out(mapped)) == K4A_RESULT_SUCCEEDED)
        k4a_transformation_color_image_to_depth_camera(transformation, depth, color, mapped.get());
}

// The three handles release their images on return. A capture may lack any of them, and a null
// transformation limits the work to touching the images.
void readCapture(k4a_capture_t capture, k4a_transformation_t transformation)
{
    const k4a::ImageHandle color(k4a_capture_get_color_image(capture));
    const k4a::ImageHandle depth(k4a_capture_get_depth_image(capture));
    const k4a::ImageHandle ir(k4a_capture_get_ir_image(capture));
    for (k4a_image_t image : {color.get(), depth.get(), ir.get()})
        if (image) {
            touch(image);
            k4a_image_get_device_timestamp_usec(image);
        }
    if (transformation && depth)
        transformCapture(transformation, depth.get(), color.get());
}

void readOne(k4a_playback_t playback, bool backwards, k4a_transformation_t transformation)
{
    k4a::CaptureHandle capture;
    const k4a_stream_result_t result = backwards ? k4a_playback_get_previous_capture(playback, k4a::out(capture))
                                                 : k4a_playback_get_next_capture(playback, k4a::out(capture));
    if (result == K4A_STREAM_RESULT_SUCCEEDED)
        readCapture(capture.get(), transformation);
}

// Only a failed open ends this early. Without a usable calibration the transformation stays null
// and the captures are still read and touched.
void playbackCalls(const std::string& path)
{
    k4a::PlaybackHandle opened;
    if (k4a_playback_open(path.c_str(), k4a::out(opened)) != K4A_RESULT_SUCCEEDED)
        return;
    k4a_playback_t playback = opened.get();
    k4a_record_configuration_t config{};
    k4a_playback_get_record_configuration(playback, &config);
    size_t rawSize = 0;
    // With no buffer the call only reports the size needed; the second call then fills a buffer of
    // that size.
    k4a_playback_get_raw_calibration(playback, nullptr, &rawSize);
    // The size comes from the file, so anything above 2^24 bytes (16 MiB) is not allocated.
    if (rawSize > 0 && rawSize <= (size_t(1) << 24)) {
        std::string raw(rawSize, '\0');
        k4a_playback_get_raw_calibration(playback, raw.data(), &rawSize);
    }
    k4a_calibration_t calibration{};
    k4a_transformation_t transformation = nullptr;
    if (k4a_playback_get_calibration(playback, &calibration) == K4A_RESULT_SUCCEEDED)
        transformation = transformationFor(calibration);
    // Has to come before the first capture is read, so that colour arrives as the BGRA32 that
    // transformCapture needs.
    k4a_playback_set_color_conversion(playback, K4A_IMAGE_FORMAT_COLOR_BGRA32);

    for (int n = 0; n < maxCaptures; ++n) {
        k4a::CaptureHandle capture;
        if (k4a_playback_get_next_capture(playback, k4a::out(capture)) != K4A_STREAM_RESULT_SUCCEEDED)
            break;
        readCapture(capture.get(), transformation);
    }
    // Every seek origin, then a read in each direction.
    const uint64_t length = k4a_playback_get_recording_length_usec(playback);
    k4a_playback_seek_timestamp(playback, 0, K4A_PLAYBACK_SEEK_BEGIN);
    readOne(playback, false, nullptr);
    // From the middle the read goes backwards, and from the end it goes back first and then
    // forward, so both directions are used away from the start as well.
    k4a_playback_seek_timestamp(playback, int64_t(length / 2), K4A_PLAYBACK_SEEK_BEGIN);
    readOne(playback, true, nullptr);
    k4a_playback_seek_timestamp(playback, 0, K4A_PLAYBACK_SEEK_END);
    readOne(playback, true, nullptr);
    readOne(playback, false, nullptr);
    // Device time starts at the recording's offset, not at zero: an offset of 500000 and a length
    // of 2000000 put the end at 2500000 microseconds.
    k4a_playback_seek_timestamp(playback, int64_t(config.start_timestamp_offset_usec + length),
                                K4A_PLAYBACK_SEEK_DEVICE_TIME);
    readOne(playback, false, nullptr);
}

// One camera of the frame source: open, index, then read and convert a few frames, with
// and without the high-resolution encoding.
void streamCalls(const std::string& path)
{
    std::atomic<bool> highResolution{false};
    AzureKinectMKVStream stream(path, Mat4::identity(), highResolution, false, 0, 0);
    stream.buildIndex();
    if (!stream.usable())
        return;
    for (size_t j = 0; j < stream.timestamps.size() && j < size_t(maxStreamFrames); ++j) {
        // Even frames are read with the encoding off and odd ones with it on.
        highResolution.store(j % 2 == 1);
        stream.frameAt(stream.timestamps[j]);
    }
    // Asks for a time later than the last indexed frame, which the loop above does not do.
    stream.frameAt(stream.timestamps.back() + 1.0);
}

// A file that cannot be opened gives an empty string, which the parser gets like any other text.
std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void project(const k4a_calibration_t& calibration)
{
    // The first corner, centre and last pixel of a 640x576 depth image, a point far outside any
    // image, and the pixel just past the far corner of a 1280x720 one. With four camera pairs that
    // makes 20 rounds per calibration.
    const float pixels[][2] = {{0, 0}, {320, 288}, {639, 575}, {-5, 1e6f}, {1280, 720}};
    for (const auto& p : pixels) {
        for (k4a_calibration_type_t source : {K4A_CALIBRATION_TYPE_DEPTH, K4A_CALIBRATION_TYPE_COLOR}) {
            for (k4a_calibration_type_t target : {K4A_CALIBRATION_TYPE_DEPTH, K4A_CALIBRATION_TYPE_COLOR}) {
                k4a_float2_t pixel;
                pixel.xy.x = p[0];
                pixel.xy.y = p[1];
                // Starts at zero so the calls below have defined input even if the conversion
                // writes nothing; the valid flag is not looked at.
                k4a_float3_t point{};
                int valid = 0;
                k4a_calibration_2d_to_3d(&calibration, &pixel, 1000.0f, source, target, &point, &valid);
                k4a_float2_t back{};
                k4a_calibration_3d_to_2d(&calibration, &point, target, source, &back, &valid);
                k4a_float3_t moved{};
                k4a_calibration_3d_to_3d(&calibration, &point, source, target, &moved);
            }
        }
    }
}

} // namespace

void FuzzTargets::recording(const std::string& path)
{
    playbackCalls(path);
}

void FuzzTargets::stream(const std::string& path)
{
    streamCalls(path);
}

void FuzzTargets::calibrationJson(const std::string& path)
{
    const std::string text = readText(path);
    // The same text is parsed once per pair, the last with both cameras off, and only the pairs
    // that parse are projected through.
    const std::pair<k4a_depth_mode_t, k4a_color_resolution_t> modes[] = {
        {K4A_DEPTH_MODE_NFOV_UNBINNED, K4A_COLOR_RESOLUTION_720P},
        {K4A_DEPTH_MODE_NFOV_2X2BINNED, K4A_COLOR_RESOLUTION_1536P},
        {K4A_DEPTH_MODE_WFOV_UNBINNED, K4A_COLOR_RESOLUTION_3072P},
        {K4A_DEPTH_MODE_OFF, K4A_COLOR_RESOLUTION_OFF},
    };
    std::string error;
    for (const auto& [depthMode, colorResolution] : modes)
        if (const auto calibration = k4a::CalibrationJson::parse(text, depthMode, colorResolution, &error))
            project(*calibration);
    // What we write from what we read must read again.
    if (const auto data = k4a::CalibrationJson::parseData(text, &error))
        k4a::CalibrationJson::parseData(k4a::CalibrationJson::serialize(*data), &error);
}

void FuzzTargets::datasetConfiguration(const std::string& path)
{
    // A constructor that throws ends the case before a camera is asked for. Only std::exception is
    // caught, so anything else thrown still escapes to the caller.
    try {
        DatasetConfiguration configuration(path);
        for (int t = 0; t < configuration.cameraCount(); ++t) {
            try {
                configuration.camera(t);
            } catch (const std::exception&) {
                // Each camera fails on its own; the next one is still read.
            }
        }
    } catch (const std::exception&) {
    }
}

void FuzzTargets::objMesh(const std::string& path)
{
    GLMesh::loadTriangles(path);
}

// The process id in the file name keeps processes that share a given folder apart. Within one
// process each target reuses its single file, so a new input overwrites the last.
std::string FuzzTargets::scratchPath(const std::string& name)
{
    // scripts/fuzz names a folder it removes afterwards; otherwise one per process.
    static const std::filesystem::path dir = [] {
        // Passing an error code keeps a failure here from throwing; it shows up later, when the
        // file cannot be opened. The folder is settled on the first call, so later changes to the
        // variable have no effect.
        std::error_code ec;
        std::filesystem::path d;
        if (const char* given = std::getenv("VELTRIX_FUZZ_SCRATCH"))
            d = given;
        else
            d = std::filesystem::temp_directory_path(ec) / ("veltrix-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(d, ec);
        return d;
    }();
    return (dir / ("input-" + std::to_string(::getpid()) + "-" + name)).string();
}

// The result only tells whether the name is known; a file that cannot be read still gives true.
bool FuzzTargets::runFile(const std::string& name, const std::string& path)
{
    if (name == "recording")
        recording(path);
    else if (name == "stream")
        stream(path);
    else if (name == "calibration")
        calibrationJson(path);
    else if (name == "configuration")
        datasetConfiguration(path);
    else if (name == "obj")
        objMesh(path);
    else
        return false;
    return true;
}

bool FuzzTargets::runBytes(const std::string& name, const uint8_t* data, size_t size)
{
    const std::string path = scratchPath(name);
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        // Opening with "wb" has already emptied the file, so an empty input becomes an empty file
        // and data, which may then be null, is not used.
        if (size > 0)
            std::fwrite(data, 1, size, f);
        // Closing writes out the buffered bytes, so it must happen before runFile opens the path
        // again.
        std::fclose(f);
    }
    return runFile(name, path);
}
