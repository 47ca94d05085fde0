/*
 * Keeps a map from capture position to a decode entry that goes from queued to running to done
 * under one mutex. readAt guesses the next positions and submits new entries to the worker pool,
 * work decodes them with the mutex released, and take hands a result to the reader. Map and pool
 * tasks share each entry, so erasing it from the map does not stop its task; the dropped flag does
 * that while it is still queued. The object must be owned by a shared_ptr, because readAt hands
 * one to each task.
 */
#include "platform/k4a/ColorReadAhead.h"

#include <algorithm>
#include <new>

#include "platform/k4a/ColorDecoder.h"
#include "platform/k4a/MatroskaReader.h"
#include "platform/k4a/WorkerPool.h"

namespace k4a {

struct ColorReadAhead::Entry {
  size_t position = 0;
  int scale = 1;
  enum { kQueued, kRunning, kDone } state = kQueued;
  bool dropped = false;  // taken over by a reader or no longer expected
  BufferPool::Buffer pixels;
  bool ok = false;
  std::string problem;
};

namespace {

constexpr size_t kLongestStep = 8;       // larger steps are jumps, not a pattern
constexpr size_t kKeptScratch = 8 << 20;  // a thread keeps a read buffer up to this size

}  // namespace

ColorReadAhead::ColorReadAhead(std::shared_ptr<const MatroskaReader> file, k4a_image_format_t format, int width,
                               int height, std::vector<Block> blocks)
    : file_(std::move(file)), format_(format), width_(width), height_(height), blocks_(std::move(blocks)) {}

ColorReadAhead::~ColorReadAhead() = default;

bool ColorReadAhead::decode(const MatroskaReader& file, uint64_t offset, uint32_t size, k4a_image_format_t format,
                            int width, int height, int scale, uint8_t* pixels, std::string* problem) {
  // The recorded bytes go through a buffer each thread keeps, not a new one per frame.
  thread_local std::vector<uint8_t> scratch;
  std::vector<uint8_t> large;
  std::vector<uint8_t>& data = size <= kKeptScratch ? scratch : large;
  // The buffer grows but does not shrink, so it may be longer than this frame; size, not
  // data.size(), is the length of the frame.
  if (data.size() < size) data.resize(size);
  if (!file.read(offset, data.data(), size)) {
    *problem = "cannot read the colour frame";
    return false;
  }
  ColorDecoder decoder;
  return decoder.toBgra(format, data.data(), size, width, height, pixels, problem, scale);
}

void ColorReadAhead::setDepth(int captures) {
  std::lock_guard lock(mutex_);
  depth_ = std::clamp(captures, 0, 16);
  if (depth_ == 0) {
    for (auto& [position, entry] : entries_) entry->dropped = true;
    entries_.clear();
  }
}

int ColorReadAhead::depth() const {
  std::lock_guard lock(mutex_);
  return depth_;
}

void ColorReadAhead::readAt(size_t position, int scale) {
  std::vector<std::shared_ptr<Entry>> queued;
  {
    std::lock_guard lock(mutex_);
    if (cancelled_ || depth_ == 0 || position >= blocks_.size()) return;
    // Reads at 10 and then 12 give a step of 2, so with a depth of 3 the captures 14, 16 and 18
    // are expected. The first read, a repeated one, a step back and a jump of more than 8 all fall
    // back to a step of 1.
    step_ = (last_ != SIZE_MAX && position > last_ && position - last_ <= kLongestStep) ? position - last_ : 1;
    last_ = position;
    std::vector<size_t> expected;
    for (size_t k = 1, p = position + step_; k <= size_t(depth_) && p < blocks_.size(); ++k, p += step_)
      if (blocks_[p].size) expected.push_back(p);
    // What is no longer expected goes, except this read's own capture.
    for (auto it = entries_.begin(); it != entries_.end();) {
      // The entry of this read stays because take() is still to collect it; take() compares the
      // scale itself.
      const bool keep = it->first == position ||
                        (it->second->scale == scale &&
                         std::find(expected.begin(), expected.end(), it->first) != expected.end());
      if (keep) {
        ++it;
      } else {
        it->second->dropped = true;
        it = entries_.erase(it);
      }
    }
    for (size_t p : expected) {
      if (entries_.count(p)) continue;
      auto entry = std::make_shared<Entry>();
      entry->position = p;
      entry->scale = scale;
      entries_.emplace(p, entry);
      queued.push_back(std::move(entry));
    }
  }
  // Tasks are submitted after the mutex is released, and each holds a reference to this object, so
  // the block list and the file outlive the reader if a decode is still waiting.
  auto self = shared_from_this();
  for (auto& entry : queued) WorkerPool::shared().submit([self, entry] { self->work(entry); });
}

void ColorReadAhead::work(const std::shared_ptr<Entry>& entry) {
  {
    std::lock_guard lock(mutex_);
    // An entry dropped while it was queued costs no decode. One dropped after this point is
    // decoded to the end and its pixels are freed.
    if (entry->dropped || cancelled_) return;
    entry->state = Entry::kRunning;
  }
  const int sw = ColorDecoder::scaledSize(width_, entry->scale), sh = ColorDecoder::scaledSize(height_, entry->scale);
  BufferPool::Buffer pixels;
  std::string problem;
  bool ok = false;
  try {
    pixels = BufferPool::shared().take(static_cast<size_t>(sw) * sh * 4);
    const Block& block = blocks_[entry->position];
    ok = decode(*file_, block.offset, block.size, format_, width_, height_, entry->scale, pixels.get(), &problem);
  } catch (const std::bad_alloc&) {
    pixels.reset();
    problem = "out of memory while decoding";
  }
  {
    std::lock_guard lock(mutex_);
    entry->state = Entry::kDone;
    // Running out of memory leaves no pixels, which must not count as success.
    entry->ok = ok && pixels;
    entry->problem = std::move(problem);
    // Nobody will take the pixels of a dropped entry: free them now.
    if (!entry->dropped) entry->pixels = std::move(pixels);
  }
  finished_.notify_all();
}

bool ColorReadAhead::take(size_t position, int scale, BufferPool::Buffer* pixels, bool* ok,
                          std::string* problem) {
  std::unique_lock lock(mutex_);
  auto it = entries_.find(position);
  if (it == entries_.end() || it->second->scale != scale) return false;
  // This reference keeps the entry alive after it leaves the map. From here readAt(), setDepth()
  // and cancel() can no longer drop it, so a running decode still delivers its pixels to this
  // caller.
  std::shared_ptr<Entry> entry = it->second;
  entries_.erase(it);
  if (entry->state == Entry::kQueued) {
    // Quicker to decode it here than to wait behind other work.
    entry->dropped = true;
    return false;
  }
  // All entries share one condition variable, so a wake-up may be for another decode and the state
  // is checked again.
  finished_.wait(lock, [&] { return entry->state == Entry::kDone; });
  if (!entry->pixels && entry->ok) return false;
  *pixels = std::move(entry->pixels);
  *ok = entry->ok;
  *problem = std::move(entry->problem);
  return true;
}

void ColorReadAhead::cancel() {
  std::lock_guard lock(mutex_);
  // The flag stays set, so later readAt() calls queue nothing.
  cancelled_ = true;
  for (auto& [position, entry] : entries_) entry->dropped = true;
  entries_.clear();
}

size_t ColorReadAhead::pending() const {
  std::lock_guard lock(mutex_);
  size_t n = 0;
  for (const auto& [position, entry] : entries_) n += entry->state != Entry::kDone;
  return n;
}

}  // namespace k4a
