/*
 * Applies one move or removal to the shared filter list under its lock. Edits that do not fit the
 * list, such as moving the first filter up, change nothing.
 */
#include "app/FilterAction.h"

#include <utility>

void FilterAction::run()
{
    filterSemaphore.wait();
    // Counted after the lock is taken; each case then breaks rather than returns, so the notify
    // below is reached.
    const int count = int(filterPipeline.size());
    switch (kind) {
    case Kind::MoveUp:
        if (index > 0 && index < count)
            std::swap(filterPipeline[size_t(index)], filterPipeline[size_t(index) - 1]);
        break;
    case Kind::MoveDown:
        if (index >= 0 && index + 1 < count)
            std::swap(filterPipeline[size_t(index)], filterPipeline[size_t(index) + 1]);
        break;
    case Kind::Remove:
        if (index >= 0 && index < count)
            filterPipeline.erase(filterPipeline.begin() + index);
        break;
    }
    filterSemaphore.notify();
}
