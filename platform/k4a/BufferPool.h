// Large buffers (decoded frames, clouds) recycled from frame to frame instead of going back to
// the system: touching fresh memory costs more than the frame's own work on it (about 0.6 ms
// per MB in 4 KB pages on a virtual machine), and every mapping the process makes or drops
// stalls all its threads that are touching fresh memory at that moment. So the buffers are
// carved from one address range reserved once, and fresh ones are populated in one call; a
// released buffer waits for the next request of its size, up to a bound on what waits, and
// beyond that its pages go back to the system while its addresses wait. (Huge pages are not
// asked for: on a fragmented machine each one can stall for compaction.) Small buffers come
// from the heap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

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
    std::shared_ptr<T[]> shared(size_t count)
    {
        Buffer buffer = take(count * sizeof(T));
        const size_t size = buffer.get_deleter().size;
        return std::shared_ptr<T[]>(reinterpret_cast<T*>(buffer.release()),
                                    [size](T* p) { Release{size}(reinterpret_cast<uint8_t*>(p)); });
    }
    // Returns the pages of what waits to the system.
    void trim();
    // Bytes of released buffers whose pages are kept for reuse.
    size_t keptBytes() const;

    static constexpr size_t kPooled = size_t(256) << 10; // smaller buffers use the heap

private:
    void give(uint8_t* buffer, size_t size);
    bool inRange(const uint8_t* buffer) const;

    mutable std::mutex mutex_;
    std::multimap<size_t, uint8_t*> warm_; // released, pages kept
    std::multimap<size_t, uint8_t*> cold_; // released, pages returned
    size_t warmBytes_ = 0;
    const size_t limit_;
    uint8_t* range_ = nullptr; // reserved once; null if that failed
    size_t rangeSize_ = 0;
    size_t used_ = 0; // carved so far
};

} // namespace k4a
