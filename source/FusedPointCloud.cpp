/*
 * Merges the clouds of several cameras into one packed array of world-space points and writes it
 * as a PLY file. The constructor cuts each cloud's grid into stretches, which threads take from a
 * shared counter and fuse into one buffer, each at its own pixels' place. Once the threads have
 * been joined, a serial pass closes the gaps in order, so the result does not depend on the number
 * of threads. takeRoom() then hands the buffer on to the next cloud.
 */
#include "source/FusedPointCloud.h"

#include "source/ReplacingFile.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <thread>

static_assert(sizeof(FusedPoint) == 16, "a binary PLY vertex is written as the struct's bytes");

namespace {

// The colour image position a high-resolution encoded colour holds: 64 x 64 blocks, the
// block number in blue + 256 * alpha, the place within the block in red and green, mirrored
// in odd block columns and rows (see AzureKinectMKVStream::fillCoordinateImage).
bool decodeCoordinate(const uint8_t* bgra, int width, int height, int& u, int& v)
{
    // Blue 33 and alpha 0 give block 33, row 1 and column 1, both odd and so mirrored: red 251
    // becomes 4 * 0.25 = 1 and u = 65, green 255 becomes 0 and v = 64.
    const int block = bgra[0] + 256 * bgra[3];
    const int blockRow = block / 32, blockColumn = block % 32;
    const float inX = float(blockColumn % 2 ? 255 - bgra[2] : bgra[2]) * 0.25f;
    const float inY = float(blockRow % 2 ? 255 - bgra[1] : bgra[1]) * 0.25f;
    u = blockColumn * 64 + int(std::lround(inX));
    v = blockRow * 64 + int(std::lround(inY));
    // An offset of 255 rounds from 63.75 up to 64, the next block's first pixel, which can lie
    // outside at the image's edge.
    return u >= 0 && v >= 0 && u < width && v < height;
}

// The points of one stretch of a cloud's grid, written from `out` on, in grid order.
struct Stretch {
    // Not owned: the constructor's `set` keeps the cloud alive while stretches are in use.
    const OrganizedPointCloud* cloud = nullptr;
    size_t slot = 0;
    uint8_t camera = 0;
    size_t first = 0, end = 0;
    // Where its points start in the room (the stretch's own pixels' place, so that no two
    // overlap) and how many there are.
    size_t at = 0, kept = 0;
};

// `Clipped` is fixed at compile time, so the loop without a box carries no test for one. Returns
// how many points were written from `out` on; `out` needs room for the whole stretch.
template <bool Clipped>
size_t fuseStretch(const Stretch& s, const FusedPointCloud::Box& box, FusedPoint* out)
{
    const float* p = s.cloud->positions.get() + s.first * 4;
    const uint8_t* bgra = s.cloud->colors.get() + s.first * 4;
    const std::array<float, 16>& m = s.cloud->modelMatrix.m;
    // Held in locals, so that the compiler need not assume that writes through `out` change the
    // matrix. It is stored column by column, with the translation in m12 to m14.
    const float m0 = m[0], m1 = m[1], m2 = m[2], m4 = m[4], m5 = m[5], m6 = m[6];
    const float m8 = m[8], m9 = m[9], m10 = m[10], m12 = m[12], m13 = m[13], m14 = m[14];
    const uint8_t camera = s.camera;
    size_t kept = 0;
    for (size_t i = s.first; i < s.end; ++i, p += 4, bgra += 4) {
        const float px = p[0], py = p[1], pz = p[2];
        const float x = m0 * px + m4 * py + m8 * pz + m12;
        const float y = m1 * px + m5 * py + m9 * pz + m13;
        const float z = m2 * px + m6 * py + m10 * pz + m14;
        // The colour-to-depth mapping leaves pixels no colour reaches all zero.
        bool keep = (pz > 0.0f) & (bgra[3] != 0);
        // The single & evaluates all the comparisons without branching. The bounds are inclusive,
        // and a NaN coordinate fails them.
        if constexpr (Clipped)
            keep &= (x >= box.min[0]) & (x <= box.max[0]) & (y >= box.min[1]) & (y <= box.max[1]) & (z >= box.min[2]) &
                    (z <= box.max[2]);
        if (keep)
            out[kept++] = FusedPoint{x, y, z, bgra[2], bgra[1], bgra[0], camera};
    }
    return kept;
}

// The same with each colour looked up in the full colour image.
size_t fuseHighResStretch(const Stretch& s, const std::optional<FusedPointCloud::Box>& clip, FusedPoint* out)
{
    const OrganizedPointCloud& c = *s.cloud;
    const std::array<float, 16>& m = c.modelMatrix.m;
    size_t kept = 0;
    for (size_t i = s.first; i < s.end; ++i) {
        const float* p = c.positions.get() + i * 4;
        // Written as a negated comparison so that a NaN depth is skipped too.
        if (!(p[2] > 0.0f))
            continue;
        const uint8_t* bgra = c.colors.get() + i * 4;
        int u = 0, v = 0;
        // Alpha alone cannot mark a missing colour here: it is the high part of the block number
        // and is 0 for blocks 0 to 255. Only four zero bytes count as none.
        if ((bgra[0] | bgra[1] | bgra[2] | bgra[3]) == 0 ||
            !decodeCoordinate(bgra, c.highResWidth, c.highResHeight, u, v))
            continue;
        const uint8_t* source = c.highResColors.get() + (size_t(v) * size_t(c.highResWidth) + size_t(u)) * 4;
        const float x = m[0] * p[0] + m[4] * p[1] + m[8] * p[2] + m[12];
        const float y = m[1] * p[0] + m[5] * p[1] + m[9] * p[2] + m[13];
        const float z = m[2] * p[0] + m[6] * p[1] + m[10] * p[2] + m[14];
        if (clip && !(x >= clip->min[0] && x <= clip->max[0] && y >= clip->min[1] && y <= clip->max[1] &&
                      z >= clip->min[2] && z <= clip->max[2]))
            continue;
        out[kept++] = FusedPoint{x, y, z, source[2], source[1], source[0], s.camera};
    }
    return kept;
}

} // namespace

