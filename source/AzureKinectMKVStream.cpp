#include "source/AzureKinectMKVStream.h"

#include "gl/ConsoleLine.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <iostream>
#include <limits>
#include <mutex>

std::atomic<bool> occlusionAwareColour{true};

AzureKinectMKVStream::AzureKinectMKVStream(std::string recording, const Mat4& transform,
                                           const std::atomic<bool>& highResolution, bool bufferedMode,
                                           int32_t maxFramesKept, int32_t firstFrame)
    : cameraTransform(transform),
      highResolutionFlag(highResolution),
      buffered(bufferedMode),
      maxFrames(maxFramesKept),
      startFrame(firstFrame),
      path(std::move(recording))
{
    // The recording layer has already printed the file and the problem; `problem` keeps them
    // for the GUI.
    if (k4a_playback_open(path.c_str(), k4a::out(playback)) != K4A_RESULT_SUCCEEDED) {
        ConsoleLine(std::cerr) << "Failed to open recording";
        problem = k4a_playback_open_error();
        if (problem.empty())
            problem = path + ": the recording cannot be opened";
        return;
    }
    if (k4a_playback_get_record_configuration(playback.get(), &recordConfiguration) != K4A_RESULT_SUCCEEDED) {
        ConsoleLine(std::cerr) << "Failed to get record configuration";
        problem = path + ": the recording has no record configuration";
        playback.reset();
        return;
    }
    if (k4a_playback_get_calibration(playback.get(), &calibration) != K4A_RESULT_SUCCEEDED) {
        ConsoleLine(std::cerr) << "Failed to get calibration";
        problem = path + ": the recording has no usable calibration";
        playback.reset();
        return;
    }
    // A cloud needs both images: without either track this camera could never deliver one.
    const char* missingTrack = !recordConfiguration.depth_track_enabled   ? "DEPTH"
                               : !recordConfiguration.color_track_enabled ? "COLOR"
                                                                          : nullptr;
    if (missingTrack) {
        problem = path + ": the recording has no " + missingTrack + " track, so it gives no point cloud";
        ConsoleLine(std::cerr) << problem;
        playback.reset();
    }
}

AzureKinectMKVStream::~AzureKinectMKVStream()
{
    // The handles go in the order they were made in, not their members' order.
    transformation.reset();
    playback.reset();
    colorCoordinateImage.reset();
}

namespace {

// Every stream's coordinate image holds the same pixels, each its own address: the streams
// alive at a time share one.
struct CoordinateImage {
    k4a::ImageHandle image;
    int width = 0, height = 0;
};

std::shared_ptr<CoordinateImage> coordinateImageShare(int width, int height)
{
    static std::mutex mutex;
    static std::weak_ptr<CoordinateImage> current;
    std::lock_guard lock(mutex);
    if (auto existing = current.lock(); existing && existing->width == width && existing->height == height)
        return existing;
    auto made = std::make_shared<CoordinateImage>();
    if (k4a_image_create(K4A_IMAGE_FORMAT_COLOR_BGRA32, width, height, width * 4, k4a::out(made->image)) !=
        K4A_RESULT_SUCCEEDED)
        return {};
    made->width = width;
    made->height = height;
    AzureKinectMKVStream::fillCoordinateImage(k4a_image_get_buffer(made->image.get()), width, height, width * 4);
    current = made;
    return made;
}

} // namespace

std::shared_ptr<const void> AzureKinectMKVStream::sharedCoordinateImage(int width, int height)
{
    return coordinateImageShare(width, height);
}

void AzureKinectMKVStream::fillCoordinateImage(uint8_t* bgra, int width, int height, int strideBytes)
{
    // Within a block row, a block's 64 pixels differ from its neighbour's only in blue and
    // alpha (the block number) and in the direction of red.
    uint32_t redRising[64], redFalling[64];
    for (int i = 0; i < 64; ++i) {
        redRising[i] = uint32_t(i * 4) << 16;
        redFalling[i] = uint32_t(255 - i * 4) << 16;
    }
    for (int y = 0; y < height; ++y) {
        uint8_t* row = bgra + size_t(y) * strideBytes;
        const int blockRow = y / 64;
        const uint32_t green = uint32_t(blockRow % 2 ? 255 - (y % 64) * 4 : (y % 64) * 4) << 8;
        for (int x0 = 0; x0 < width; x0 += 64) {
            const int blockColumn = x0 / 64;
            const uint32_t block = uint32_t(blockColumn + blockRow * 32);
            const uint32_t fixed = (block % 256) | green | ((block / 256) << 24);
            const uint32_t* red = blockColumn % 2 ? redFalling : redRising;
            uint32_t pixels[64];
            for (int i = 0; i < 64; ++i)
                pixels[i] = fixed | red[i];
            std::memcpy(row + size_t(x0) * 4, pixels, size_t(std::min(64, width - x0)) * 4);
        }
    }
}

