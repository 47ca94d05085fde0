#pragma once

#include <cstdint>

// Counts the bytes that reach OpenGL from client memory: buffer data and texture images
// given a pointer while no pixel-unpack buffer is bound. It replaces the loader's entry
// points, so it sees every call of every renderer without their cooperation.
class UploadCounter {
public:
    // Needs the GL entry points loaded; installs the counting wrappers once.
    static void install();
    static void reset();
    static uint64_t bytes();

    // Bytes per pixel of a client-memory image of this format and type (0 when unknown).
    static uint64_t pixelBytes(unsigned format, unsigned type);
};
