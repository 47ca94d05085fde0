// The fused cloud and its PLY file: every camera's valid points moved by its pose, read back
// by an independent reader in both formats.
#include "source/AzureKinectMKVStreamer.h"
#include "source/DatasetConfiguration.h"
#include "source/FusedPointCloud.h"
#include "source/ReplacingFile.h"

#include "support/GeneratedDataset.h"
#include "support/PlyTestReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

struct ScratchDir {
    fs::path path = fs::temp_directory_path() / ("veltrix-fused-" + std::to_string(::getpid()));
    ScratchDir() { fs::create_directories(path); }
    ~ScratchDir()
    {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// A w x h cloud, every pixel valid and of one colour, at the identity pose.
std::shared_ptr<OrganizedPointCloud> gridCloud(int w, int h)
{
    auto c = std::make_shared<OrganizedPointCloud>();
    c->width = w, c->height = h;
    c->positions = std::shared_ptr<float[]>(new float[size_t(w * h) * 4]);
    c->colors = std::shared_ptr<uint8_t[]>(new uint8_t[size_t(w * h) * 4]);
    for (int i = 0; i < w * h; ++i) {
        float* p = &c->positions[size_t(i) * 4];
        p[0] = float(i % w) * 0.1f, p[1] = float(i / w) * 0.1f, p[2] = 1.0f, p[3] = 1.0f;
        uint8_t* q = &c->colors[size_t(i) * 4];
        q[0] = 10, q[1] = 20, q[2] = 30, q[3] = 255;
    }
    return c;
}

std::string readText(const std::string& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

size_t filesIn(const fs::path& dir)
{
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir))
        ++n;
    return n;
}

} // namespace

TEST(FusedPointCloud, OneFrameIsTheUnionOfEveryCameraMovedByItsPose)
{
    const std::string config = generatedDataset(8);
    ASSERT_FALSE(config.empty());
    std::atomic<bool> highRes{false};
    testing::internal::CaptureStdout();
    auto streams = AzureKinectMKVStreamer::openStreams(config, false, highRes);
    testing::internal::GetCapturedStdout();
    DatasetConfiguration configuration(config);

    // The first frame every camera delivers (a generated take drops a few colour images).
    PointCloudSet set;
    const auto complete = [&] {
        return std::all_of(set.begin(), set.end(), [](const auto& c) { return c != nullptr; });
    };
    for (size_t frame = 0; frame < streams[0]->frameCount && (set.empty() || !complete()); ++frame) {
        bool missing = false;
        set = AzureKinectMKVStreamer::fetchSet(streams, streams[0]->timestamps[frame], missing);
    }
    ASSERT_EQ(set.size(), streams.size());
    ASSERT_TRUE(complete());

    // Each camera's own cloud, placed with the configuration's pose and the recording's
    // depth-to-colour extrinsics (Mat4 * Vec4, not the fusing code's arithmetic).
    std::vector<PlyTestVertex> expected;
    std::vector<size_t> perCamera(streams.size(), 0);
    for (size_t t = 0; t < set.size(); ++t) {
        const OrganizedPointCloud& c = *set[t];
        const Mat4 pose = configuration.camera(int(t)).transform * streams[t]->depthToColor;
        for (int i = 0; i < c.width * c.height; ++i) {
            const float* p = &c.positions[size_t(i) * 4];
            const uint8_t* bgra = &c.colors[size_t(i) * 4];
            if (!(p[2] > 0) || bgra[3] == 0)
                continue;
            const Vec4 w = pose * Vec4{p[0], p[1], p[2], 1.0f};
            expected.push_back({w.x, w.y, w.z, bgra[2], bgra[1], bgra[0], int(t)});
            ++perCamera[t];
        }
        EXPECT_GT(perCamera[t], 10000u) << "camera " << t;
    }

    // Binary for the whole frame; ASCII, the slow one to read, for a box of it.
    const FusedPointCloud::Box box{{-0.3f, 0.8f, -0.3f}, {0.3f, 1.2f, 0.3f}};
    const FusedPointCloud whole(set), boxed(set, box);
    EXPECT_EQ(whole.size(), expected.size());
    EXPECT_EQ(whole.pointsPerCamera(), perCamera);
    ScratchDir dir;
    for (const bool ascii : {false, true}) {
        SCOPED_TRACE(ascii ? "ascii, boxed" : "binary, whole");
        std::vector<PlyTestVertex> wanted;
        for (const PlyTestVertex& e : expected)
            if (!ascii || (e.x >= box.min[0] && e.x <= box.max[0] && e.y >= box.min[1] && e.y <= box.max[1] &&
                           e.z >= box.min[2] && e.z <= box.max[2]))
                wanted.push_back(e);
        EXPECT_GT(wanted.size(), 1000u);
        const std::string path = (dir.path / "frame.ply").string();
        std::string error;
        ASSERT_TRUE((ascii ? boxed : whole).writePly(path, ascii, error)) << error;
        const PlyTestFile ply = readPlyForTest(path);
        ASSERT_EQ(ply.error, "");
        EXPECT_EQ(ply.format, ascii ? "ascii" : "binary_little_endian");
        ASSERT_EQ(ply.vertices.size(), wanted.size());
        size_t far = 0, wrongColour = 0, wrongCamera = 0;
        for (size_t i = 0; i < wanted.size(); ++i) {
            const PlyTestVertex &a = ply.vertices[i], &e = wanted[i];
            far += std::hypot(a.x - e.x, a.y - e.y, a.z - e.z) > 0.001f;
            wrongColour += a.red != e.red || a.green != e.green || a.blue != e.blue;
            wrongCamera += a.camera != e.camera;
        }
        EXPECT_EQ(far, 0u);
        EXPECT_EQ(wrongColour, 0u);
        EXPECT_EQ(wrongCamera, 0u);
        EXPECT_EQ(filesIn(dir.path), 1u) << "a temporary file was left behind";
    }
}

