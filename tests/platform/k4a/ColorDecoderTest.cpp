// Colour conversion to BGRA: BT.601 full range for NV12 and YUY2, chroma sharing, and the
// playback path for tracks that hold NV12 or YUY2.
#include "platform/k4a/ColorDecoder.h"
#include "support/EbmlBuilder.h"
#include "support/K4aTestSupport.h"

using namespace k4atest;

namespace {

// Expected bytes are listed as b, g, r because that is their order in a BGRA pixel, so they
// compare with out[0], out[1] and out[2] directly.
struct Yuv {
    uint8_t y, u, v;
    uint8_t b, g, r; // expected, within 1
};

// The first three rows are grey, black and white: luma 0 and 255 must reach 0 and 255 unscaled,
// which limited-range maths would not give. For {76, 85, 255}, red is 76 + 1.402 * 127 = 254 and
// blue is 76 - 1.772 * 43, just under 0 and clamped.
const Yuv kColours[] = {
    {128, 128, 128, 128, 128, 128}, {0, 128, 128, 0, 0, 0},   {255, 128, 128, 255, 255, 255},
    {76, 85, 255, 0, 0, 254},       {150, 44, 21, 1, 255, 0}, {29, 255, 107, 255, 0, 0},
};

TEST(ColorDecoder, Nv12AndYuy2AreBt601FullRange)
{
    for (const Yuv& c : kColours) {
        // Four luma bytes, then one interleaved U, V pair for the whole block: 2 * 2 * 3 / 2 = 6
        // bytes.
        const uint8_t nv12[] = {c.y, c.y, c.y, c.y, c.u, c.v}; // 2 x 2
        // Packed as Y, U, Y, V: the two pixels have their own luma and share one U and one V.
        const uint8_t yuy2[] = {c.y, c.u, c.y, c.v};           // 2 x 1
        uint8_t out[16];
        k4a::ColorDecoder::nv12ToBgra(nv12, 2, 2, out);
        for (int p = 0; p < 4; ++p) {
            EXPECT_NEAR(out[p * 4], c.b, 1);
            EXPECT_NEAR(out[p * 4 + 1], c.g, 1);
            EXPECT_NEAR(out[p * 4 + 2], c.r, 1);
            EXPECT_EQ(out[p * 4 + 3], 255);
        }
        k4a::ColorDecoder::yuy2ToBgra(yuy2, 2, 1, out);
        for (int p = 0; p < 2; ++p) {
            EXPECT_NEAR(out[p * 4], c.b, 1);
            EXPECT_NEAR(out[p * 4 + 1], c.g, 1);
            EXPECT_NEAR(out[p * 4 + 2], c.r, 1);
        }
    }
}

// Each 2 x 2 block of NV12 (each pixel pair of YUY2) shares its chroma, and only its own.
TEST(ColorDecoder, ChromaBelongsToItsBlock)
{
    const int w = 4, h = 4;
    // 16 luma bytes and 8 chroma bytes. Chroma 128 is neutral, so a block left alone stays grey.
    std::vector<uint8_t> nv12(w * h * 3 / 2, 128);
    for (int i = 0; i < w * h; ++i)
        nv12[i] = 100;
    // The chroma plane follows the luma plane directly. Its rows are also w bytes long, but there
    // are only h / 2 of them, so uv[w + 1] is the V of the first pair in the second row.
    uint8_t* uv = nv12.data() + w * h;
    uv[2] = 255;   // block (1, 0): U
    uv[w + 1] = 0; // block (0, 1): V
    std::vector<uint8_t> out(w * h * 4);
    k4a::ColorDecoder::nv12ToBgra(nv12.data(), w, h, out.data());
    auto pixel = [&](int x, int y) { return &out[(y * w + x) * 4]; };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Blocks are numbered row by row, two to a row: pixel (3, 1) is in block 1 and pixel
            // (0, 2) in block 2. Block 1 gets blue 100 + 1.772 * 127, clamped to 255; block 2 gets
            // red 100 - 1.402 * 128, clamped to 0.
            const int block = (y / 2) * 2 + x / 2;
            if (block == 1)
                EXPECT_GT(pixel(x, y)[0], 200) << x << "," << y; // strong blue
            else if (block == 2)
                EXPECT_LT(pixel(x, y)[2], 10) << x << "," << y; // no red
            else
                EXPECT_NEAR(pixel(x, y)[0], 100, 1) << x << "," << y;
        }
}

