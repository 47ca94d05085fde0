#include "platform/k4a/BufferPool.h"

#include <sys/mman.h>

#include <new>

namespace k4a {

namespace {

constexpr size_t kPage = 4096;
constexpr size_t kHugePage = size_t(2) << 20;

size_t pages(size_t size) { return (size + kPage - 1) / kPage * kPage; }

}  // namespace

BufferPool& BufferPool::shared() {
  // Enough for the frames of several seven-camera sets in flight.
  static BufferPool* pool = new BufferPool(size_t(512) << 20);  // lives as long as any buffer
  return *pool;
}

BufferPool::BufferPool(size_t keptBytes) : limit_(keptBytes) {}

BufferPool::~BufferPool() { trim(); }

void BufferPool::Release::operator()(uint8_t* buffer) const {
  if (!buffer) return;
  if (size < kPooled)
    delete[] buffer;
  else
    BufferPool::shared().give(buffer, size);
}

uint8_t* BufferPool::map(size_t size) {
  // Over-map by a huge page to align the start, then hand the slack back.
  const size_t length = size + kHugePage;
  void* raw = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + kHugePage - 1) & ~uintptr_t(kHugePage - 1);
  if (aligned > start) munmap(raw, aligned - start);
  const uintptr_t end = start + length;
  if (end > aligned + size) munmap(reinterpret_cast<void*>(aligned + size), end - (aligned + size));
  auto* buffer = reinterpret_cast<uint8_t*>(aligned);
  // Both are hints: without them the pages come one fault at a time.
  madvise(buffer, size, MADV_HUGEPAGE);
#ifdef MADV_POPULATE_WRITE
  madvise(buffer, size, MADV_POPULATE_WRITE);
#endif
  return buffer;
}

void BufferPool::unmap(uint8_t* buffer, size_t size) { munmap(buffer, size); }

BufferPool::Buffer BufferPool::take(size_t size) {
  if (size < kPooled) return Buffer(new uint8_t[size], Release{size});
  const size_t key = pages(size);
  {
    std::lock_guard lock(mutex_);
    auto it = waiting_.find(key);
    if (it != waiting_.end()) {
      uint8_t* buffer = it->second;
      waiting_.erase(it);
      waitingBytes_ -= key;
      return Buffer(buffer, Release{key});
    }
  }
  return Buffer(map(key), Release{key});
}

void BufferPool::give(uint8_t* buffer, size_t size) {
  {
    std::lock_guard lock(mutex_);
    if (waitingBytes_ + size <= limit_) {
      waiting_.emplace(size, buffer);
      waitingBytes_ += size;
      return;
    }
  }
  unmap(buffer, size);
}

void BufferPool::trim() {
  std::multimap<size_t, uint8_t*> waiting;
  {
    std::lock_guard lock(mutex_);
    waiting.swap(waiting_);
    waitingBytes_ = 0;
  }
  for (auto& [size, buffer] : waiting) unmap(buffer, size);
}

size_t BufferPool::keptBytes() const {
  std::lock_guard lock(mutex_);
  return waitingBytes_;
}

}  // namespace k4a
