#include "source/FusedPointCloud.h"

#include "source/ReplacingFile.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

static_assert(sizeof(FusedPoint) == 16, "a binary PLY vertex is written as the struct's bytes");

namespace {

// The colour image position a high-resolution encoded colour holds: 64 x 64 blocks, the
// block number in blue + 256 * alpha, the place within the block in red and green, mirrored
// in odd block columns and rows (see AzureKinectMKVStream::fillCoordinateImage).
bool decodeCoordinate(const uint8_t* bgra, int width, int height, int& u, int& v)
{
    const int block = bgra[0] + 256 * bgra[3];
    const int blockRow = block / 32, blockColumn = block % 32;
    const float inX = float(blockColumn % 2 ? 255 - bgra[2] : bgra[2]) * 0.25f;
    const float inY = float(blockRow % 2 ? 255 - bgra[1] : bgra[1]) * 0.25f;
    u = blockColumn * 64 + int(std::lround(inX));
    v = blockRow * 64 + int(std::lround(inY));
    return u >= 0 && v >= 0 && u < width && v < height;
}

} // namespace

FusedPointCloud::FusedPointCloud(PointCloudSet set, std::optional<Box> box) : clip(box)
{
    // Counted first, so that the points take only their own room: a set's pixels would be
    // tens of megabytes, which the allocator maps afresh (and the pages fault in) every time.
    std::vector<size_t> counts(set.size(), 0);
    size_t room = 0;
    for (size_t i = 0; i < set.size(); ++i)
        if (set[i] && set[i]->positions && set[i]->colors)
            room += counts[i] = fuse(*set[i], 0, nullptr);
    all.reset(new FusedPoint[room]);
    perCamera.assign(set.size(), 0);
    for (size_t i = 0; i < set.size(); ++i) {
        if (!counts[i])
            continue;
        perCamera[i] = fuse(*set[i], uint8_t(std::min<size_t>(i, 255)), all.get() + total);
        total += perCamera[i];
    }
}

size_t FusedPointCloud::fuse(const OrganizedPointCloud& c, uint8_t camera, FusedPoint* out) const
{
    const size_t n = size_t(std::max(c.width, 0)) * size_t(std::max(c.height, 0));
    const float* positions = c.positions.get();
    const uint8_t* colors = c.colors.get();
    const uint8_t* highRes = c.highResColors.get();
    const Mat4& m = c.modelMatrix;
    size_t kept = 0;
    for (size_t i = 0; i < n; ++i) {
        const float* p = positions + i * 4;
        if (!(p[2] > 0.0f))
            continue;
        const uint8_t* bgra = colors + i * 4;
        uint8_t rgb[3];
        if (highRes) {
            int u = 0, v = 0;
            if ((bgra[0] | bgra[1] | bgra[2] | bgra[3]) == 0 ||
                !decodeCoordinate(bgra, c.highResWidth, c.highResHeight, u, v))
                continue;
            const uint8_t* source = highRes + (size_t(v) * size_t(c.highResWidth) + size_t(u)) * 4;
            rgb[0] = source[2], rgb[1] = source[1], rgb[2] = source[0];
        } else {
            // The colour-to-depth mapping leaves pixels no colour reaches all zero.
            if (bgra[3] == 0)
                continue;
            rgb[0] = bgra[2], rgb[1] = bgra[1], rgb[2] = bgra[0];
        }
        // Counting without a box needs no world position.
        if (!out && !clip) {
            ++kept;
            continue;
        }
        const float x = m.m[0] * p[0] + m.m[4] * p[1] + m.m[8] * p[2] + m.m[12];
        const float y = m.m[1] * p[0] + m.m[5] * p[1] + m.m[9] * p[2] + m.m[13];
        const float z = m.m[2] * p[0] + m.m[6] * p[1] + m.m[10] * p[2] + m.m[14];
        if (clip && !(x >= clip->min[0] && x <= clip->max[0] && y >= clip->min[1] && y <= clip->max[1] &&
                      z >= clip->min[2] && z <= clip->max[2]))
            continue;
        if (out)
            out[kept] = FusedPoint{x, y, z, rgb[0], rgb[1], rgb[2], camera};
        ++kept;
    }
    return kept;
}

bool FusedPointCloud::writePly(const std::string& path, bool ascii, std::string& error) const
{
    static_assert(std::endian::native == std::endian::little, "binary PLY is written in the host's byte order");
    ReplacingFile file(path);
    if (!file.open(error))
        return false;
    std::FILE* f = file.stream();
    std::fprintf(f,
                 "ply\nformat %s 1.0\ncomment Veltrix fused point cloud, metres\nelement vertex %zu\n"
                 "property float x\nproperty float y\nproperty float z\n"
                 "property uchar red\nproperty uchar green\nproperty uchar blue\nproperty uchar camera\nend_header\n",
                 ascii ? "ascii" : "binary_little_endian", total);
    bool written = true;
    if (!ascii) {
        written = std::fwrite(all.get(), sizeof(FusedPoint), total, f) == total;
    } else {
        // Shortest round-trip floats: the ASCII file holds the binary one's values exactly.
        std::vector<char> text;
        constexpr size_t run = 65536;
        for (size_t first = 0; written && first < total; first += run) {
            const size_t n = std::min(run, total - first);
            text.resize(n * 64);
            char* o = text.data();
            for (size_t i = first; i < first + n; ++i) {
                const FusedPoint& q = all[i];
                for (float v : {q.x, q.y, q.z}) {
                    o = std::to_chars(o, o + 24, v).ptr;
                    *o++ = ' ';
                }
                for (uint8_t v : {q.red, q.green, q.blue, q.camera}) {
                    o = std::to_chars(o, o + 4, unsigned(v)).ptr;
                    *o++ = ' ';
                }
                o[-1] = '\n';
            }
            const size_t bytes = size_t(o - text.data());
            written = std::fwrite(text.data(), 1, bytes, f) == bytes;
        }
    }
    if (!written) {
        error = path + ": cannot write: " + std::strerror(errno);
        return false;
    }
    return file.commit(error);
}
