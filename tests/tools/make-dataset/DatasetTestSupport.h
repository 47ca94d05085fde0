// Shared helpers of the generator's tests: running make-dataset, small datasets made once per
// build of the generator and shared by the test processes, and reading back what it wrote
// (recordings through the recording layer, PNGs with libpng, JSON).
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <png.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "platform/k4a/k4a.h"
#include "support/CommandOutput.h"
#include "tools/make-dataset/CameraFrame.h"

namespace gentest {

namespace fs = std::filesystem;

inline std::string generator()
{
    return VELTRIX_STAGE_DIR "/make-dataset";
}

// Five ideal cameras (no depth faults, no colour noise) with ground truth: true depth, two
// reference views at two times.
inline const char* idealSet()
{
    return "--cameras 5 --frames 4 --color 720p --no-faults --no-color-noise --true-depth --reference default "
           "--reference 0.3,-0.5,3.0,0.2,0.5,0.1,320x240 --reference-times 0,0.05";
}
// The first two of the same cameras (same seed) as the sensor sees them, at the default 1536p.
inline const char* faultySet()
{
    return "--cameras 2 --frames 4";
}

inline std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline nlohmann::json readJson(const fs::path& path)
{
    return nlohmann::json::parse(readFile(path), nullptr, false);
}

struct CommandResult {
    int status = -1;
    std::string out, err;
};

// Runs a shell command line; stdout and stderr are kept apart.
inline CommandResult run(const std::string& command)
{
    char errName[] = "/tmp/make-dataset-test-stderr-XXXXXX";
    close(mkstemp(errName));
    CommandRun r = runCommand(command + " 2>" + errName);
    CommandResult result{r.status, std::move(r.out), readFile(errName)};
    fs::remove(errName);
    return result;
}

// A folder removed with the object.
class TempDir {
public:
    TempDir()
    {
        std::string pattern = (fs::temp_directory_path() / "make-dataset-test-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~TempDir()
    {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    fs::path path() const { return path_; }

private:
    fs::path path_;
};

// The dataset that `make-dataset --out DIR <args>` writes, made once per build of the
// generator: the cache key holds the arguments and the binary's time stamp, a lock keeps
// parallel test processes from making it twice.
inline fs::path dataset(const std::string& args)
{
    const fs::path root = fs::path(VELTRIX_STAGE_DIR).parent_path() / "tests" / "make-dataset-cache";
    std::error_code ec;
    fs::create_directories(root, ec);
    auto tidy = [](std::string s) {
        for (char& c : s)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return s;
    };
    const std::string stamp =
        tidy(std::string("-").append(std::to_string(fs::last_write_time(generator(), ec).time_since_epoch().count())));
    const std::string key = tidy(args) + stamp;
    const fs::path dir = root / key;
    const int lock = open((root / "lock").c_str(), O_CREAT | O_RDWR, 0644);
    flock(lock, LOCK_EX);
    if (!fs::exists(dir / "manifest.json")) {
        // Sets of older builds are of no use any more.
        for (const auto& entry : fs::directory_iterator(root, ec))
            if (entry.is_directory() && !entry.path().filename().string().ends_with(stamp))
                fs::remove_all(entry.path(), ec);
        fs::remove_all(dir, ec);
        const CommandResult r = run(generator() + " --out " + dir.string() + " " + args);
        EXPECT_EQ(r.status, 0) << "make-dataset " << args << "\n" << r.err;
    }
    flock(lock, LOCK_UN);
    close(lock);
    return dir;
}

// Tests of the ideal set, made or found once per suite: its folder, cameraconfig.json and
// manifest.json, and each camera's recording.
class IdealDatasetTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new fs::path(dataset(idealSet()));
        config_ = new nlohmann::json(readJson(*dir_ / "cameraconfig.json"));
        manifest_ = new nlohmann::json(readJson(*dir_ / "manifest.json"));
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        delete config_;
        delete manifest_;
        dir_ = nullptr;
        config_ = manifest_ = nullptr;
    }
    static fs::path file(int camera) { return *dir_ / (*config_)["camera"][camera]["filename"].get<std::string>(); }

    static inline fs::path* dir_ = nullptr;
    static inline nlohmann::json* config_ = nullptr;
    static inline nlohmann::json* manifest_ = nullptr;
};

struct Png {
    int width = 0, height = 0, channels = 0, bitDepth = 0;
    std::vector<uint8_t> bytes;   // 8-bit images
    std::vector<uint16_t> values; // 16-bit images
};

inline bool readPng(const fs::path& path, Png* out)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    out->width = static_cast<int>(png_get_image_width(png, info));
    out->height = static_cast<int>(png_get_image_height(png, info));
    out->channels = png_get_channels(png, info);
    out->bitDepth = png_get_bit_depth(png, info);
    if (out->bitDepth == 16)
        png_set_swap(png);
    const size_t rowBytes = png_get_rowbytes(png, info);
    std::vector<uint8_t> data(rowBytes * out->height);
    std::vector<png_bytep> rows(out->height);
    for (int y = 0; y < out->height; ++y)
        rows[y] = data.data() + rowBytes * y;
    png_read_image(png, rows.data());
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    if (out->bitDepth == 16) {
        out->values.resize(data.size() / 2);
        std::memcpy(out->values.data(), data.data(), data.size());
    } else {
        out->bytes = std::move(data);
    }
    return true;
}

struct Capture {
    bool hasColor = false, hasDepth = false, hasIr = false;
    uint64_t colorUsec = 0, depthUsec = 0;
    int colorWidth = 0, colorHeight = 0;
    std::vector<uint8_t> bgra; // when decoded
    std::vector<uint16_t> depth, ir;
};

struct Recording {
    bool opened = false;
    k4a_record_configuration_t config{};
    k4a_calibration_t calibration{};
    std::string calibrationJson;
    std::vector<Capture> captures;
};

// Every capture of a recording, read through the recording layer.
inline Recording readRecording(const fs::path& path, bool decodeColor)
{
    Recording r;
    k4a_playback_t playback = nullptr;
    if (k4a_playback_open(path.c_str(), &playback) != K4A_RESULT_SUCCEEDED)
        return r;
    r.opened = k4a_playback_get_record_configuration(playback, &r.config) == K4A_RESULT_SUCCEEDED &&
               k4a_playback_get_calibration(playback, &r.calibration) == K4A_RESULT_SUCCEEDED;
    size_t size = 0;
    k4a_playback_get_raw_calibration(playback, nullptr, &size);
    r.calibrationJson.resize(size);
    if (size && k4a_playback_get_raw_calibration(playback, r.calibrationJson.data(), &size) == K4A_RESULT_SUCCEEDED)
        r.calibrationJson.resize(size - 1);
    if (decodeColor)
        k4a_playback_set_color_conversion(playback, K4A_IMAGE_FORMAT_COLOR_BGRA32);
    k4a_capture_t capture = nullptr;
    while (k4a_playback_get_next_capture(playback, &capture) == K4A_STREAM_RESULT_SUCCEEDED) {
        Capture c;
        if (k4a_image_t color = k4a_capture_get_color_image(capture)) {
            c.hasColor = true;
            c.colorUsec = k4a_image_get_device_timestamp_usec(color);
            c.colorWidth = k4a_image_get_width_pixels(color);
            c.colorHeight = k4a_image_get_height_pixels(color);
            if (decodeColor) {
                const uint8_t* p = k4a_image_get_buffer(color);
                if (p)
                    c.bgra.assign(p, p + k4a_image_get_size(color));
            }
            k4a_image_release(color);
        }
        if (k4a_image_t depth = k4a_capture_get_depth_image(capture)) {
            c.hasDepth = true;
            c.depthUsec = k4a_image_get_device_timestamp_usec(depth);
            const auto* p = reinterpret_cast<const uint16_t*>(k4a_image_get_buffer(depth));
            if (p)
                c.depth.assign(p, p + k4a_image_get_size(depth) / 2);
            k4a_image_release(depth);
        }
        if (k4a_image_t ir = k4a_capture_get_ir_image(capture)) {
            c.hasIr = true;
            const auto* p = reinterpret_cast<const uint16_t*>(k4a_image_get_buffer(ir));
            if (p)
                c.ir.assign(p, p + k4a_image_get_size(ir) / 2);
            k4a_image_release(ir);
        }
        r.captures.push_back(std::move(c));
        k4a_capture_release(capture);
    }
    k4a_playback_close(playback);
    return r;
}

// Row-major 4 x 4 as the viewer reads "trafo": every value taken as a float.
inline std::array<double, 16> trafoOf(const nlohmann::json& camera)
{
    std::array<double, 16> m{};
    int k = 0;
    for (const auto& row : camera["trafo"])
        for (const auto& v : row)
            if (k < 16)
                m[k++] = static_cast<float>(v.get<double>());
    return m;
}

// Row-major rigid transform of a depth camera point (mm) into the world (m): trafo times
// depth-to-colour, as the viewer places a camera's cloud.
struct DepthToWorld {
    std::array<double, 16> m{};