int AzureKinectMKVStream::readAheadDepth()
{
    // Decoding ahead runs on the other cores. On one core there is no meanwhile: a frame
    // decoded ahead only waits, its colour leaving the caches, while another thread takes
    // turns with this one.
    return k4a_workers_available_cores() > 1 ? readAheadCaptures : 0;
}

void AzureKinectMKVStream::prepareConversion()
{
    k4a_playback_set_color_conversion(playback.get(), K4A_IMAGE_FORMAT_COLOR_BGRA32);

    // The transformation solves every depth pixel's ray once, to the calibration call's result
    // (each pixel starts from the rows above rather than from scratch); the lookup table is
    // that solve. Another depth size is looked up pixel by pixel.
    transformation.reset(k4a_transformation_create(&calibration));
    std::shared_ptr<const std::vector<float>> lookup =
        transformation ? k4a_transformation_share_ray_table(transformation.get(), K4A_CALIBRATION_TYPE_DEPTH) : nullptr;
    if (!lookup || lookup->size() != size_t(lookupWidth) * lookupHeight * 2 ||
        calibration.depth_camera_calibration.resolution_width != lookupWidth) {
        auto solved = std::make_shared<std::vector<float>>(size_t(lookupWidth) * lookupHeight * 2);
        const float nan = std::numeric_limits<float>::quiet_NaN();
        for (int r = 0; r < lookupHeight; ++r) {
            for (int c = 0; c < lookupWidth; ++c) {
                k4a_float2_t pixel;
                pixel.xy.x = float(c);
                pixel.xy.y = float(r);
                k4a_float3_t ray{};
                int valid = 0;
                k4a_calibration_2d_to_3d(&calibration, &pixel, 1.0f, K4A_CALIBRATION_TYPE_DEPTH,
                                         K4A_CALIBRATION_TYPE_DEPTH, &ray, &valid);
                float* entry = &(*solved)[(size_t(r) * lookupWidth + c) * 2];
                entry[0] = valid ? ray.xyz.x : nan;
                entry[1] = valid ? ray.xyz.y : nan;
            }
        }
        lookup = std::move(solved);
    }
    imageTo3DLookup = std::move(lookup);

    // The coordinate image stands in for the colour image, so it has the recording's colour
    // mode (a 720p recording's colour cannot be replaced by a 1536p image).
    const k4a_camera_calibration_t& colorCamera = calibration.color_camera_calibration;
    if (colorCamera.resolution_width > 0 && colorCamera.resolution_height > 0 &&
        colorCamera.resolution_width <= maxColorWidth && colorCamera.resolution_height <= maxColorHeight) {
        coordinateImageWidth = colorCamera.resolution_width;
        coordinateImageHeight = colorCamera.resolution_height;
    }
    coordinateImage = coordinateImageShare(coordinateImageWidth, coordinateImageHeight);
    if (coordinateImage)
        colorCoordinateImage = k4a::referenced(static_cast<const CoordinateImage*>(coordinateImage.get())->image.get());

    const k4a_extrinsics_t& e = calibration.extrinsics[K4A_CALIBRATION_TYPE_DEPTH][K4A_CALIBRATION_TYPE_COLOR];
    depthToColor = Mat4::identity();
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r)
            depthToColor(c, r) = e.rotation[r * 3 + c];
    depthToColor(3, 0) = e.translation[0] / 1000.0f;
    depthToColor(3, 1) = e.translation[1] / 1000.0f;
    depthToColor(3, 2) = e.translation[2] / 1000.0f;

    reducedColorEighths = reducedColorEighthsFor(calibration);
    // The playback thread asks for the frames in order: decode the next ones meanwhile.
    k4a_playback_set_read_ahead(playback.get(), readAheadDepth());
}

