// The recording layer's worker threads: one pool per process, as many threads as the cores
// this process may run on (its affinity mask, which `taskset` and the benchmarks narrow),
// started on first use. Tasks run in the order given.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace k4a {

class WorkerPool {
public:
    static WorkerPool& shared();

    explicit WorkerPool(size_t threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    size_t threadCount() const { return threads_.size(); }
    void submit(std::function<void()> task);
    // Blocks until no task is queued or running (for tests and orderly shutdowns).
    void waitIdle();

    // Cores in this process's affinity mask (at least 1).
    static size_t availableCores();

private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_, idle_;
    std::deque<std::function<void()>> tasks_;
    size_t running_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

} // namespace k4a
