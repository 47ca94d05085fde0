/*
 * Decodes a PNG from disk into tightly packed rows by one of two libpng routes. The simplified API
 * opens the header and settles size and sample format. It also finishes 8-bit output, while 16-bit
 * grey is reopened with the classic API so that its samples arrive unconverted. Only the buffer
 * that bitDepth names is filled.
 */
#include "PngImage.h"

#include <png.h>

#include <cstdio>
#include <memory>

namespace {

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

} // namespace

bool PngImage::read(const std::string& path, std::string& error)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        error = path + ": " + image.message;
        return false;
    }
    // Checked before a buffer is sized from the header. The image holds decoder state after a
    // successful begin, so this exit has to free it.
    if (image.width > 16384 || image.height > 16384) {
        png_image_free(&image);
        error = path + ": " + std::to_string(image.width) + " x " + std::to_string(image.height) + " is too large";
        return false;
    }
    const bool grey = !(image.format & PNG_FORMAT_FLAG_COLOR);
    const bool sixteen = (image.format & PNG_FORMAT_FLAG_LINEAR) != 0;
    width = int(image.width);
    height = int(image.height);
    channels = grey ? 1 : 3;
    // Only grey keeps 16 bits: a 16-bit colour file is converted to 8-bit RGB.
    bitDepth = grey && sixteen ? 16 : 8;
    bool ok;
    if (bitDepth == 16) {
        image.format = PNG_FORMAT_LINEAR_Y;
        pixels16.resize(size_t(width) * height);
        // The simplified API would apply gamma to linear data; 16-bit maps are read raw below.
        png_image_free(&image);
        ok = false;
        std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
        // Row pointers live outside the setjmp region: libpng's error path longjmps over it.
        std::vector<png_bytep> rows(static_cast<size_t>(height));
        for (int y = 0; y < height; ++y)
            rows[size_t(y)] = reinterpret_cast<png_bytep>(&pixels16[size_t(y) * width]);
        png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png ? png_create_info_struct(png) : nullptr;
        // A libpng error returns here with a nonzero value, which skips the body and reaches the
        // destroy call with ok still false.
        if (file && png && info && !setjmp(png_jmpbuf(png))) {
            png_init_io(png, file.get());
            png_read_info(png, info);
            png_set_swap(png); // big-endian samples into little-endian memory
            png_read_update_info(png, info);
            // A row of 640 pixels must take 1280 bytes. Grey with alpha would take 2560 and
            // overrun the rows set up above, so it is refused.
            if (png_get_rowbytes(png, info) == size_t(width) * 2) {
                png_read_image(png, rows.data());
                ok = true;
            }
        }
        png_destroy_read_struct(&png, &info, nullptr);
        if (!ok)
            error = path + ": cannot read the 16-bit image";
        return ok;
    }
    image.format = grey ? PNG_FORMAT_GRAY : PNG_FORMAT_RGB;
    pixels8.resize(PNG_IMAGE_SIZE(image));
    ok = png_image_finish_read(&image, nullptr, pixels8.data(), 0, nullptr) != 0;
    if (!ok)
        error = path + ": " + image.message;
    png_image_free(&image);
    return ok;
}
