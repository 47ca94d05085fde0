// Large buffers (decoded frames, clouds) recycled from frame to frame instead of going back to
// the system: touching fresh memory costs more than the frame's own work on it (about 0.6 ms
// per MB in 4 KB pages on a virtual machine). A released buffer waits for the next request
// of its size, up to a bound on what waits; fresh ones are mapped 2 MB aligned, asked for
// huge pages and populated in one call. Small buffers come from the heap as usual.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace k4a {

class BufferPool {
 public:
  // Gives a buffer back to the pool it came from.
  struct Release {
    size_t size = 0;
    void operator()(uint8_t* buffer) const;
  };
  using Buffer = std::unique_ptr<uint8_t[], Release>;

  static BufferPool& shared();

  explicit BufferPool(size_t keptBytes);
  ~BufferPool();
  BufferPool(const BufferPool&) = delete;
  BufferPool& operator=(const BufferPool&) = delete;

  // At least size bytes, uninitialised; throws std::bad_alloc when there is no memory.
  Buffer take(size_t size);
  template <typename T>
  std::shared_ptr<T[]> shared(size_t count) {
    Buffer buffer = take(count * sizeof(T));
    const size_t size = buffer.get_deleter().size;
    return std::shared_ptr<T[]>(reinterpret_cast<T*>(buffer.release()),
                                [size](T* p) { Release{size}(reinterpret_cast<uint8_t*>(p)); });
  }
  // Returns what waits to the system.
  void trim();
  size_t keptBytes() const;

  static constexpr size_t kPooled = size_t(1) << 20;  // smaller buffers use the heap

 private:
  void give(uint8_t* buffer, size_t size);
  static uint8_t* map(size_t size);
  static void unmap(uint8_t* buffer, size_t size);

  mutable std::mutex mutex_;
  std::multimap<size_t, uint8_t*> waiting_;
  size_t waitingBytes_ = 0;
  const size_t limit_;
};

}  // namespace k4a
