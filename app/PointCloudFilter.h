#pragma once

#include "source/OrganizedPointCloud.h"

#include <atomic>
#include <cstdint>

// One stage of the filter pipeline between the source and the renderer. It changes a frame
// set by editing the vector (dropping or replacing entries), never a cloud in place: clouds
// are shared read-only.
class PointCloudFilter {
public:
    virtual void apply(PointCloudSet& clouds) = 0;

    int32_t id = 0;
    std::atomic<bool> enabled{true};

protected:
    ~PointCloudFilter() = default;
};