TEST(FusedPointCloud, LeavesOutPointsWithoutDepthOrColourOrOutsideTheClipBox)
{
    // Pixel 0 keeps everything; the others each lose one thing.
    auto c = gridCloud(3, 2);
    c->positions[1 * 4 + 2] = 0.0f;                                    // no depth
    c->positions[2 * 4 + 2] = std::numeric_limits<float>::quiet_NaN(); // unknown depth
    c->colors[3 * 4 + 3] = 0;                                          // no colour
    c->positions[4 * 4 + 2] = -1.0f;                                   // behind the camera
    c->modelMatrix = Mat4::translation(1.0f, 2.0f, 3.0f);
    struct Case {
        const char* name;
        std::optional<FusedPointCloud::Box> clip;
        size_t kept;
    };
    const Case cases[] = {
        {"no clip", std::nullopt, 2},
        // Pixels 0 and 5 land at x = 1.0 and 1.2 after the pose moves them.
        {"box holding both", FusedPointCloud::Box{{0.9f, 1.9f, 3.9f}, {1.3f, 2.2f, 4.1f}}, 2},
        {"box holding pixel 0", FusedPointCloud::Box{{0.9f, 1.9f, 3.9f}, {1.1f, 2.05f, 4.1f}}, 1},
        {"box before the pose", FusedPointCloud::Box{{-0.1f, -0.1f, 0.9f}, {0.3f, 0.2f, 1.1f}}, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The fifth camera's slot.
        const FusedPointCloud fused({nullptr, nullptr, nullptr, nullptr, c}, k.clip);
        ASSERT_EQ(fused.size(), k.kept);
        ASSERT_EQ(fused.pointsPerCamera().size(), 5u);
        EXPECT_EQ(fused.pointsPerCamera()[4], k.kept);
        if (k.kept) {
            const FusedPoint& p = fused.points()[0];
            EXPECT_FLOAT_EQ(p.x, 1.0f);
            EXPECT_FLOAT_EQ(p.y, 2.0f);
            EXPECT_FLOAT_EQ(p.z, 4.0f);
            EXPECT_EQ(p.red, 30);
            EXPECT_EQ(p.green, 20);
            EXPECT_EQ(p.blue, 10);
            EXPECT_EQ(p.camera, 4);
        }
    }
}

TEST(FusedPointCloud, ACloudsCameraIsItsSlotAndEmptySlotsAreSkipped)
{
    // A hidden camera, or one without a frame, is an empty slot.
    const FusedPointCloud fused(
        {gridCloud(2, 1), nullptr, gridCloud(1, 1), nullptr, nullptr, nullptr, gridCloud(2, 2)});
    EXPECT_EQ(fused.pointsPerCamera(), (std::vector<size_t>{2, 0, 1, 0, 0, 0, 4}));
    ASSERT_EQ(fused.size(), 7u);
    const int cameras[] = {0, 0, 2, 6, 6, 6, 6};
    for (size_t i = 0; i < 7; ++i)
        EXPECT_EQ(fused.points()[i].camera, cameras[i]) << i;
}

TEST(FusedPointCloud, ThreadsAndReusedRoomGiveTheSamePointsInTheSameOrder)
{
    // Holes of every length, so that the stretches the threads share begin and end in them
    // and in runs of kept points; each camera at its own pose.
    PointCloudSet set;
    uint32_t seed = 7;
    for (int t = 0; t < 5; ++t) {
        auto c = gridCloud(37 + t, 23);
        for (int i = 0; i < c->width * c->height; ++i) {
            seed = seed * 1664525u + 1013904223u;
            if (seed >> 29 == 0)
                c->positions[size_t(i) * 4 + 2] = 0.0f;
            else if (seed >> 29 == 1)
                c->colors[size_t(i) * 4 + 3] = 0;
            c->colors[size_t(i) * 4] = uint8_t(i);
        }
        c->modelMatrix = Mat4::translation(float(t), 0.5f, -1.0f);
        set.push_back(t == 2 ? nullptr : c);
    }
    const FusedPointCloud::Box box{{0.5f, 0.6f, -1.0f}, {3.5f, 2.5f, 1.0f}};
    for (const std::optional<FusedPointCloud::Box>& clip :
         {std::optional<FusedPointCloud::Box>{}, std::optional(box)}) {
        SCOPED_TRACE(clip ? "clipped" : "whole");
        const FusedPointCloud one(set, clip);
        ASSERT_GT(one.size(), 500u);
        // Room left by a larger cloud holds points that must not show through.
        std::vector<FusedPoint> room = FusedPointCloud({gridCloud(100, 100), gridCloud(50, 50)}).takeRoom();
        for (const size_t threads : {2, 3, 16}) {
            SCOPED_TRACE(threads);
            FusedPointCloud many(set, clip, threads, std::move(room));
            ASSERT_EQ(many.size(), one.size());
            EXPECT_EQ(many.pointsPerCamera(), one.pointsPerCamera());
            EXPECT_EQ(std::memcmp(many.points(), one.points(), one.size() * sizeof(FusedPoint)), 0);
            room = many.takeRoom();
            EXPECT_EQ(many.size(), 0u);
        }
    }
}

TEST(FusedPointCloud, HighResolutionColoursComeFromTheFullImageAtTheEncodedPlace)
{
    constexpr int W = 2048, H = 1536;
    std::vector<uint8_t> coordinates(size_t(W) * H * 4);
    AzureKinectMKVStream::fillCoordinateImage(coordinates.data(), W, H, W * 4);
    auto c = gridCloud(8, 1);
    c->highResWidth = W, c->highResHeight = H;
    c->highResColors = std::shared_ptr<uint8_t[]>(new uint8_t[size_t(W) * H * 4]);
    // Each colour-image pixel's colour says where it is: x + 2048 y in blue, green, red.
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const uint32_t v = uint32_t(x) | uint32_t(y) << 11;
            uint8_t* q = &c->highResColors[(size_t(y) * W + x) * 4];
            q[0] = uint8_t(v), q[1] = uint8_t(v >> 8), q[2] = uint8_t(v >> 16), q[3] = 255;
        }
    // Places in even and odd (mirrored) block rows and columns, block edges, the last pixel.
    const int places[8][2] = {{5, 3},       {64, 0},  {130, 70},   {127, 127},
                              {2000, 1500}, {63, 64}, {1000, 700}, {2047, 1535}};
    for (int i = 0; i < 8; ++i)
        std::memcpy(&c->colors[size_t(i) * 4], &coordinates[(size_t(places[i][1]) * W + places[i][0]) * 4], 4);
    const FusedPointCloud fused({c});
    // (0, 0) encodes as all zero bytes, like a pixel no colour reaches: none of these is it.
    ASSERT_EQ(fused.size(), 8u);
    for (int i = 0; i < 8; ++i) {
        const FusedPoint& p = fused.points()[i];
        const uint32_t v = uint32_t(p.blue) | uint32_t(p.green) << 8 | uint32_t(p.red) << 16;
        EXPECT_EQ(int(v & 2047), places[i][0]) << i;
        EXPECT_EQ(int(v >> 11), places[i][1]) << i;
    }
}

