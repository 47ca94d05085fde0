#include "platform/k4a/WorkerPool.h"
#include "platform/k4a/k4a.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <vector>

// Work someone waits for now runs on threads of its own: with every decoding worker busy, an
// urgent task still starts at once, and as many run side by side as there are urgent workers.
TEST(WorkerPool, UrgentTasksRunWhileEveryDecodingWorkerIsBusy)
{
    k4a::WorkerPool& decoders = k4a::WorkerPool::shared();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::vector<std::promise<void>> started(decoders.threadCount());
    for (auto& s : started)
        decoders.submit([&s, released] {
            s.set_value();
            released.wait();
        });
    for (auto& s : started)
        s.get_future().wait();

    const size_t urgent = k4a_workers_urgent_count();
    EXPECT_EQ(urgent, std::max<size_t>(k4a_workers_available_cores(), 2) - 1);
    std::vector<std::promise<void>> ran(urgent);
    std::promise<void> finish;
    std::shared_future<void> finished = finish.get_future().share();
    for (auto& r : ran)
        k4a_workers_submit_urgent([&r, finished] {
            r.set_value();
            finished.wait(); // each holds its thread: all must be running at once
        });
    bool allRan = true;
    for (auto& r : ran)
        allRan &= r.get_future().wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    EXPECT_TRUE(allRan) << "an urgent task waited for the decoding workers";
    finish.set_value();
    release.set_value();
    k4a_workers_wait_idle();
}
