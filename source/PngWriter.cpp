/*
 * Turns a pixel buffer in memory into a PNG file through libpng. The public writers only pick
 * channel count and bit depth; one shared routine opens the file, builds a table of row pointers
 * and writes header, rows and end in that order. A detected failure fills `error`, which must not
 * be null, and returns false.
 */
#include "source/PngWriter.h"

#include <png.h>

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

bool PngWriter::writeRgb(const std::string& path, const uint8_t* rgb, int width, int height, std::string* error,
                         bool bottomRowFirst)
{
    return write(path, rgb, width, height, 3, 8, error, bottomRowFirst);
}

bool PngWriter::writeGray8(const std::string& path, const uint8_t* values, int width, int height, std::string* error)
{
    return write(path, values, width, height, 1, 8, error);
}

bool PngWriter::writeGray16(const std::string& path, const uint16_t* values, int width, int height, std::string* error)
{
    return write(path, values, width, height, 1, 16, error);
}

bool PngWriter::write(const std::string& path, const void* pixels, int width, int height, int channels, int bitDepth,
                      std::string* error, bool bottomRowFirst)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        *error = path + ": cannot create file: " + std::strerror(errno);
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, nullptr);
        std::fclose(file);
        *error = path + ": libpng could not be initialised";
        return false;
    }
    // Rows are packed without padding: 640 pixels take 640 * 3 * 1 = 1920 bytes as RGB and 640 * 1
    // * 2 = 1280 as 16-bit grey.
    const size_t rowBytes = static_cast<size_t>(width) * channels * (bitDepth / 8);
    std::vector<png_bytep> rows(static_cast<size_t>(height));
    // Flipping only reorders pointers, no pixel is copied: with three rows and the bottom first,
    // rows[0] points at source row 2.
    for (int y = 0; y < height; ++y)
        rows[y] = const_cast<png_bytep>(static_cast<const uint8_t*>(pixels) +
                                        rowBytes * size_t(bottomRowFirst ? height - 1 - y : y));
    // Without a handler of our own, libpng reports errors by jumping back here, so this must
    // precede the writing calls. `rows` is built before it, so the jump skips no destructor.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        *error = path + ": writing the PNG failed";
        return false;
    }
    png_init_io(png, file);
    // Ground truth is written often (per camera and frame): speed over size.
    png_set_compression_level(png, 2);
    png_set_IHDR(png, info, width, height, bitDepth, channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    if (bitDepth == 16 && std::endian::native == std::endian::little)
        png_set_swap(png); // PNG stores 16-bit samples big-endian
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Buffered bytes may reach the disk only now, so a full disk can first show here.
    if (std::fclose(file) != 0) {
        *error = path + ": writing failed: " + std::strerror(errno);
        return false;
    }
    return true;
}
