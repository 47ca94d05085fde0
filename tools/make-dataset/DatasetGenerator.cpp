/*
 * Writes a synthetic multi-camera recording into a folder: the camera configuration, one recording
 * per camera, optional true-depth and reference images, and a manifest. run builds the rig first,
 * since the other steps read it, then chains the writers so that the first failure stops the work
 * and leaves its message in error_. For each camera the static scene is cast once, and the frames
 * are rendered in parallel but appended in order. The manifest comes last, as it needs the JPEG
 * sizes gathered on the way and marks the dataset complete.
 */
#include "tools/make-dataset/DatasetGenerator.h"

#include <omp.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <vector>

#include "platform/k4a/RecordingModes.h"
#include "platform/k4a/RecordingWriter.h"
#include "tools/make-dataset/ColorImager.h"
#include "tools/make-dataset/ColorRenderer.h"
#include "tools/make-dataset/DepthSensorModel.h"
#include "tools/make-dataset/JpegEncoder.h"
#include "source/PngWriter.h"
#include "tools/make-dataset/RayCaster.h"
#include "tools/make-dataset/RayTable.h"
#include "tools/make-dataset/ReferenceRenderer.h"
#include "tools/make-dataset/SensorNoise.h"

namespace {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string colorModeName(k4a_color_resolution_t resolution)
{
    return std::string("MJPG_") + k4a::RecordingModes::colorResolutionName(resolution);
}

// The recording's name without its extension becomes the folder: frame 7 of output_sub_1.mkv goes
// to truth/output_sub_1/depth_0007.png. The manifest takes its folder from here too, so the two
// agree.
std::string truthName(const CameraSetup& camera, int frame)
{
    char name[32];
    std::snprintf(name, sizeof name, "depth_%04d.png", frame);
    return "truth/" + std::filesystem::path(camera.fileName).stem().string() + "/" + name;
}

// Used both for writing the images and for listing them, for example
// reference/view0_time2_color.png.
std::string referenceName(size_t view, size_t time, const char* kind)
{
    return "reference/view" + std::to_string(view) + "_time" + std::to_string(time) + "_" + kind + ".png";
}

// Turns the flat row-major array into four JSON arrays of four numbers, with the translation at
// the end of the first three.
Json matrixRows(const std::array<double, 16>& m)
{
    Json rows = Json::array();
    for (int r = 0; r < 4; ++r)
        rows.push_back(Json::array({m[r * 4], m[r * 4 + 1], m[r * 4 + 2], m[r * 4 + 3]}));
    return rows;
}

} // namespace

// out_ is built from the member, as the parameter has been moved from by then. This relies on
// options_ being declared before out_ in the class, since members are initialised in declaration
// order.
DatasetGenerator::DatasetGenerator(GeneratorOptions options) : options_(std::move(options)), out_(options_.outDir) {}

// Returns the process's exit status: 0 when everything was written, otherwise 1 after one message
// on stderr.
int DatasetGenerator::run()
{
    const Clock::time_point start = Clock::now();
    rig_ = CameraRig::create(options_.cameras, options_.frames, options_.colorResolution, options_.seed, &error_);
    if (!rig_) {
        std::fprintf(stderr, "make-dataset: %s\n", error_.c_str());
        return 1;
    }
    std::error_code ec;
    // A folder that already exists is no error here, so a dataset can be written over an earlier
    // one.
    std::filesystem::create_directories(out_, ec);
    if (ec || !std::filesystem::is_directory(out_)) {
        std::fprintf(stderr, "make-dataset: %s: cannot create the folder: %s\n", out_.string().c_str(),
                     ec ? ec.message().c_str() : "not a folder");
        return 1;
    }
    // A dataset is complete once its manifest exists: drop an old one first.
    std::filesystem::remove(out_ / "manifest.json", ec);
    std::fprintf(stderr, "make-dataset: %d camera(s), %d frame(s), %s, %s, seed %llu -> %s\n", options_.cameras,
                 options_.frames, colorModeName(options_.colorResolution).c_str(),
                 options_.faults ? "sensor faults" : "no faults", static_cast<unsigned long long>(options_.seed),
                 out_.string().c_str());

    // After a failure the remaining steps are skipped by the && chain. That keeps the first
    // message in error_ and leaves the folder without a manifest.
    bool ok = writeCameraConfig();
    for (const CameraSetup& camera : rig_->cameras())
        ok = ok && writeCamera(camera);
    ok = ok && writeReferences() && writeManifest();
    if (!ok) {
        std::fprintf(stderr, "make-dataset: %s\n", error_.c_str());
        return 1;
    }
    std::fprintf(stderr, "make-dataset: done in %.1f s\n", secondsSince(start));
    return 0;
}