FusedPointCloud::FusedPointCloud(PointCloudSet set, std::optional<Box> box, size_t threads,
                                 std::vector<FusedPoint> room)
    : clip(box), all(std::move(room))
{
    // Each camera in a few stretches, so that the threads share the work evenly whatever the
    // number of cameras.
    threads = std::max<size_t>(threads, 1);
    const size_t pieces = threads == 1 ? 1 : threads * 2;
    std::vector<Stretch> stretches;
    size_t pixels = 0;
    for (size_t t = 0; t < set.size(); ++t) {
        const OrganizedPointCloud* c = set[t].get();
        // A skipped slot adds no stretches but keeps its place in `perCamera`, with a count of 0.
        if (!c || !c->positions || !c->colors)
            continue;
        const size_t n = size_t(std::max(c->width, 0)) * size_t(std::max(c->height, 0));
        for (size_t k = 0; k < pieces; ++k) {
            Stretch s;
            s.cloud = c;
            s.slot = t;
            s.camera = uint8_t(std::min<size_t>(t, 255));
            // Neighbouring stretches share a bound, so no pixel is lost or taken twice: 10 pixels
            // in 4 pieces are cut at 0, 2, 5, 7 and 10.
            s.first = n * k / pieces;
            s.end = n * (k + 1) / pieces;
            s.at = pixels + s.first;
            if (s.end > s.first)
                stretches.push_back(s);
        }
        pixels += n;
    }
    // Sized for every pixel, as the number kept is not known yet. It only grows; a larger reused
    // buffer stays as it is, so its size says nothing about the number of points.
    if (all.size() < pixels)
        all.resize(pixels);

    // Merely fills the parameter; the unclipped variant does not read it.
    const Box everywhere{};
    std::atomic<size_t> next{0};
    auto fuseSome = [&] {
        // fetch_add gives each index to one thread, so `kept` has a single writer and is read only
        // after the joins.
        for (size_t k = next.fetch_add(1); k < stretches.size(); k = next.fetch_add(1)) {
            Stretch& s = stretches[k];
            FusedPoint* out = all.data() + s.at;
            if (s.cloud->highResColors)
                s.kept = fuseHighResStretch(s, clip, out);
            else
                s.kept = clip ? fuseStretch<true>(s, *clip, out) : fuseStretch<false>(s, everywhere, out);
        }
    };
    std::vector<std::thread> helpers;
    // Starts at 1 because the calling thread works as well: 8 threads and 3 stretches make 2
    // helpers.
    for (size_t h = 1; h < std::min(threads, stretches.size()); ++h)
        helpers.emplace_back(fuseSome);
    fuseSome();
    for (auto& helper : helpers)
        helper.join();

    // Closed up in order: each stretch moves down to where the kept points before it end.
    perCamera.assign(set.size(), 0);
    // Needs the stretches in grid order: the kept points never outnumber the pixels before a
    // stretch, so data moves only downwards and overwrites nothing still needed. Source and target
    // may overlap, hence memmove: with 40 points kept at 0 and 70 at 100, the second lot moves to
    // 40 to 109.
    for (const Stretch& s : stretches) {
        if (s.at != total && s.kept)
            std::memmove(all.data() + total, all.data() + s.at, s.kept * sizeof(FusedPoint));
        total += s.kept;
        perCamera[s.slot] += s.kept;
    }
}

std::vector<FusedPoint> FusedPointCloud::takeRoom()
{
    total = 0;
    perCamera.clear();
    std::vector<FusedPoint> room = std::move(all);
    // A moved-from vector is only guaranteed to be valid, so it is emptied explicitly. The
    // returned one keeps its size, which spares the next constructor a resize if it is large
    // enough.
    all.clear();
    return room;
}

bool FusedPointCloud::writePly(const std::string& path, bool ascii, std::string& error) const
{
    static_assert(std::endian::native == std::endian::little, "binary PLY is written in the host's byte order");
    ReplacingFile file(path);
    if (!file.open(error))
        return false;
    std::FILE* f = file.stream();
    // The properties must follow the order and types of FusedPoint's members, since the binary
    // branch writes the structs as they lie in memory.
    std::fprintf(f,
                 "ply\nformat %s 1.0\ncomment Veltrix fused point cloud, metres\nelement vertex %zu\n"
                 "property float x\nproperty float y\nproperty float z\n"
                 "property uchar red\nproperty uchar green\nproperty uchar blue\nproperty uchar camera\nend_header\n",
                 ascii ? "ascii" : "binary_little_endian", total);
    bool written = true;
    if (!ascii) {
        written = std::fwrite(all.data(), sizeof(FusedPoint), total, f) == total;
    } else {
        // Shortest round-trip floats: the ASCII file holds the binary one's values exactly.
        std::vector<char> text;
        constexpr size_t run = 65536;
        for (size_t first = 0; written && first < total; first += run) {
            const size_t n = std::min(run, total - first);
            // 64 bytes hold the longest line: three floats of up to 15 characters and four numbers
            // of up to 3, each followed by a separator, make 48 + 16.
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
                // Turns the space after the last value into the line's end.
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
    // Reached only when the writes above succeeded.
    return file.commit(error);
}
