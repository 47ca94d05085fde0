// Camera calls for Azure Kinect recordings, the one include for callers of the layer: the
// types (k4a_types.h), the camera maker's calls (k4a_calls.h), our own added calls
// (k4a_extensions.h) and handles that release themselves (k4a_handles.h).
#pragma once

#include "platform/k4a/k4a_calls.h"
#include "platform/k4a/k4a_extensions.h"
#include "platform/k4a/k4a_handles.h"
#include "platform/k4a/k4a_types.h"
