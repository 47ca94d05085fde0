/*
 * Opens one camera of a dataset as a stream that already has its index, and checks two clouds for
 * equal size and identical position and colour bytes.
 */
#pragma once

// Streams of one camera of a generated dataset, opened and indexed as the streamer does, and
// the comparison of two clouds byte for byte.
#include "source/AzureKinectMKVStream.h"
#include "source/DatasetConfiguration.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>

inline std::shared_ptr<AzureKinectMKVStream> openCamera(const std::string& config, int camera, bool buffered,
                                                        const std::atomic<bool>& highRes, int maxFrames = 1000,
                                                        int startFrame = 0)
{
    DatasetConfiguration c(config);
    const auto cam = c.camera(camera);
    auto stream = std::make_shared<AzureKinectMKVStream>(cam.recordingPath, cam.transform, highRes, buffered, maxFrames,
                                                         startFrame);
    // Drops what buildIndex prints. gtest allows one stdout capture at a time, so a caller must
    // not be capturing when it calls this.
    testing::internal::CaptureStdout();
    stream->buildIndex();
    testing::internal::GetCapturedStdout();
    return stream;
}

inline bool sameCloud(const OrganizedPointCloud& a, const OrganizedPointCloud& b)
{
    const size_t n = size_t(a.width) * a.height;
    // Sizes go first: n comes from `a` alone, and && stops before memcmp could read past a smaller
    // `b`.
    return a.width == b.width && a.height == b.height &&
           std::memcmp(a.positions.get(), b.positions.get(), n * 16) == 0 &&
           std::memcmp(a.colors.get(), b.colors.get(), n * 4) == 0;
}
