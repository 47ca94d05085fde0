#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The entry points shared by the libFuzzer programs and the regression test, so a finding
// replays through exactly the code that found it. Each takes a file, as the viewer does; the
// byte form writes the bytes to a scratch file of this process first.
class FuzzTargets {
public:
    // Opens a recording, reads its configuration and calibration, reads every capture with
    // its colour decoded, runs both transformations and seeks with every origin.
    static void recording(const std::string& path);
    // The same file as one camera of the frame source: indexed, then frames looked up and
    // converted into clouds, with and without the high-resolution encoding.
    static void stream(const std::string& path);
    // Parses a calibration attachment for several modes and projects points through it.
    static void calibrationJson(const std::string& path);
    // Loads a cameraconfig.json and reads all seven cameras.
    static void datasetConfiguration(const std::string& path);
    // Reads an OBJ model into triangles (the CPU side of a mesh).
    static void objMesh(const std::string& path);

    // Runs target `name` ("recording", "stream", "calibration", "configuration", "obj") on bytes.
    // False for an unknown name.
    static bool runBytes(const std::string& name, const uint8_t* data, size_t size);
    static bool runFile(const std::string& name, const std::string& path);

    // The scratch file that holds the bytes under test (one per process and target).
    static std::string scratchPath(const std::string& name);
};
