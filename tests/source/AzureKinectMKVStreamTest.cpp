/*
 * Checks how a stream turns an Azure Kinect recording into point clouds, either reading captures
 * from the file on request or keeping a window of them in memory. The tests that need a recording
 * open a generated eight-frame dataset, ask frameAt for a time in seconds and compare the cloud
 * and the currentIndex left behind. That index lasts from one request to the next, so the order of
 * requests within a test matters. The high-resolution flag is shared with the stream rather than
 * copied, so each test declares it before the stream and it outlives it. The tests of colour
 * scale, coordinate image and read-ahead call static functions and need no recording.
 */
#include "source/AzureKinectMKVStream.h"
#include "source/DatasetConfiguration.h"

#include "StreamTestSupport.h"
#include "support/GeneratedDataset.h"
#include "support/K4aTestSupport.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <cstring>

TEST(AzureKinectMKVStream, StreamedAndBufferedDeliverTheSameFrameForEveryIndex)
{
    // The files' start offsets are about 6 s: a seek that mixed file and device time would
    // land on the wrong capture.
    const std::string config = generatedDataset(8);
    ASSERT_FALSE(config.empty());
    std::atomic<bool> off{false};
    for (int camera : {0, 2}) {
        auto streamed = openCamera(config, camera, false, off);
        auto buffered = openCamera(config, camera, true, off);
        ASSERT_EQ(streamed->frameCount, 8u);
        // Exact equality is intended: both modes must build the same index, or the per-frame
        // comparison below would pair different captures.
        ASSERT_EQ(buffered->timestamps, streamed->timestamps);
        for (size_t j = 0; j < streamed->frameCount; ++j) {
            auto a = streamed->frameAt(streamed->timestamps[j]);
            auto b = buffered->frameAt(buffered->timestamps[j]);
            // A frame may have no cloud, for instance when its colour is missing. Both modes must
            // then agree on that, and only real clouds are compared.
            ASSERT_EQ(bool(a), bool(b)) << "camera " << camera << " frame " << j;
            if (a) {
                EXPECT_TRUE(sameCloud(*a, *b)) << "camera " << camera << " frame " << j;
            }
            // Checked outside the branch above because the index must move to the requested frame
            // even when it yields no cloud.
            EXPECT_EQ(streamed->currentIndex.load(), int(j));
        }
    }
}

TEST(AzureKinectMKVStream, LookupTakesTheFirstFrameLaterThanTheRequestLessTolerance)
{
    const std::string config = generatedDataset(8);
    std::atomic<bool> off{false};
    auto stream = openCamera(config, 0, true, off);
    const double t0 = stream->timestamps[0];
    // The offsets below are chosen for frames 1/30 s apart, so this spacing is a precondition of
    // the expected indices.
    ASSERT_NEAR(stream->timestamps[1] - t0, 1.0 / 30, 1e-4);
    struct Case {
        double offset;
        int index;
    };
    // With a tolerance of 0.0166 s, a request at 0.045 looks for the first frame after 0.0284 and
    // finds frame 1 at 0.0333. A request at 0.055 looks after 0.0384 and finds frame 2 at 0.0667.
    // The request at -5.0 lies before the recording and leaves the index alone, so it relies on
    // the case before it having set 0. The comma operator makes the lookup run before the index is
    // read.
    for (const Case c : {Case{0.045, 1}, Case{0.055, 2}, Case{0.0, 0}, Case{-5.0, 0}})
        EXPECT_EQ((stream->frameAt(t0 + c.offset), stream->currentIndex.load()), c.index) << c.offset;

    // After the last frame the recording has ended: both modes keep the index and give no
    // cloud (streamed no longer jumps back to the recording's first capture).
    stream->frameAt(t0 + 0.1);
    // The request at 0.1 just before has put the index at 3, so a value of 3 afterwards shows that
    // the failed lookup left it untouched. Starting from 0 could not tell this apart from a reset.
    EXPECT_EQ(stream->frameAt(t0 + 100.0), nullptr);
    EXPECT_EQ(stream->currentIndex.load(), 3);
    auto streamed = openCamera(config, 0, false, off);
    streamed->frameAt(t0 + 0.1);
    EXPECT_EQ(streamed->frameAt(t0 + 100.0), nullptr);
    EXPECT_EQ(streamed->currentIndex.load(), 3);
}

