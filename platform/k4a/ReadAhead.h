// Reads, on the worker pool, the images of the captures a reader is expected to ask for next:
// when a capture's colour is read at position p, the captures at p + s, p + 2s, ... follow, s
// being the step between the last two reads (1 after a jump). Their colour is decoded (at the
// scale of that read, in eighths) and their depth read and byte-swapped. Results are kept per capture
// position, image and scale, so a capture only ever receives its own pixels; a failure is
// reported by the reader that takes it, as if it had read the image itself.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/k4a/BufferPool.h"
#include "platform/k4a/k4a_types.h"

namespace k4a {

class MatroskaReader;

class ReadAhead : public std::enable_shared_from_this<ReadAhead> {
public:
    // Where a capture's image is; size 0 where it has none.
    struct Block {
        uint64_t offset = 0;
        uint32_t size = 0;
    };
    enum Kind { kColor = 0, kDepth = 1 };

    // Blocks by capture position; depth blocks hold big-endian 16-bit samples.
    ReadAhead(std::shared_ptr<const MatroskaReader> file, k4a_image_format_t colorFormat, int colorWidth,
              int colorHeight, std::vector<Block> color, std::vector<Block> depth);
    ~ReadAhead();

    // Captures read ahead of each colour read; 0 stops reading ahead.
    void setDepth(int captures);
    int depth() const;

    // The colour of the capture at `position` was just asked for at eighths/8: queue the
    // captures expected next and drop what is no longer expected.
    void readAt(size_t position, int eighths);
    // That capture's image if a worker has it: waits while the worker is on it. False when no
    // worker has started on it (the reader reads it itself). *ok, *problem and *warning as the
    // read left them. Depth images have scale 8/8.
    bool take(Kind kind, size_t position, int eighths, BufferPool::Buffer* pixels, bool* ok, std::string* problem,
              std::string* warning);
    // Drops queued reads and kept images; reads under way finish and are thrown away.
    void cancel();
    // The capture at `position` is not going to be read (its set is never shown): it is not
    // read ahead, and a read that passes over it still counts as the next in a row of reads.
    void skip(size_t position);
    // Colour images the workers have decoded (or are decoding), in all and of one capture, for
    // tests and benchmarks.
    size_t colorDecodes() const;
    bool colorDecoded(size_t position) const;

    // Reads and decodes one colour block to BGRA at eighths/8 (pixels sized for that scale); a
    // damaged JPEG that still decodes leaves the decoder's warning in *warning.
    static bool decode(const MatroskaReader& file, uint64_t offset, uint32_t size, k4a_image_format_t format, int width,
                       int height, int eighths, uint8_t* pixels, std::string* problem, std::string* warning);
    // Reads one block of big-endian 16-bit samples into host order.
    static bool readSwapped(const MatroskaReader& file, uint64_t offset, uint32_t size, uint8_t* pixels);

private:
    struct Entry;
    void work(const std::shared_ptr<Entry>& entry);
    static size_t key(Kind kind, size_t position) { return position * 2 + kind; }

    std::shared_ptr<const MatroskaReader> file_;
    k4a_image_format_t format_;
    int width_, height_;
    std::vector<Block> blocks_[2];
    std::vector<char> skipped_; // by capture position
    std::vector<char> decoded_; // by capture position: colour decoded by a worker
    size_t colorDecodes_ = 0;

    mutable std::mutex mutex_;
    std::condition_variable finished_;
    std::map<size_t, std::shared_ptr<Entry>> entries_;
    int depth_ = 0;
    size_t last_ = SIZE_MAX;
    size_t step_ = 1;
    bool cancelled_ = false;
};

} // namespace k4a
