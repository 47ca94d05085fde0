#include "app/ProcessingContext.h"

#include "source/SteadyClock.h"

#include <chrono>
#include <utility>

void processingLoop(ProcessingContext c)
{
    c.firstRendererCreated.wait();
    c.firstRendererCreated.notify();

    while (!c.stopRequested.load(std::memory_order_relaxed)) {
        c.frameReady.waitAndClear();
        if (c.stopRequested.load(std::memory_order_relaxed))
            return;
        // Taken out, not copied: a slot that kept the set would hold its clouds after the
        // source that made them is gone.
        PointCloudSet clouds = std::move(c.inputSlot);
        c.inputSlot.clear();

        const int64_t t0 = nowNs();
        c.filterSemaphore.wait();
        for (const auto& filter : c.filterPipeline)
            if (filter->enabled.load(std::memory_order_relaxed))
                filter->apply(clouds);
        c.filterSemaphore.notify();
        const int64_t t1 = nowNs();
        const float filterUs = float((t1 - t0) / 1000);
        c.filterTimeMs.store(filterUs * 0.001f * 0.1f + c.filterTimeMs.load(std::memory_order_relaxed) * 0.9f,
                             std::memory_order_relaxed);

        const int64_t t2 = nowNs();
        c.renderSemaphore.wait();
        // `publishedClouds` keeps every camera (the markers show them all); the renderer gets
        // what is to be drawn.
        if (c.currentRenderer)
            c.currentRenderer->setPointClouds(c.cameraSelection ? c.cameraSelection->apply(clouds) : clouds);
        c.publishedClouds = clouds;
        c.renderSemaphore.notify();
        const int64_t t3 = nowNs();
        c.integrationTimeMs.store(float((t3 - t2) / 1000) * 0.001f, std::memory_order_relaxed);

        c.slotFree.notify();
    }
}