TEST(AzureKinectMKVStream, BufferedWindowCountsCapturesFromTheStart)
{
    const std::string config = generatedDataset(8);
    const nlohmann::json manifest = datasetManifest(config);
    std::atomic<bool> off{false};
    struct Case {
        int startFrame, maxFrames;
        size_t kept;
        size_t firstCapture;
    };
    // Start 3 with at most 4 keeps captures 3 to 6. A maximum of 0 still keeps one frame, start 6
    // with a maximum of 100 is cut to the 2 captures left, and start 8 lies past the last capture,
    // so nothing is kept.
    for (const Case c : {Case{3, 4, 4, 3}, Case{0, 0, 1, 0}, Case{6, 100, 2, 6}, Case{8, 5, 0, 0}}) {
        auto stream = openCamera(config, 0, true, off, c.maxFrames, c.startFrame);
        ASSERT_EQ(stream->frameCount, c.kept) << c.startFrame << "/" << c.maxFrames;
        EXPECT_EQ(stream->bufferedFrames.size(), c.kept);
        // An empty window has no first timestamp to read.
        if (c.kept) {
            // The manifest gives depth times in microseconds, while the stream's timestamps are in
            // seconds.
            const double expected =
                manifest["cameras"][0]["captures"][c.firstCapture]["depthUsec"].get<double>() * 1e-6;
            EXPECT_NEAR(stream->timestamps[0], expected, 1e-7);
        }
        // A window that holds no frame makes the stream unusable, even though its recording
        // opened.
        EXPECT_EQ(stream->usable(), c.kept > 0);
    }
}

TEST(AzureKinectMKVStream, CapturesMissingColourGiveNoCloudButKeepTheirIndexEntry)
{
    const std::string config = generatedDataset(8);
    const nlohmann::json manifest = datasetManifest(config);
    std::atomic<bool> off{false};
    for (int camera = 0; camera < 7; ++camera) {
        const auto& missing = manifest["cameras"][camera]["missingColorFrames"];
        // Cameras with all their colour frames show nothing here; the others are checked both
        // ways, so a frame that has its colour must also have its cloud.
        if (missing.empty())
            continue;
        auto stream = openCamera(config, camera, true, off);
        EXPECT_EQ(stream->frameCount, 8u);
        for (size_t j = 0; j < 8; ++j) {
            const bool lacksColour = std::find(missing.begin(), missing.end(), j) != missing.end();
            // The slot stays in place as a null pointer, so bufferedFrames and timestamps keep
            // matching indices.
            EXPECT_EQ(stream->bufferedFrames[j] == nullptr, lacksColour) << "camera " << camera << " frame " << j;
        }
    }
}

