#pragma once

#include "platform/k4a/k4a.h"
#include "source/LoadProgress.h"
#include "source/OrganizedPointCloud.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Colour from the surface that is seen (on by default): the conversion leaves without colour
// a depth pixel whose point the colour camera sees behind a nearer surface, instead of giving
// it the colour of that surface. Read by every conversion; the settings window edits it.
extern std::atomic<bool> occlusionAwareColour;

// One camera's recording: opens it, indexes the device times of its depth frames, finds and
// converts the frame that belongs to a play position.
class AzureKinectMKVStream {
public:
    std::vector<double> timestamps;
    // Per entry of `timestamps`: whether that capture was recorded with colour, and its index in
    // the recording (for the recording layer's calls by index).
    std::vector<char> hasColor;
    std::vector<uint64_t> captureIndices;
    // Whether `timestamps` ascend, as a recording's do: then frameIndexAt bisects.
    bool timesAscend = false;
    uint64_t frameCount = 0;
    std::atomic<int32_t> currentIndex{0};
    Mat4 cameraTransform;
    Mat4 depthToColor = Mat4::identity();
    k4a::PlaybackHandle playback;
    k4a_record_configuration_t recordConfiguration{};
    k4a_calibration_t calibration{};
    k4a::TransformationHandle transformation;
    std::shared_ptr<const std::vector<float>> imageTo3DLookup;
    // The size of the colour mode that high-resolution encoding was made for; the coordinate
    // image takes each recording's own colour mode, up to the largest the cameras have.
    static constexpr int32_t fullColorWidth = 2048, fullColorHeight = 1536;
    static constexpr int32_t maxColorWidth = 4096, maxColorHeight = 3072;
    int32_t coordinateImageWidth = fullColorWidth;
    int32_t coordinateImageHeight = fullColorHeight;
    k4a::ImageHandle colorCoordinateImage;
    const std::atomic<bool>& highResolutionFlag;
    bool buffered;
    int32_t maxFrames;
    int32_t startFrame;
    PointCloudSet bufferedFrames;

    // Cost of the last streamed `frameAt`: reading the capture (seek, blocks, colour decode)
    // and converting it. For benchmarks and the render tool; the playback thread ignores them.
    int64_t lastReadNs = 0;
    int64_t lastConvertNs = 0;

    // Captures whose colour is decoded ahead of playback on the recording layer's workers,
    // and how many are on this machine (none on one core).
    static constexpr int readAheadCaptures = 2;
    static int readAheadDepth();
    static constexpr double matchTolerance = double(0.0166f);
    static constexpr int lookupWidth = 640;
    static constexpr int lookupHeight = 576;

    AzureKinectMKVStream(std::string path, const Mat4& cameraTransform, const std::atomic<bool>& highResolutionFlag,
                         bool buffered, int32_t maxFrames, int32_t startFrame);
    ~AzureKinectMKVStream();
    AzureKinectMKVStream(const AzureKinectMKVStream&) = delete;
    AzureKinectMKVStream& operator=(const AzureKinectMKVStream&) = delete;

    // A buffered load counts its frames and bytes here and stops when asked; none: no report.
    LoadProgress* progress = nullptr;

    void buildIndex();
    // Another streamed reader of the same recording sharing this one's index, for reading
    // frames in parallel without scanning the file again; unusable if it cannot be opened.
    std::shared_ptr<AzureKinectMKVStream> reopened(const std::atomic<bool>& highResolutionFlag) const;
    std::shared_ptr<OrganizedPointCloud> frameAt(double deviceTimeSeconds);
    // The entry of `timestamps` that frameAt takes for this time, -1 when there is none.
    int32_t frameIndexAt(double deviceTimeSeconds) const;
    // That frame can give no cloud: it was recorded without colour.
    bool lacksColorAt(int32_t frameIndex) const;
    // Frame `frameIndex` is never going to be shown: its colour is not decoded ahead.
    void skipReadingAhead(int32_t frameIndex);

    void prepareConversion();
    std::shared_ptr<OrganizedPointCloud> convertCapture(k4a_capture_t capture);

    // The eighths of its size colour is decoded at: 8 with high-resolution encoding, which
    // hands the full image on; otherwise it may be smaller, as the depth grid needs no more.
    int colorDecodeEighths(bool highResolution) const { return highResolution ? 8 : reducedColorEighths; }
    // Colour pixels per depth pixel that decoding for the depth grid keeps at least.
    static constexpr float minColorPerDepthPixel = 1.1f;
    // The scale for the depth grid: the smallest of the decoder's quick scales (1/8, 1/4, 3/8,
    // 1/2; 5/8, 3/4 and 7/8 decode slower than full size) that keeps minColorPerDepthPixel
    // colour pixels per depth pixel, full size if none does.
    static int reducedColorEighthsFor(const k4a_calibration_t& calibration);

    // False when the recording failed to open or holds no depth frame: such a stream has no
    // time base and is never read.
    bool usable() const { return playback != nullptr && frameCount > 0; }
    // Whether the recording runs at device time t: not when it has ended (no frame later than
    // t - `matchTolerance`, the lookup's own rule) or has not begun (its first frame more than
    // one frame interval after t). Outside it the camera has no frame, which is no fault.
    bool covers(double t) const;
    const std::string& recordingPath() const { return path; }
    // Makes the stream unusable for a reason found outside its recording: problemText() is
    // then "<path>: <why>", said on the console too.
    void leaveOut(const std::string& why);
    // Why the stream is unusable, "<path>: <problem>"; empty while it is usable.
    const std::string& problemText() const { return problem; }

    // Fills a BGRA image with the coordinate encoding of high-resolution colour: every pixel
    // holds its own address, so a renderer can look colours up in the full-size image.
    static void fillCoordinateImage(uint8_t* bgra, int width, int height, int strideBytes);
    // The coordinate image that the streams alive at a time share (made on first use); the
    // pointer keeps it alive.
    static std::shared_ptr<const void> sharedCoordinateImage(int width, int height);

private:
    k4a::CaptureHandle readCaptureAt(uint64_t depthTimestampUsec);

    std::string path;
    double leadIn = 0;                           // how long before its first frame a request still finds that frame
    std::shared_ptr<const void> coordinateImage; // keeps colorCoordinateImage's shared pixels
    int reducedColorEighths = 8;                 // colour decoding without high-resolution encoding
    std::string problem;
};
