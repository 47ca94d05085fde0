// Decodes, on the worker pool, the colour of the captures a reader is expected to ask for
// next: when a capture's colour is read at position p, the captures at p + s, p + 2s, ...
// follow, s being the step between the last two reads (1 after a jump). Results are kept per
// capture position and scale, so a capture only ever receives its own pixels; a decode that
// fails is reported by the reader that takes it, as if it had decoded the image itself.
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
#include "platform/k4a/k4a.h"

namespace k4a {

class MatroskaReader;

class ColorReadAhead : public std::enable_shared_from_this<ColorReadAhead> {
 public:
  // Where each capture's colour is, by capture position; size 0 where it has none.
  struct Block {
    uint64_t offset = 0;
    uint32_t size = 0;
  };

  ColorReadAhead(std::shared_ptr<const MatroskaReader> file, k4a_image_format_t format, int width, int height,
                 std::vector<Block> blocks);
  ~ColorReadAhead();

  // Captures decoded ahead of each read; 0 stops reading ahead.
  void setDepth(int captures);
  int depth() const;

  // The colour of the capture at `position` was just asked for at 1/scale: queue the ones
  // expected next and drop what is no longer expected.
  void readAt(size_t position, int scale);
  // The pixels of that capture if a worker has it: waits while the decode runs. False when
  // no worker has started on it (the reader decodes it itself). *ok and *problem as the
  // decode left them.
  bool take(size_t position, int scale, BufferPool::Buffer* pixels, bool* ok, std::string* problem);
  // Drops queued decodes and kept pixels; decodes under way finish and are thrown away.
  void cancel();

  // Reads and decodes one colour block to BGRA at 1/scale (pixels sized for that scale).
  static bool decode(const MatroskaReader& file, uint64_t offset, uint32_t size, k4a_image_format_t format,
                     int width, int height, int scale, uint8_t* pixels, std::string* problem);

  // Decodes queued or under way, for tests.
  size_t pending() const;

 private:
  struct Entry;
  void work(const std::shared_ptr<Entry>& entry);

  std::shared_ptr<const MatroskaReader> file_;
  k4a_image_format_t format_;
  int width_, height_;
  std::vector<Block> blocks_;

  mutable std::mutex mutex_;
  std::condition_variable finished_;
  std::map<size_t, std::shared_ptr<Entry>> entries_;
  int depth_ = 0;
  size_t last_ = SIZE_MAX;
  size_t step_ = 1;
  bool cancelled_ = false;
};

}  // namespace k4a
