#pragma once

#include <condition_variable>
#include <mutex>

// Counting semaphore; the threads of the viewer use four of them for locking and hand-off.
class Semaphore {
public:
    explicit Semaphore(int initialCount) : count(initialCount) {}
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    void wait();
    void waitAndClear();
    void notify();

private:
    std::mutex mutex;
    std::condition_variable condition;
    int count;
};
