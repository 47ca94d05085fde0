#pragma once

#include "app/PointCloudFilter.h"
#include "app/Semaphore.h"

#include <memory>
#include <vector>

// An edit of the filter pipeline chosen by a button of the filter panel, run once after the
// list has been drawn so the list never changes under its own loop. It holds the filter
// lock while it touches the list, as the processing thread does while it walks it.
class FilterAction {
public:
    enum class Kind { MoveUp, MoveDown, Remove };

    FilterAction(Kind kind, int index, Semaphore& filterSemaphore,
                 std::vector<std::shared_ptr<PointCloudFilter>>& filterPipeline)
        : kind(kind), index(index), filterSemaphore(filterSemaphore), filterPipeline(filterPipeline)
    {
    }

    void run();

    Kind kind;
    int index;

private:
    Semaphore& filterSemaphore;
    std::vector<std::shared_ptr<PointCloudFilter>>& filterPipeline;
};
