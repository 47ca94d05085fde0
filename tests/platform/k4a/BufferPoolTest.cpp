// Large buffers come back for the next request of their size with their pages; trimmed ones
// come back without (reading as zeros); small ones are ordinary heap memory.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/k4a/BufferPool.h"

namespace {

TEST(BufferPool, ReleasedBuffersServeTheNextRequestOfTheirSize)
{
    k4a::BufferPool& pool = k4a::BufferPool::shared();
    const size_t size = (size_t(3) << 20) + 123; // a size no other test asks for
    uint8_t* first = nullptr;
    {
        k4a::BufferPool::Buffer a = pool.take(size);
        ASSERT_NE(a, nullptr);
        std::memset(a.get(), 0xAB, size);
        first = a.get();
    }
    const size_t kept = pool.keptBytes();
    EXPECT_GE(kept, size);
    {
        k4a::BufferPool::Buffer b = pool.take(size);
        EXPECT_EQ(b.get(), first);
        EXPECT_EQ(b.get()[size - 1], 0xAB) << "a recycled buffer keeps its pages";
        EXPECT_EQ(pool.keptBytes(), kept - b.get_deleter().size);
        // Another size gets other memory.
        k4a::BufferPool::Buffer other = pool.take(size * 2);
        EXPECT_NE(other.get(), first);
    }
    pool.trim();
    EXPECT_EQ(pool.keptBytes(), 0u);
    {
        k4a::BufferPool::Buffer c = pool.take(size);
        EXPECT_EQ(c.get(), first) << "the addresses wait after their pages went";
        size_t nonZero = 0;
        for (size_t i = 0; i < size; i += 4096)
            nonZero += c.get()[i] != 0;
        EXPECT_EQ(nonZero, 0u) << "trimmed pages went back to the system";
    }
    // Small buffers are plain heap memory, freed as such.
    k4a::BufferPool::Buffer small = pool.take(1000);
    ASSERT_NE(small, nullptr);
    small.get()[999] = 1;
    EXPECT_LT(small.get_deleter().size, k4a::BufferPool::kPooled);
}

} // namespace