int AzureKinectMKVStream::reducedColorEighthsFor(const k4a_calibration_t& calibration)
{
    // Without high-resolution encoding the colour only feeds the depth grid, through bilinear
    // samples. With about one colour pixel per depth pixel (1536p at half size) those blur
    // what the grid could carry: on the quality views 0.4 dB below full size, while at 1.2
    // colour pixels per depth pixel (1536p at 5/8, 720p at full size) they match full size.
    // Scales above 1/2 have no fast path in the decoder and take longer than full size (1536p
    // at 5/8: 80 against 73 ms a set on one core), so past 1/2 the full image it is.
    const k4a_camera_calibration_t& cc = calibration.color_camera_calibration;
    const k4a_camera_calibration_t& dc = calibration.depth_camera_calibration;
    if (!(cc.intrinsics.fx > 0) || !(dc.intrinsics.fx > 0))
        return 8;
    for (int eighths : {1, 2, 3, 4})
        if (cc.intrinsics.fx * float(eighths) / 8.0f >= minColorPerDepthPixel * dc.intrinsics.fx)
            return eighths;
    return 8;
}

void AzureKinectMKVStream::buildIndex()
{
    if (!playback)
        return;
    prepareConversion();
    // A buffered preload converts without high-resolution encoding.
    k4a_playback_set_color_eighths(playback.get(), reducedColorEighths);

    std::vector<double> found;
    std::vector<char> colored;
    std::vector<uint64_t> indices;
    int64_t count = 0;
    for (;; ++count) {
        k4a::CaptureHandle capture;
        if (k4a_playback_get_next_capture(playback.get(), k4a::out(capture)) != K4A_STREAM_RESULT_SUCCEEDED)
            break;
        if (progress && progress->cancel.load(std::memory_order_relaxed))
            break;
        bool storedCloud = false;
        if (!buffered || count >= startFrame) {
            if (k4a::ImageHandle depth{k4a_capture_get_depth_image(capture.get())}) {
                found.push_back(double(k4a_image_get_device_timestamp_usec(depth.get())) / 1000000.0);
                colored.push_back(k4a_capture_has_color_image(capture.get()));
                indices.push_back(uint64_t(count));
                if (buffered) {
                    // Nothing is read ahead past the last frame kept.
                    const int remaining = std::max(maxFrames, 1) - int(bufferedFrames.size());
                    if (remaining <= readAheadDepth())
                        k4a_playback_set_read_ahead(playback.get(), std::max(remaining - 1, 0));
                    bufferedFrames.push_back(convertCapture(capture.get()));
                    if (bufferedFrames.back())
                        bufferedFrames.back()->frameIndex = int32_t(found.size() - 1);
                    if (progress) {
                        progress->framesRead.fetch_add(1, std::memory_order_relaxed);
                        if (const auto& cloud = bufferedFrames.back())
                            progress->bytesKept.fetch_add(int64_t(cloud->width) * cloud->height * 20,
                                                          std::memory_order_relaxed);
                    }
                    storedCloud = true;
                }
            }
        }
        capture.reset();
        if (storedCloud && bufferedFrames.size() >= size_t(std::max(maxFrames, 0)))
            break;
    }
    timestamps = std::move(found);
    timesAscend = std::is_sorted(timestamps.begin(), timestamps.end());
    hasColor = std::move(colored);
    captureIndices = std::move(indices);
    frameCount = timestamps.size();
    // A camera of a rig may start up to a frame after the others and still belongs to the
    // first set.
    const double interval = frameCount > 1 ? (timestamps.back() - timestamps.front()) / double(frameCount - 1) : 0.0;
    leadIn = std::max(interval, 2 * matchTolerance);

    // Without a depth frame there is no first timestamp to print or to measure time from.
    if (frameCount > 0) {
        ConsoleLine() << "Total Frame Count: " << frameCount << " | Start TS: " << timestamps.front();
    } else {
        if (buffered && count > 0 && count <= startFrame)
            problem = path + ": the recording has " + std::to_string(count) + " frames and \"Start Frame\" is " +
                      std::to_string(startFrame) + ": lower \"Start Frame\" below " + std::to_string(count) +
                      " to load it buffered";
        else
            problem = path + ": the recording holds no depth frame" + (buffered ? " at or after the start frame" : "");
        ConsoleLine(std::cerr) << problem << "; this camera is left out";
    }

    if (k4a_playback_seek_timestamp(playback.get(), 0, K4A_PLAYBACK_SEEK_BEGIN) != K4A_RESULT_SUCCEEDED)
        ConsoleLine(std::cerr) << "Failed to seek to beginning of the recording";
}