    DepthToWorld(const std::array<double, 16>& trafo, const k4a_extrinsics_t& depthToColor)
    {
        double e[16] = {};
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c)
                e[r * 4 + c] = depthToColor.rotation[r * 3 + c];
            e[r * 4 + 3] = depthToColor.translation[r] / 1000.0;
        }
        e[15] = 1;
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                for (int k = 0; k < 4; ++k)
                    m[r * 4 + c] += trafo[r * 4 + k] * e[k * 4 + c];
    }
    Vec3 operator()(const float mm[3]) const
    {
        double out[3];
        for (int r = 0; r < 3; ++r)
            out[r] = m[r * 4] * mm[0] / 1000 + m[r * 4 + 1] * mm[1] / 1000 + m[r * 4 + 2] * mm[2] / 1000 + m[r * 4 + 3];
        return {static_cast<float>(out[0]), static_cast<float>(out[1]), static_cast<float>(out[2])};
    }
};

// World (m) -> camera (mm) for a row-major rigid transform camera -> world.
inline void worldToCameraMm(const std::array<double, 16>& m, const Vec3& p, float out[3])
{
    const double d[3] = {p.x - m[3], p.y - m[7], p.z - m[11]};
    for (int c = 0; c < 3; ++c)
        out[c] = static_cast<float>(1000.0 * (m[c] * d[0] + m[4 + c] * d[1] + m[8 + c] * d[2]));
}

} // namespace gentest
