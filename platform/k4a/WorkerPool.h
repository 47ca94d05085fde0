// The recording layer's worker threads: one pool per process, as many threads as the cores
// this process may run on (its affinity mask, which `taskset` and the benchmarks narrow),
// started on first use. Tasks run in the order given, urgent ones before all others.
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
    // Urgent: work someone is waiting for now, which goes before work for later (reading ahead).
    enum Priority { kLater, kUrgent };
    void submit(std::function<void()> task, Priority priority = kLater);
    // Blocks until no task is queued or running (for tests and orderly shutdowns).
    void waitIdle();

    // Cores in this process's affinity mask (at least 1).
    static size_t availableCores();

private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_, idle_;
    std::deque<std::function<void()>> tasks_;
    size_t urgent_ = 0; // the first tasks_ that are urgent, in the order given
    size_t running_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

} // namespace k4a
