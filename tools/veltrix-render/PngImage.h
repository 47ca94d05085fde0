#pragma once

#include <cstdint>
#include <string>
#include <vector>

// PNG files the render tool reads: 8-bit RGB images and 8- or 16-bit grey maps, rows top first.
class PngImage {
public:
    int width = 0;
    int height = 0;
    int channels = 0; // 1 or 3 after reading (grey or RGB; alpha is dropped)
    int bitDepth = 8; // 8 or 16
    std::vector<uint8_t> pixels8;
    std::vector<uint16_t> pixels16;

    // Reads a PNG; false with a message naming the file on any problem.
    bool read(const std::string& path, std::string& error);
};