bool DatasetGenerator::writeText(const std::filesystem::path& path, const std::string& text)
{
    // Binary mode keeps line ends as they are on every platform, and trunc drops the content of an
    // earlier run.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    // Closing before the test flushes the stream, so that a full disk, which may show up only
    // then, is reported as well.
    file.close();
    if (!file) {
        error_ = path.string() + ": cannot write the file";
        return false;
    }
    return true;
}

// Describes the rig to a reader of the recordings. Needs at least one camera, because the sync
// master's serial is taken from the first.
bool DatasetGenerator::writeCameraConfig()
{
    const auto& cameras = rig_->cameras();
    const k4a::ModeGeometry color = k4a::RecordingModes::colorGeometry(options_.colorResolution);
    Json root;
    root["version"] = 3;
    root["type"] = "kinect_offline";
    // The depth size is a constant because writeCamera records each file in the unbinned narrow
    // mode, which is 640 x 576. A change of mode there has to be repeated here.
    root["system"] = {{"color_width", color.width},
                      {"color_height", color.height},
                      {"depth_width", 640},
                      {"depth_height", 576},
                      {"fps", CameraRig::fps},
                      {"single_tile", -1},
                      {"sync_master_serial", cameras.front().serial},
                      {"colormaster", true},
                      {"color_exposure_time", -1},
                      {"color_whitebalance", -1},
                      {"color_backlight_compensation", -1},
                      {"color_brightness", -1},
                      {"color_contrast", -1},
                      {"color_saturation", -1},
                      {"color_sharpness", -1},
                      {"color_gain", -1},
                      {"color_powerline_frequency", -1},
                      {"map_color_to_depth", false}};
    // The thresholds, in metres, are the same range that the manifest gives as 500 to 3860 mm.
    root["postprocessing"] = {{"greenscreenremoval", false},
                              {"height_min", 0.0},
                              {"height_max", 0.0},
                              {"depthfilterparameters",
                               {{"do_threshold", true},
                                {"threshold_near", 0.5},
                                {"threshold_far", 3.86},
                                {"depth_x_erosion", 0},
                                {"depth_y_erosion", 0}}}};
    root["skeleton"] = {{"enabled", false}};
    Json list = Json::array();
    const std::array<double, 16> identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    for (const CameraSetup& camera : cameras)
        list.push_back({{"serial", camera.serial},
                        {"type", "kinect"},
                        {"disabled", false},
                        {"filename", camera.fileName},
                        {"trafo", matrixRows(camera.trafo)},
                        {"intrinsicTrafo", matrixRows(identity)}});
    root["camera"] = list;
    return writeText(out_ / "cameraconfig.json", root.dump(2) + "\n");
}

// Both the rendering and the manifest ask here, so the gains listed are the ones that went into
// the pixels: all 1 when the option is off.
Vec3 DatasetGenerator::appliedGain(const CameraSetup& camera) const
{
    return options_.colorGains ? camera.colorGain : Vec3{1.0f, 1.0f, 1.0f};
}

