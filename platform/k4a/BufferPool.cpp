#include "platform/k4a/BufferPool.h"

#include <sys/mman.h>

#include <new>

namespace k4a {

namespace {

constexpr size_t kPage = 4096;
// Addresses only: pages are backed when touched. Enough for buffered loads far beyond RAM.
constexpr size_t kReserved = size_t(256) << 30;

size_t pages(size_t size)
{
    return (size + kPage - 1) / kPage * kPage;
}

} // namespace

BufferPool& BufferPool::shared()
{
    // What a seven-camera set releases per frame, high-resolution colour included.
    static BufferPool* pool = new BufferPool(size_t(256) << 20); // lives as long as any buffer
    return *pool;
}

BufferPool::BufferPool(size_t keptBytes) : limit_(keptBytes)
{
    void* range = mmap(nullptr, kReserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (range != MAP_FAILED) {
        range_ = static_cast<uint8_t*>(range);
        rangeSize_ = kReserved;
    }
}

BufferPool::~BufferPool()
{
    if (range_)
        munmap(range_, rangeSize_);
}

void BufferPool::Release::operator()(uint8_t* buffer) const
{
    if (!buffer)
        return;
    if (size < kPooled)
        delete[] buffer;
    else
        BufferPool::shared().give(buffer, size);
}

bool BufferPool::inRange(const uint8_t* buffer) const
{
    return range_ && buffer >= range_ && buffer < range_ + rangeSize_;
}

BufferPool::Buffer BufferPool::take(size_t size)
{
    if (size < kPooled)
        return Buffer(new uint8_t[size], Release{size});
    const size_t key = pages(size);
    uint8_t* fresh = nullptr;
    {
        std::lock_guard lock(mutex_);
        auto it = warm_.find(key);
        if (it != warm_.end()) {
            uint8_t* buffer = it->second;
            warm_.erase(it);
            warmBytes_ -= key;
            return Buffer(buffer, Release{key});
        }
        if ((it = cold_.find(key)) != cold_.end()) {
            fresh = it->second;
            cold_.erase(it);
        } else if (range_ && used_ + key <= rangeSize_) {
            fresh = range_ + used_;
            used_ += key;
        }
    }
    if (fresh) {
        // Its pages in one call rather than one fault each (a hint: faults follow if refused).
#ifdef MADV_POPULATE_WRITE
        madvise(fresh, key, MADV_POPULATE_WRITE);
#endif
        return Buffer(fresh, Release{key});
    }
    // The range is used up (or could not be reserved): a mapping of its own.
    void* mapped = mmap(nullptr, key, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        throw std::bad_alloc();
    return Buffer(static_cast<uint8_t*>(mapped), Release{key});
}

void BufferPool::give(uint8_t* buffer, size_t size)
{
    if (!inRange(buffer)) {
        munmap(buffer, size);
        return;
    }
    std::lock_guard lock(mutex_);
    if (warmBytes_ + size <= limit_) {
        warm_.emplace(size, buffer);
        warmBytes_ += size;
        return;
    }
    // Its pages go back; the addresses stay for a buffer of this size. (Unlike unmapping, this
    // does not hold up the other threads' page faults.)
    madvise(buffer, size, MADV_DONTNEED);
    cold_.emplace(size, buffer);
}

void BufferPool::trim()
{
    std::lock_guard lock(mutex_);
    for (auto& [size, buffer] : warm_) {
        madvise(buffer, size, MADV_DONTNEED);
        cold_.emplace(size, buffer);
    }
    warm_.clear();
    warmBytes_ = 0;
}

size_t BufferPool::keptBytes() const
{
    std::lock_guard lock(mutex_);
    return warmBytes_;
}

} // namespace k4a
