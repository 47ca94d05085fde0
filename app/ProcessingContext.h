#pragma once

#include "app/CameraSelection.h"
#include "app/PointCloudFilter.h"
#include "app/Semaphore.h"
#include "render/Renderer.h"

#include <atomic>
#include <memory>
#include <vector>

// What the processing thread reaches of the main loop's state.
struct ProcessingContext {
    Semaphore& renderSemaphore;
    std::shared_ptr<Renderer>& currentRenderer;
    std::vector<std::shared_ptr<PointCloudFilter>>& filterPipeline;
    PointCloudSet& publishedClouds;
    std::atomic<float>& filterTimeMs;
    std::atomic<float>& integrationTimeMs;
    std::atomic<bool>& stopRequested;
    PointCloudSet& inputSlot;
    Semaphore& frameReady;
    Semaphore& slotFree;
    Semaphore& filterSemaphore;
    // Signalled once the main loop has made its first renderer (and at shutdown), so the
    // thread sleeps instead of spinning before that.
    Semaphore& firstRendererCreated;
    // Which cameras the renderer gets, and tinted or not; none: every camera as it comes.
    const CameraSelection* cameraSelection = nullptr;
};

// Body of the processing thread: takes each set from the slot, filters it, hands it to the
// renderer, and only then frees the slot, so a source is never more than a frame ahead.
//
// `publishedClouds` is written here, under `renderSemaphore`, together with the renderer's
// set, so the main loop (which reads it under the same semaphore) always sees the set the
// renderer last got. Frames keep flowing while no renderer exists (an unknown technique),
// so a source being destroyed never waits forever in its callback.
void processingLoop(ProcessingContext context);