// Renders and writes one camera's recording. Everything that stays the same over the take is
// prepared first; the frame loop then only adds the figure, the sensor effects and the encoding.
bool DatasetGenerator::writeCamera(const CameraSetup& camera)
{
    const Clock::time_point start = Clock::now();
    const k4a_calibration_t& calibration = camera.calibration;
    const RayTable depthRays = RayTable::fromCalibration(calibration, K4A_CALIBRATION_TYPE_DEPTH);
    const RayTable colorRays = RayTable::fromCalibration(calibration, K4A_CALIBRATION_TYPE_COLOR);
    const RayCaster depthCaster(scene_, camera.depthFrame, depthRays);
    const int dw = depthRays.width(), dh = depthRays.height(), cw = colorRays.width(), ch = colorRays.height();
    const size_t depthPixels = static_cast<size_t>(dw) * dh, colorPixels = static_cast<size_t>(cw) * ch;

    // The floor and the props never move: cast them once per camera.
    const ColorImager imager(appliedGain(camera));
    ColorRenderer colorRenderer(scene_, camera.colorFrame, colorRays, imager);
    // Must be finished before the frame loop, where the threads call render and only read the
    // static layer.
    colorRenderer.prepareStatic();
    std::vector<DepthSensorModel::Sample> staticDepth(depthPixels);
    std::vector<float> staticDepthZ(depthPixels);
#pragma omp parallel
    {
        // Each thread has its own sink, but all sinks write into the same array; the rows they
        // handle are disjoint.
        DepthSensorModel::Sink depthSink{staticDepth.data(), camera.depthFrame.origin};
#pragma omp for schedule(dynamic, 4)
        for (int y = 0; y < dh; ++y)
            depthCaster.castStatic(y, y + 1, staticDepthZ.data(), depthSink);
    }
    const std::vector<uint8_t> lit = DepthSensorModel::illumination(depthRays);

    // The folder is the same for all frames, so it is made once here, outside the parallel loop.
    if (options_.trueDepth) {
        std::error_code ec;
        const auto folder = out_ / std::filesystem::path(truthName(camera, 0)).parent_path();
        std::filesystem::create_directories(folder, ec);
        if (ec) {
            error_ = folder.string() + ": cannot create the folder: " + ec.message();
            return false;
        }
    }

    k4a_record_configuration_t config{};
    config.color_format = K4A_IMAGE_FORMAT_COLOR_MJPG;
    config.color_resolution = options_.colorResolution;
    config.depth_mode = K4A_DEPTH_MODE_NFOV_UNBINNED;
    config.camera_fps = K4A_FRAMES_PER_SECOND_30;
    config.color_track_enabled = config.depth_track_enabled = config.ir_track_enabled = true;
    config.imu_track_enabled = false;
    config.depth_delay_off_color_usec = 0;
    // Sync mode, delay and start offset come from the rig, which built the timestamps with the
    // same values.
    config.wired_sync_mode = camera.syncMode;
    config.subordinate_delay_off_master_usec = camera.subordinateDelayUsec;
    config.start_timestamp_offset_usec = camera.startOffsetUsec;
    k4a::RecordingTags tags;
    tags.serialNumber = camera.serial;
    k4a::RecordingWriter writer;
    const std::filesystem::path path = out_ / camera.fileName;
    if (!writer.open(path.string(), config, camera.calibrationJson, tags)) {
        error_ = writer.error();
        return false;
    }

    const DepthSensorModel sensor(options_.faults, options_.seed);
    // Without colour noise both strengths are zero, and the frame loop needs no separate case.
    const SensorNoise colorNoise(options_.seed, options_.colorNoise ? SensorNoise::cameraReadSigma : 0.0f,
                                 options_.colorNoise ? SensorNoise::cameraShotSigma : 0.0f);
    const uint64_t sceneStart = rig_->sceneStartUsec();
    // Converts to double before subtracting, since the master's first colour image may lie up to
    // 15 us before the scene's start. That gives -0.000015 s, where an unsigned difference would
    // wrap to a huge number.
    auto sceneSeconds = [&](uint64_t deviceUsec) {
        return (static_cast<double>(deviceUsec) - static_cast<double>(sceneStart)) * 1e-6;
    };
    const int frames = options_.frames;
    // The flag is atomic because threads read and set it at any time. The message and the tally
    // are touched only inside the ordered block, one thread at a time, and need no lock.
    std::atomic<bool> failed{false};
    std::string failure;
    JpegTally tally;
#pragma omp parallel
    {
        // Buffers belong to the thread and are reused for each of its frames, so memory grows with
        // the number of threads and not with the number of frames.
        std::vector<DepthSensorModel::Sample> samples(depthPixels);
        std::vector<uint16_t> depth(depthPixels), infrared(depthPixels), truth;
        std::vector<uint8_t> rgb(colorPixels * 3);
        ColorRenderer::Scratch scratch;
        JpegEncoder encoder(cw, ch, options_.jpegQuality);
        // Frames are rendered in parallel and handed to the writer in order.
#pragma omp for ordered schedule(static, 1)
        for (int n = 0; n < frames; ++n) {
            // Only a view of the encoded bytes. The encoder belongs to this thread and is not
            // called again until the ordered block below has used them.
            std::span<const uint8_t> jpeg;
            std::string frameError;
            // An OpenMP loop cannot be left early, so after a failure the remaining frames run
            // through without doing any work.
            if (!failed) {
                // Depth and colour get separate poses, as their timestamps differ by a few
                // microseconds.
                const FigurePose depthPose = scene_.figureAt(sceneSeconds(camera.depthTimestampsUsec[n]));
                // Starts again from the static samples, because the buffer still holds the figure
                // of this thread's previous frame.
                std::copy(staticDepth.begin(), staticDepth.end(), samples.begin());
                DepthSensorModel::Sink sink{samples.data(), camera.depthFrame.origin};
                depthCaster.castFigure(depthPose, 0, depthRays.tilesY(), staticDepthZ.data(), sink);
                // The key has the camera in the upper 32 bits and the frame in the lower, so no
                // two images share one: camera 2, frame 5 gives 0x200000005.
                sensor.measure(samples.data(), dw, dh, (static_cast<uint64_t>(camera.index) << 32) | n, lit.data(),
                               depth.data(), infrared.data());
                // The truth comes from the cast samples and not from the measured depth. Metres
                // become rounded millimetres, limited to what 16 bits hold: 1.2346 m is stored as
                // 1235.
                if (options_.trueDepth) {
                    truth.resize(depthPixels);
                    for (size_t i = 0; i < depthPixels; ++i)
                        truth[i] = static_cast<uint16_t>(std::min(65535l, std::lround(samples[i].z * 1000.0f)));
                    if (!PngWriter::writeGray16((out_ / truthName(camera, n)).string(), truth.data(), dw, dh,
                                                &frameError))
                        failed = true;
                }
                // For a frame without colour jpeg stays empty, and the capture is written with
                // depth and infrared only.
                if (camera.hasColor[n]) {
                    const FigurePose colorPose = scene_.figureAt(sceneSeconds(camera.colorTimestampsUsec[n]));
                    colorRenderer.render(colorPose, rgb.data(), scratch);
                    // Noise goes in before compression, as in a camera, so it also affects the
                    // size of the JPEG.
                    colorNoise.apply(rgb.data(), cw, ch, (static_cast<uint64_t>(camera.index) << 32) | n);
                    jpeg = encoder.encode(rgb.data());
                    // A colour image was due here, so an empty result can only be an encoding
                    // failure, unlike the empty jpeg of a skipped colour frame.
                    if (jpeg.empty()) {
                        frameError = encoder.error();
                        failed = true;
                    }
                }
            }
#pragma omp ordered
            {
                // The block runs in frame order, so the message kept is that of the lowest frame
                // that reported one.
                if (!frameError.empty() && failure.empty())
                    failure = frameError;
                // A later frame may already have failed in another thread, in which case this
                // capture is dropped too; the recording is given up as a whole.
                if (!failed) {
                    k4a::RecordingCapture capture;
                    capture.color = jpeg;
                    tally.bytes += jpeg.size();
                    // Adds 1 only for captures with colour, so the mean size is not pulled down by
                    // frames without an image.
                    tally.frames += !jpeg.empty();
                    capture.colorDeviceTimestampUsec = camera.colorTimestampsUsec[n];
                    capture.depth = depth;
                    capture.ir = infrared;
                    capture.depthDeviceTimestampUsec = camera.depthTimestampsUsec[n];
                    if (!writer.addCapture(capture)) {
                        failure = writer.error();
                        failed = true;
                    }
                }
            }
        }
    }
    // The message is filled in before error_ is set, so run has something to print even if no
    // frame gave a reason.
    if (failed) {
        error_ = failure.empty() ? path.string() + ": writing failed" : failure;
        return false;
    }
    // Closing can fail as well, so a recording counts as written only after this.
    if (!writer.close()) {
        error_ = writer.error();
        return false;
    }
    // One entry per camera in rig order; writeManifest finds a camera's tally by its position.
    jpegTally_.push_back(tally);
    std::fprintf(stderr, "make-dataset: %s: %d captures in %.1f s, colour %.0f KB per frame\n", camera.fileName.c_str(),
                 frames, secondsSince(start), tally.frames ? tally.bytes / 1000.0 / tally.frames : 0.0);
    return true;
}