void AzureKinectMKVStream::leaveOut(const std::string& why)
{
    problem = path + ": " + why;
    ConsoleLine(std::cerr) << problem << "; this camera is left out";
    transformation.reset();
    playback.reset();
    frameCount = 0;
}

std::shared_ptr<AzureKinectMKVStream> AzureKinectMKVStream::reopened(const std::atomic<bool>& highResolution) const
{
    auto copy = std::make_shared<AzureKinectMKVStream>(path, cameraTransform, highResolution, false, 0, 0);
    if (!copy->playback)
        return copy;
    copy->prepareConversion();
    copy->timestamps = timestamps;
    copy->timesAscend = timesAscend;
    copy->hasColor = hasColor;
    copy->captureIndices = captureIndices;
    copy->frameCount = frameCount;
    // Without it the copy took a camera that starts a little after camera 0 for one that has
    // not begun at camera 0's first frame.
    copy->leadIn = leadIn;
    return copy;
}

k4a::CaptureHandle AzureKinectMKVStream::readCaptureAt(uint64_t depthTimestampUsec)
{
    // Seek by device time: a file's device time runs ahead of its file time by the start
    // offset. The seek lands on the first capture holding an image at or after that time,
    // which may be an earlier capture's late image; read on to the capture whose depth
    // image is the chosen one.
    if (k4a_playback_seek_timestamp(playback.get(), int64_t(depthTimestampUsec), K4A_PLAYBACK_SEEK_DEVICE_TIME) !=
        K4A_RESULT_SUCCEEDED)
        return {};
    for (int attempt = 0; attempt < 4; ++attempt) {
        k4a::CaptureHandle capture;
        if (k4a_playback_get_next_capture(playback.get(), k4a::out(capture)) != K4A_STREAM_RESULT_SUCCEEDED)
            return {};
        const k4a::ImageHandle depth{k4a_capture_get_depth_image(capture.get())};
        if (depth && k4a_image_get_device_timestamp_usec(depth.get()) >= depthTimestampUsec)
            return capture;
    }
    return {};
}

bool AzureKinectMKVStream::covers(double t) const
{
    return frameCount > 0 && timestamps.back() > t - matchTolerance && timestamps.front() - t <= leadIn;
}

std::shared_ptr<OrganizedPointCloud> AzureKinectMKVStream::frameAt(double t)
{
    // Past its end or before its start a recording has no frame, in both modes.
    if (!usable() || !covers(t))
        return {};
    const int32_t at = frameIndexAt(t);
    const bool found = at >= 0;
    if (found)
        currentIndex.store(at, std::memory_order_relaxed);
    const double frameTime = found ? timestamps[size_t(at)] : 0.0;
    const int32_t index = currentIndex.load(std::memory_order_relaxed);
    if (buffered) {
        if (index >= 0 && size_t(index) < bufferedFrames.size())
            return bufferedFrames[size_t(index)];
        return {};
    }
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    // High-resolution encoding hands the full colour image on; otherwise it only feeds the
    // depth grid and may be decoded smaller.
    k4a_playback_set_color_eighths(playback.get(),
                                   colorDecodeEighths(highResolutionFlag.load(std::memory_order_relaxed)));
    if (!found)
        return {};
    // Round to the nearest microsecond: the seconds went through a double.
    k4a::CaptureHandle capture = readCaptureAt(uint64_t(std::llround(frameTime * 1000000.0)));
    if (!capture)
        return {};
    // Decoding is lazy: touch the colour so that reading includes it.
    if (const k4a::ImageHandle color{k4a_capture_get_color_image(capture.get())})
        k4a_image_get_buffer(color.get());
    const auto read = Clock::now();
    auto cloud = convertCapture(capture.get());
    if (cloud)
        cloud->frameIndex = index;
    capture.reset();
    lastReadNs = std::chrono::duration_cast<std::chrono::nanoseconds>(read - start).count();
    lastConvertNs = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - read).count();
    return cloud;
}