TEST(ColorDecoder, WrongSizesFail)
{
    k4a::ColorDecoder decoder;
    std::vector<uint8_t> out(16 * 16 * 4);
    // A 16 x 16 NV12 image needs 384 bytes, so 100 is too few. The output has room for the full
    // picture and cannot be the cause of a failure.
    std::vector<uint8_t> data(100);
    std::string error;
    EXPECT_FALSE(decoder.toBgra(K4A_IMAGE_FORMAT_COLOR_NV12, data.data(), data.size(), 16, 16, out.data(), &error));
    EXPECT_NE(error.find("100 bytes"), std::string::npos) << error;
    EXPECT_FALSE(decoder.toBgra(K4A_IMAGE_FORMAT_COLOR_MJPG, data.data(), data.size(), 16, 16, out.data(), &error));
    EXPECT_NE(error.find("JPEG"), std::string::npos) << error;
    EXPECT_FALSE(decoder.toBgra(K4A_IMAGE_FORMAT_DEPTH16, data.data(), data.size(), 16, 16, out.data(), &error));
}

// Recordings whose colour track holds NV12 or YUY2 decode through the playback.
TEST(ColorDecoder, PlaybackConvertsRecordedNv12AndYuy2)
{
    const Yuv c = kColours[4];
    struct Case {
        const char* fourcc;
        std::string frame;
        k4a_image_format_t format;
    } cases[] = {
        {"NV12",
         std::string(1280 * 720, char(c.y)) +
             [&] {
                 std::string uv;
                 for (int i = 0; i < 1280 * 360 / 2; ++i)
                     uv += std::string{char(c.u), char(c.v)};
                 return uv;
             }(),
         K4A_IMAGE_FORMAT_COLOR_NV12},
        {"YUY2",
         [&] {
             std::string s;
             // Each turn adds four bytes for two pixels, 1843200 bytes in all; the NV12 frame
             // above comes to 1382400.
             for (int i = 0; i < 1280 * 720 / 2; ++i)
                 s += std::string{char(c.y), char(c.u), char(c.y), char(c.v)};
             return s;
         }(),
         K4A_IMAGE_FORMAT_COLOR_YUY2},
    };
    TempDir dir;
    for (const Case& t : cases) {
        CraftedRecording r;
        r.tracks = {{1, "COLOR", t.fourcc, 1280, 720, 5}};
        r.calibration = fixtureCalibrationJson();
        r.blocks = {{1, 1000, 0, t.frame}};
        const std::string path = dir.file(std::string(t.fourcc) + ".mkv");
        writeFile(path, r.bytes());
        k4a_playback_t playback = nullptr;
        ASSERT_EQ(k4a_playback_open(path.c_str(), &playback), K4A_RESULT_SUCCEEDED);
        k4a_record_configuration_t config{};
        k4a_playback_get_record_configuration(playback, &config);
        EXPECT_EQ(config.color_format, t.format);
        EXPECT_EQ(config.color_resolution, K4A_COLOR_RESOLUTION_720P);
        // The unconverted pass must come first, since nothing turns the conversion off again once
        // it is set.
        for (bool convert : {false, true}) {
            if (convert)
                k4a_playback_set_color_conversion(playback, K4A_IMAGE_FORMAT_COLOR_BGRA32);
            // The recording has a single block, which the first pass consumes; without the seek
            // the second pass would find no capture.
            k4a_playback_seek_timestamp(playback, 0, K4A_PLAYBACK_SEEK_BEGIN);
            k4a_capture_t capture = nullptr;
            ASSERT_EQ(k4a_playback_get_next_capture(playback, &capture), K4A_STREAM_RESULT_SUCCEEDED);
            k4a_image_t color = k4a_capture_get_color_image(capture);
            ASSERT_NE(color, nullptr);
            if (!convert) {
                EXPECT_EQ(k4a_image_get_format(color), t.format);
                EXPECT_EQ(k4a_image_get_size(color), t.frame.size());
            } else {
                EXPECT_EQ(k4a_image_get_format(color), K4A_IMAGE_FORMAT_COLOR_BGRA32);
                const uint8_t* p = k4a_image_get_buffer(color);
                // Byte offset of the last pixel, 921599 * 4 = 3686396. Checking both ends shows
                // that the conversion covered the whole picture.
                const size_t last = (1280u * 720 - 1) * 4;
                for (size_t at : {size_t(0), last}) {
                    EXPECT_NEAR(p[at], c.b, 1);
                    EXPECT_NEAR(p[at + 1], c.g, 1);
                    EXPECT_NEAR(p[at + 2], c.r, 1);
                }
            }
            k4a_image_release(color);
            k4a_capture_release(capture);
        }
        k4a_playback_close(playback);
    }
}

} // namespace