// Renders every view at every time and saves colour, label and depth for each pair: two views and
// three times make 18 files. Without views it succeeds and creates no folder.
bool DatasetGenerator::writeReferences()
{
    if (options_.references.empty())
        return true;
    std::error_code ec;
    std::filesystem::create_directories(out_ / "reference", ec);
    if (ec) {
        error_ = (out_ / "reference").string() + ": cannot create the folder: " + ec.message();
        return false;
    }
    const Clock::time_point start = Clock::now();
    // One set of buffers serves all renderings, so each set must be saved before the next call of
    // render.
    ReferenceRenderer::Images images;
    for (size_t v = 0; v < options_.references.size(); ++v) {
        const ReferenceView& view = options_.references[v];
        // The times are scene seconds and go to the renderer directly, without the device clock
        // that the recordings use.
        for (size_t j = 0; j < options_.referenceTimes.size(); ++j) {
            ReferenceRenderer::render(scene_, view, options_.referenceTimes[j], &images);
            if (!PngWriter::writeRgb((out_ / referenceName(v, j, "color")).string(), images.rgb.data(), view.width,
                                     view.height, &error_) ||
                !PngWriter::writeGray8((out_ / referenceName(v, j, "label")).string(), images.label.data(), view.width,
                                       view.height, &error_) ||
                !PngWriter::writeGray16((out_ / referenceName(v, j, "depth")).string(), images.depthMm.data(),
                                        view.width, view.height, &error_))
                return false;
        }
    }
    std::fprintf(stderr, "make-dataset: %zu reference image set(s) in %.1f s\n",
                 options_.references.size() * options_.referenceTimes.size(), secondsSince(start));
    return true;
}