int32_t AzureKinectMKVStream::frameIndexAt(double t) const
{
    // Every set of a playing rig looks up every camera: bisection keeps that short for long
    // takes; times out of order (a damaged index) are scanned in order.
    if (timesAscend) {
        const auto it = std::partition_point(timestamps.begin(), timestamps.end(),
                                             [&](double v) { return !(v > t - matchTolerance); });
        return it == timestamps.end() ? -1 : int32_t(it - timestamps.begin());
    }
    for (size_t j = 0; j < timestamps.size(); ++j)
        if (timestamps[j] > t - matchTolerance)
            return int32_t(j);
    return -1;
}

bool AzureKinectMKVStream::lacksColorAt(int32_t frameIndex) const
{
    return frameIndex >= 0 && size_t(frameIndex) < hasColor.size() && !hasColor[size_t(frameIndex)];
}

void AzureKinectMKVStream::skipReadingAhead(int32_t frameIndex)
{
    if (playback && frameIndex >= 0 && size_t(frameIndex) < captureIndices.size())
        k4a_playback_skip_read_ahead(playback.get(), captureIndices[size_t(frameIndex)]);
}

std::shared_ptr<OrganizedPointCloud> AzureKinectMKVStream::convertCapture(k4a_capture_t capture)
{
    const k4a::ImageHandle depth{k4a_capture_get_depth_image(capture)};
    const k4a::ImageHandle color{k4a_capture_get_color_image(capture)};
    if (!depth || !color)
        return {};
    const int w = k4a_image_get_width_pixels(depth.get());
    const int h = k4a_image_get_height_pixels(depth.get());
    auto cloud = std::make_shared<OrganizedPointCloud>();
    cloud->width = w;
    cloud->height = h;

    // The flag is read once: a cloud's colours are encoded coordinates exactly when it carries
    // the colour image they point into. A colour image of another size than the coordinate
    // image (decoded while the flag changed) is used as it is.
    const int cw = k4a_image_get_width_pixels(color.get()), ch = k4a_image_get_height_pixels(color.get());
    const bool encode = highResolutionFlag.load(std::memory_order_relaxed) && colorCoordinateImage &&
                        cw == coordinateImageWidth && ch == coordinateImageHeight;
    if (encode) {
        uint8_t* source = k4a_image_get_buffer(color.get());
        if (!source || k4a_image_get_size(color.get()) < size_t(cw) * ch * 4) {
            ConsoleLine() << "A color image could not be transformed to the depth image.";
            return {};
        }
        // The decoded image is read-only from here on: the cloud keeps it instead of a copy.
        cloud->highResColors =
            std::shared_ptr<uint8_t[]>(std::shared_ptr<k4a::Image>(k4a::referenced(color.get())), source);
        cloud->highResWidth = cw;
        cloud->highResHeight = ch;
    }

    // The colour transformation writes straight into the cloud's colours.
    const size_t n = size_t(w) * h;
    cloud->colors = k4a_buffer_share(n * 4);
    k4a::ImageHandle targetColor;
    k4a_image_create_over_buffer(K4A_IMAGE_FORMAT_COLOR_BGRA32, w, h, w * 4, cloud->colors.get(), n * 4,
                                 k4a::out(targetColor));
    k4a_image_t colorSource = encode ? colorCoordinateImage.get() : color.get();
    // The colours and the point cloud (in metres, straight into the cloud, without a
    // millimetre image in between) come from one sweep over the depth image.
    cloud->positions = k4a_buffer_share_array<float>(n * 4);
    if (!targetColor || !colorSource ||
        k4a_transformation_color_image_to_depth_camera_with_points(
            transformation.get(), depth.get(), colorSource, targetColor.get(), cloud->positions.get(), n,
            occlusionAwareColour.load(std::memory_order_relaxed)) != K4A_RESULT_SUCCEEDED) {
        ConsoleLine() << "A color image could not be transformed to the depth image.";
        return {};
    }
    cloud->modelMatrix = cameraTransform * depthToColor;
    cloud->imageTo3DLookup = imageTo3DLookup;
    return cloud;
}
