/*
 * A mutex-guarded count with a condition variable: wait() takes one permit, waitAndClear() takes
 * all that have piled up.
 */
#include "app/Semaphore.h"

void Semaphore::wait()
{
    std::unique_lock lock(mutex);
    condition.wait(lock, [this] { return count > 0; });
    --count;
}

void Semaphore::waitAndClear()
{
    std::unique_lock lock(mutex);
    condition.wait(lock, [this] { return count > 0; });
    count = 0;
}

void Semaphore::notify()
{
    std::lock_guard lock(mutex);
    ++count;
    condition.notify_one();
}