// Records what was generated so that a test can compare against it. It reads jpegTally_, so it has
// to run after all cameras are written.
bool DatasetGenerator::writeManifest()
{
    const k4a::ModeGeometry color = k4a::RecordingModes::colorGeometry(options_.colorResolution);
    Json root;
    root["generator"] = "make-dataset";
    root["manifestVersion"] = 1;
    root["seed"] = options_.seed;
    root["frames"] = options_.frames;
    root["fps"] = CameraRig::fps;
    root["faults"] = options_.faults;
    root["colorMode"] = colorModeName(options_.colorResolution);
    root["colorWidth"] = color.width;
    root["colorHeight"] = color.height;
    root["depthMode"] = "NFOV_UNBINNED";
    root["depthRangeMm"] = {500, 3860};
    root["sceneStartDeviceUsec"] = rig_->sceneStartUsec();
    root["labels"] = {{"background", 0}, {"floor", 1}, {"figure", 2}, {"props", 3}};
    // The formula that ColorImager applies, before rounding and clipping: linear 0.5 at gain 1
    // gives 186.
    root["colorResponse"] = "display = 255 * gain * linear^(1/2.2), per channel";
    root["colorNoise"] = options_.colorNoise;
    root["jpegQuality"] = options_.jpegQuality;
    // Sums bytes and images over all cameras before dividing, so each image counts the same,
    // however many a camera has.
    JpegTally all;
    for (const JpegTally& t : jpegTally_) {
        all.bytes += t.bytes;
        all.frames += t.frames;
    }
    root["colorJpegMeanBytes"] = all.frames ? all.bytes / all.frames : 0;
    Json cameras = Json::array();
    for (const CameraSetup& camera : rig_->cameras()) {
        // The position follows from the element's address, which works because the loop variable
        // refers into the rig's own vector.
        const size_t k = static_cast<size_t>(&camera - rig_->cameras().data());
        Json c;
        c["index"] = camera.index;
        c["file"] = camera.fileName;
        c["serial"] = camera.serial;
        c["syncMode"] = k4a::RecordingModes::syncModeName(camera.syncMode);
        c["subordinateDelayUsec"] = camera.subordinateDelayUsec;
        c["startOffsetUsec"] = camera.startOffsetUsec;
        const Vec3 gain = appliedGain(camera);
        c["colorGain"] = {gain.x, gain.y, gain.z};
        // A camera without any colour image has no mean, and the key is left out instead of
        // dividing by zero.
        if (k < jpegTally_.size() && jpegTally_[k].frames)
            c["colorJpegMeanBytes"] = jpegTally_[k].bytes / jpegTally_[k].frames;
        Json missing = Json::array();
        Json captures = Json::array();
        for (int n = 0; n < options_.frames; ++n) {
            if (!camera.hasColor[n])
                missing.push_back(n);
            Json capture = {{"depthUsec", camera.depthTimestampsUsec[n]}};
            // The rig holds a colour time for this frame too, but null says that no image was
            // recorded. The entry itself stays, so the position in captures is the frame number.
            capture["colorUsec"] = camera.hasColor[n] ? Json(camera.colorTimestampsUsec[n]) : Json(nullptr);
            captures.push_back(capture);
        }
        c["missingColorFrames"] = missing;
        c["captures"] = captures;
        // NNNN stands literally in the text as the pattern for the four-digit frame number.
        if (options_.trueDepth)
            c["trueDepth"] =
                std::filesystem::path(truthName(camera, 0)).parent_path().generic_string() + "/depth_NNNN.png";
        cameras.push_back(c);
    }
    root["cameras"] = cameras;
    Json references = Json::array();
    for (size_t v = 0; v < options_.references.size(); ++v) {
        const ReferenceView& view = options_.references[v];
        Json r;
        r["view"] = view.text;
        r["yaw"] = view.camera.yaw;
        r["pitch"] = view.camera.pitch;
        r["distance"] = view.camera.distance;
        r["target"] = {view.camera.target[0], view.camera.target[1], view.camera.target[2]};
        r["width"] = view.width;
        r["height"] = view.height;
        Json images = Json::array();
        // Gives each time on both clocks: 1.5 s becomes the scene's start plus 1500000 us, which
        // can be compared directly with the capture times above.
        for (size_t j = 0; j < options_.referenceTimes.size(); ++j)
            images.push_back({{"seconds", options_.referenceTimes[j]},
                              {"deviceUsec", rig_->sceneStartUsec() +
                                                 static_cast<uint64_t>(std::llround(options_.referenceTimes[j] * 1e6))},
                              {"color", referenceName(v, j, "color")},
                              {"label", referenceName(v, j, "label")},
                              {"depth", referenceName(v, j, "depth")}});
        r["images"] = images;
        references.push_back(r);
    }
    root["references"] = references;
    return writeText(out_ / "manifest.json", root.dump(2) + "\n");
}
