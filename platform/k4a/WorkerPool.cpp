/*
 * Runs submitted closures on a fixed set of threads. Submitting queues a task and wakes one
 * worker, which pops it and runs it with the mutex released. The queue, the running count and the
 * stop flag are all guarded by that mutex.
 */
#include "platform/k4a/WorkerPool.h"

#include <sched.h>

#include <algorithm>

namespace k4a {

size_t WorkerPool::availableCores()
{
    cpu_set_t mask;
    CPU_ZERO(&mask);
    if (sched_getaffinity(0, sizeof mask, &mask) == 0)
        return std::max(1, CPU_COUNT(&mask));
    // hardware_concurrency may return 0 when the count is unknown, hence the floor of 1.
    return std::max(1u, std::thread::hardware_concurrency());
}

WorkerPool& WorkerPool::shared()
{
    static WorkerPool pool(availableCores());
    return pool;
}

WorkerPool::WorkerPool(size_t threads)
{
    threads_.reserve(threads);
    // A request for 0 threads still starts one, or queued tasks would never run.
    for (size_t i = 0; i < std::max<size_t>(threads, 1); ++i)
        threads_.emplace_back([this] { run(); });
}

WorkerPool::~WorkerPool()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // Tasks still queued are discarded, while those already running finish before the joins
        // return.
        tasks_.clear();
    }
    wake_.notify_all();
    for (auto& t : threads_)
        t.join();
}

void WorkerPool::submit(std::function<void()> task)
{
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void WorkerPool::waitIdle()
{
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return tasks_.empty() && running_ == 0; });
}

void WorkerPool::run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
        if (stopping_)
            return;
        std::function<void()> task = std::move(tasks_.front());
        tasks_.pop_front();
        // Counted under the same lock as the pop, so waitIdle cannot see an empty queue and miss
        // this task.
        ++running_;
        lock.unlock();
        // A task reports its own failures; one that throws is dropped, not the process.
        try {
            task();
        } catch (...) {
        }
        task = nullptr; // its captures go before the pool counts it done
        lock.lock();
        --running_;
        if (tasks_.empty() && running_ == 0)
            idle_.notify_all();
    }
}

} // namespace k4a