TEST(ReplacingFile, AFileAppearsWholeOrNotAtAll)
{
    ScratchDir dir;
    const std::string path = (dir.path / "out.txt").string();
    std::string error;
    {
        std::ofstream(path) << "old";
        ReplacingFile f(path);
        ASSERT_TRUE(f.open(error)) << error;
        std::fputs("new contents", f.stream());
        // Until the commit the old file stands.
        EXPECT_EQ(readText(path), "old");
        ASSERT_TRUE(f.commit(error)) << error;
    }
    EXPECT_EQ(readText(path), "new contents");
    {
        ReplacingFile abandoned((dir.path / "never.txt").string());
        ASSERT_TRUE(abandoned.open(error));
        std::fputs("half", abandoned.stream());
    }
    EXPECT_FALSE(fs::exists(dir.path / "never.txt"));
    EXPECT_EQ(filesIn(dir.path), 1u) << "the abandoned temporary file stayed";

    // Another writer's message about the temporary file names the final one.
    ReplacingFile named((dir.path / "named.png").string());
    EXPECT_EQ(named.underFinalName(named.temporaryPath() + ": disk full; " + named.temporaryPath()),
              (dir.path / "named.png").string() + ": disk full; " + (dir.path / "named.png").string());

    ReplacingFile nowhere((dir.path / "missing" / "x.ply").string());
    EXPECT_FALSE(nowhere.open(error));
    EXPECT_NE(error.find((dir.path / "missing" / "x.ply").string() + ": cannot write: No such file or directory"),
              std::string::npos)
        << error;
}
