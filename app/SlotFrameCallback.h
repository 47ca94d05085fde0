#pragma once

#include "app/Semaphore.h"
#include "source/OrganizedPointCloud.h"

// The main loop's `frameCallback`: puts a source's frame set into the single hand-off slot,
// blocking while the previous set is still on its way to the renderer.
struct SlotFrameCallback {
    PointCloudSet& inputSlot;
    Semaphore& frameReady;
    Semaphore& slotFree;

    void operator()(PointCloudSet clouds) const
    {
        slotFree.waitAndClear();
        inputSlot = std::move(clouds);
        frameReady.notify();
    }
};
