#pragma once

#include <cstdint>
#include <string>

// Writes PNG images: 8-bit RGB or grey, and 16-bit grey (millimetres), rows top first unless
// said otherwise (GL reads the bottom row first).
class PngWriter {
public:
    static bool writeRgb(const std::string& path, const uint8_t* rgb, int width, int height, std::string* error,
                         bool bottomRowFirst = false);
    static bool writeGray8(const std::string& path, const uint8_t* values, int width, int height, std::string* error);
    static bool writeGray16(const std::string& path, const uint16_t* values, int width, int height, std::string* error);

private:
    static bool write(const std::string& path, const void* pixels, int width, int height, int channels, int bitDepth,
                      std::string* error, bool bottomRowFirst = false);
};