TEST(AzureKinectMKVStream, CloudIsInMetresWithModelMatrixAndSharedRayTable)
{
    const std::string config = generatedDataset(8);
    std::atomic<bool> off{false};
    auto stream = openCamera(config, 0, false, off);
    auto cloud = stream->frameAt(stream->timestamps[2]);
    ASSERT_TRUE(cloud);
    EXPECT_EQ(cloud->width, 640);
    EXPECT_EQ(cloud->height, 576);
    // The product applies depthToColor first, taking points from the depth camera to the colour
    // camera, and then the camera's own transform. Swapping the factors would misplace the cloud.
    EXPECT_EQ(cloud->modelMatrix, stream->cameraTransform * stream->depthToColor);
    EXPECT_EQ(cloud->imageTo3DLookup, stream->imageTo3DLookup);
    EXPECT_EQ(cloud->highResColors, nullptr);
    EXPECT_EQ(cloud->highResWidth, 0);
    // Every point with depth lies on its pixel's ray, within the depth range, in metres.
    int withDepth = 0;
    for (int i = 0; i < 640 * 576; ++i) {
        const float* p = &cloud->positions[size_t(i) * 4];
        EXPECT_EQ(p[3], 1.0f);
        // A z of 0 marks a pixel without depth, which has no point to check against its ray.
        if (p[2] == 0)
            continue;
        ++withDepth;
        ASSERT_GT(p[2], 0.4f);
        ASSERT_LT(p[2], 4.0f);
        // The table holds two floats per pixel, x and y at a depth of 1, so multiplying by z gives
        // the point. A ray x of 0.5 at 2 m gives 1 m. The tolerance allows just over a millimetre.
        const float* ray = &(*stream->imageTo3DLookup)[size_t(i) * 2];
        ASSERT_NEAR(p[0], ray[0] * p[2], 0.0011f) << "pixel " << i;
        ASSERT_NEAR(p[1], ray[1] * p[2], 0.0011f) << "pixel " << i;
    }
    // Guards against a loop that passes because nearly every pixel was skipped; the grid has
    // 368640 pixels.
    EXPECT_GT(withDepth, 100000);
    // The depth-to-colour transform is the calibration's, translation in metres.
    const auto& e = stream->calibration.extrinsics[K4A_CALIBRATION_TYPE_DEPTH][K4A_CALIBRATION_TYPE_COLOR];
    EXPECT_FLOAT_EQ(stream->depthToColor(3, 0), e.translation[0] / 1000.0f);
    // The matrix is addressed as (column, row), while the calibration's rotation is stored row by
    // row. Element 1 of the rotation is therefore row 0, column 1, just as (3, 0) above is the x
    // translation.
    EXPECT_FLOAT_EQ(stream->depthToColor(1, 0), e.rotation[1]);
}

TEST(AzureKinectMKVStream, HighResolutionEncodingFollowsEachRecordingsColourMode)
{
    // The coordinate image has the recording's colour size, so the conversion succeeds and
    // the encoded coordinates lie inside the colour image the cloud carries.
    struct Case {
        std::string options;
        int width, height;
    };
    for (const Case& c : {Case{"--no-faults", 1280, 720}, Case{"--no-faults --color 1536p", 2048, 1536}}) {
        SCOPED_TRACE(c.options);
        const std::string config = generatedDataset(8, c.options);
        std::atomic<bool> on{true};
        auto stream = openCamera(config, 0, false, on);
        EXPECT_EQ(stream->coordinateImageWidth, c.width);
        EXPECT_EQ(stream->coordinateImageHeight, c.height);
        testing::internal::CaptureStdout();
        auto cloud = stream->frameAt(stream->timestamps[2]);
        // The capture ends before the assertions, since a fatal one returns from the test and
        // would otherwise leave stdout captured for later tests.
        const std::string said = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(cloud) << said;
        EXPECT_EQ(said.find("could not be transformed"), std::string::npos) << said;
        ASSERT_TRUE(cloud->highResColors);
        EXPECT_EQ(cloud->highResWidth, c.width);
        EXPECT_EQ(cloud->highResHeight, c.height);
        int inside = 0, outside = 0;
        for (size_t i = 0; i < size_t(640) * 576; ++i) {
            const uint8_t* bgra = &cloud->colors[i * 4];
            // Four zero bytes mean that no coordinate reached this depth pixel. The colour image's
            // own pixel (0, 0) encodes to the same bytes and is skipped with them.
            if (cloud->positions[i * 4 + 2] == 0 || (bgra[0] | bgra[1] | bgra[2] | bgra[3]) == 0)
                continue;
            // Blue is the low byte and alpha the high byte of a block number. Blocks are 64 pixels
            // square and numbered row by row, 32 to a row, which spans 2048 columns.
            const int block = bgra[0] + 256 * bgra[3], column = block % 32, row = block / 32;
            // Red holds the offset within the block times 4, and it runs backwards in odd columns
            // so that values stay close across a block border. For block 1 with red 251, x is 64 +
            // (255 - 251) / 4 = 65.
            const int x = column * 64 + (column % 2 ? 255 - bgra[2] : bgra[2]) / 4;
            const int y = row * 64 + (row % 2 ? 255 - bgra[1] : bgra[1]) / 4;
            // The conditional selects one of the two counters itself, not a copy, so the increment
            // lands in it.
            ++(x < c.width && y < c.height ? inside : outside);
        }
        EXPECT_GT(inside, 50000);
        // Only where the mapping blends two block rows' numbers (which the renderer repairs).
        EXPECT_LT(outside, inside / 20);
        // Off again: plain colour, nothing attached.
        on = false;
        // The same stream is asked again without being reopened: the flag has to take effect from
        // one frame to the next.
        auto plain = stream->frameAt(stream->timestamps[3]);
        ASSERT_TRUE(plain);
        EXPECT_EQ(plain->highResColors, nullptr);
        EXPECT_EQ(plain->highResWidth, 0);
    }
}

