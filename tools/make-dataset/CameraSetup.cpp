/*
 * Finds the device time of a camera's first capture, or 0 without frames.
 */
#include "tools/make-dataset/CameraSetup.h"

#include <algorithm>

uint64_t CameraSetup::firstTimestampUsec() const
{
    if (depthTimestampsUsec.empty())
        return 0;
    return hasColor[0] ? std::min(depthTimestampsUsec[0], colorTimestampsUsec[0]) : depthTimestampsUsec[0];
}