// Without high-resolution encoding colour is decoded for the depth grid alone: at the smallest
// of the decoder's quick scales that keeps 1.1 colour pixels per depth pixel, for every colour
// mode and depth mode; full size when no reduced scale keeps that many.
TEST(AzureKinectMKVStream, ColourForTheDepthGridIsDecodedAtTheSmallestQuickScaleThatKeepsItsDetail)
{
    // Scales are in eighths of full size. 5, 6 and 7 are left out on purpose, so a mode that fails
    // at 4 goes straight to 8.
    const int quick[] = {1, 2, 3, 4};
    for (k4a_depth_mode_t depth : {K4A_DEPTH_MODE_NFOV_UNBINNED, K4A_DEPTH_MODE_NFOV_2X2BINNED,
                                   K4A_DEPTH_MODE_WFOV_UNBINNED, K4A_DEPTH_MODE_WFOV_2X2BINNED})
        for (k4a_color_resolution_t color :
             {K4A_COLOR_RESOLUTION_720P, K4A_COLOR_RESOLUTION_1080P, K4A_COLOR_RESOLUTION_1440P,
              K4A_COLOR_RESOLUTION_1536P, K4A_COLOR_RESOLUTION_2160P, K4A_COLOR_RESOLUTION_3072P}) {
            const k4a_calibration_t c = k4atest::fixtureCalibration(depth, color);
            SCOPED_TRACE(std::to_string(depth) + ", " + std::to_string(c.color_camera_calibration.resolution_height) +
                         "p");
            const int eighths = AzureKinectMKVStream::reducedColorEighthsFor(c);
            // The ratio of focal lengths tells how many colour pixels fall on one depth pixel, and
            // it shrinks in proportion to the decoding scale.
            auto perDepthPixel = [&](int m) {
                return c.color_camera_calibration.intrinsics.fx * float(m) / 8.0f /
                       c.depth_camera_calibration.intrinsics.fx;
            };
            const float least = AzureKinectMKVStream::minColorPerDepthPixel;
            if (eighths != 8) {
                EXPECT_NE(std::find(std::begin(quick), std::end(quick), eighths), std::end(quick)) << eighths;
                EXPECT_GE(perDepthPixel(eighths), least) << eighths;
            }
            // Proves that the choice is the smallest possible: each quick scale below it must fall
            // short. When the answer is 8, this covers all four of them.
            for (int m : quick)
                if (m < eighths)
                    EXPECT_LT(perDepthPixel(m), least) << m << "/8 would have done";
        }
    // 720p over the unbinned depth grid has 1.2 colour pixels per depth pixel at full size and
    // keeps it; 1536p is not halved (1.0) but decoded whole, as 5/8 would take longer; 2160p
    // keeps 1.4 at 3/8.
    EXPECT_EQ(AzureKinectMKVStream::reducedColorEighthsFor(k4atest::fixtureCalibration()), 8);
    EXPECT_EQ(AzureKinectMKVStream::reducedColorEighthsFor(
                  k4atest::fixtureCalibration(K4A_DEPTH_MODE_NFOV_UNBINNED, K4A_COLOR_RESOLUTION_1536P)),
              8);
    EXPECT_EQ(AzureKinectMKVStream::reducedColorEighthsFor(
                  k4atest::fixtureCalibration(K4A_DEPTH_MODE_NFOV_UNBINNED, K4A_COLOR_RESOLUTION_2160P)),
              3);
    // A zeroed calibration has focal lengths of 0 and so no meaningful ratio; the answer must fall
    // back to full size.
    k4a_calibration_t broken{};
    EXPECT_EQ(AzureKinectMKVStream::reducedColorEighthsFor(broken), 8);
}

TEST(AzureKinectMKVStream, CoordinateImageEncodesEveryPixelsAddress)
{
    std::vector<uint8_t> image(size_t(2048) * 1536 * 4);
    // The last argument is the length of a row in bytes, four per pixel.
    AzureKinectMKVStream::fillCoordinateImage(image.data(), 2048, 1536, 2048 * 4);
    struct Case {
        int x, y;
        uint8_t b, g, r, a;
    };
    // Pixel (1000, 700) lies in column 15 and row 10, so its block is 335, stored as 79 + 256 * 1.
    // Its x offset of 40 is in an odd column and gives 255 - 160 = 95, while its y offset of 60 is
    // in an even row and gives 240. The pairs at 63 and 64 check that red changes only from 252 to
    // 255 across a border.
    for (const Case c :
         {Case{0, 0, 0, 0, 0, 0}, Case{65, 0, 1, 0, 251, 0}, Case{0, 64, 32, 255, 0, 0}, Case{63, 63, 0, 252, 252, 0},
          Case{64, 63, 1, 252, 255, 0}, Case{1000, 700, 79, 240, 95, 1}, Case{2047, 1535, 255, 3, 3, 2}}) {
        const uint8_t* p = &image[(size_t(c.y) * 2048 + c.x) * 4];
        EXPECT_EQ(std::vector<int>(p, p + 4), (std::vector<int>{c.b, c.g, c.r, c.a})) << c.x << "," << c.y;
    }
    // The decoding rule recovers every pixel.
    for (int y = 0; y < 1536; y += 7)
        for (int x = 0; x < 2048; x += 5) {
            // The steps of 5 and 7 share no factor with 64, so every offset within a block comes
            // up although most pixels are skipped.
            const uint8_t* p = &image[(size_t(y) * 2048 + x) * 4];
            const int b = p[0] + 256 * p[3], column = b % 32, row = b / 32;
            const int dx = (column % 2 ? 255 - p[2] : p[2]) / 4, dy = (row % 2 ? 255 - p[1] : p[1]) / 4;
            ASSERT_EQ(column * 64 + dx, x);
            ASSERT_EQ(row * 64 + dy, y);
        }
}

TEST(AzureKinectMKVStream, UnopenableRecordingIsUnusableAndNeverRead)
{
    std::atomic<bool> off{false};
    testing::internal::CaptureStderr();
    AzureKinectMKVStream stream("/nonexistent/cam.mkv", Mat4::identity(), off, false, 10, 0);
    // The failure to open must not throw here: it is reported on stderr, and the stream stays a
    // valid object that answers every request with null.
    stream.buildIndex();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Failed to open recording\n"), std::string::npos) << err;
    EXPECT_FALSE(stream.usable());
    EXPECT_EQ(stream.frameCount, 0u);
    EXPECT_EQ(stream.frameAt(1.0), nullptr);
}

// Decoding ahead needs a core of its own: confined to one core, a stream reads nothing ahead
// (and so starts no worker thread); on more it reads its usual captures ahead.
TEST(AzureKinectMKVStream, ReadsAheadOnlyWithMoreThanOneCore)
{
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    int first = 0;
    // The first core this thread may run on is not necessarily core 0, and asking for one outside
    // the permitted set could make the call below fail.
    while (first < CPU_SETSIZE && !CPU_ISSET(first, &all))
        ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const int alone = AzureKinectMKVStream::readAheadDepth();
    // The original set is restored before the result is checked, so a failed expectation cannot
    // leave the later tests confined to one core.
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(alone, 0);
    if (CPU_COUNT(&all) > 1) {
        // The depth has to be worked out anew on each call; a value remembered from the confined
        // call would still be 0 here.
        EXPECT_EQ(AzureKinectMKVStream::readAheadDepth(), AzureKinectMKVStream::readAheadCaptures);
    }
}
