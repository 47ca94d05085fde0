/*
 * Counts the bytes that OpenGL calls hand over from the program's own memory. Installing puts
 * wrappers in place of six of GLAD's function pointers; each wrapper adds its size to one shared
 * counter and passes the call on unchanged. Data that reaches the GPU by another route, such as a
 * mapped buffer, is not counted. To measure a stretch of work, install once, reset before it and
 * read the total after it.
 */
#include "UploadCounter.h"

#include "gl/GL.h"

#include <atomic>

namespace {

// Atomic, so the total can be read or reset on another thread than the one making the GL calls.
std::atomic<uint64_t> counted{0};
bool installed = false;

// Null until install() fills them; the wrappers that use them are reachable only from then on.
PFNGLBUFFERDATAPROC realBufferData = nullptr;
PFNGLBUFFERSUBDATAPROC realBufferSubData = nullptr;
PFNGLTEXIMAGE2DPROC realTexImage2D = nullptr;
PFNGLTEXSUBIMAGE2DPROC realTexSubImage2D = nullptr;
PFNGLTEXIMAGE3DPROC realTexImage3D = nullptr;
PFNGLTEXSUBIMAGE3DPROC realTexSubImage3D = nullptr;

// Null pixels only reserve storage. With a pixel unpack buffer bound, the pointer is an offset
// into that buffer, so the data is already with OpenGL.
bool fromClientMemory(const void* pixels)
{
    if (!pixels)
        return false;
    GLint unpackBuffer = 0;
    glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &unpackBuffer);
    return unpackBuffer == 0;
}

// Counts the pixels alone, without padding between rows: 1920 x 1080 x 1 in RGBA bytes adds
// 8294400. The factors are widened first, so a large volume does not overflow.
void countImage(GLsizei w, GLsizei h, GLsizei d, GLenum format, GLenum type, const void* pixels)
{
    if (fromClientMemory(pixels) && w > 0 && h > 0 && d > 0)
        counted += uint64_t(w) * uint64_t(h) * uint64_t(d) * UploadCounter::pixelBytes(format, type);
}

void GLAD_API_PTR countingBufferData(GLenum target, GLsizeiptr size, const void* data, GLenum usage)
{
    // Null data only reserves the buffer's storage, so it adds nothing.
    if (data && size > 0)
        counted += uint64_t(size);
    realBufferData(target, size, data, usage);
}

void GLAD_API_PTR countingBufferSubData(GLenum target, GLintptr offset, GLsizeiptr size, const void* data)
{
    if (data && size > 0)
        counted += uint64_t(size);
    realBufferSubData(target, offset, size, data);
}

void GLAD_API_PTR countingTexImage2D(GLenum target, GLint level, GLint internalFormat, GLsizei w, GLsizei h,
                                     GLint border, GLenum format, GLenum type, const void* pixels)
{
    countImage(w, h, 1, format, type, pixels);
    realTexImage2D(target, level, internalFormat, w, h, border, format, type, pixels);
}

void GLAD_API_PTR countingTexSubImage2D(GLenum target, GLint level, GLint x, GLint y, GLsizei w, GLsizei h,
                                        GLenum format, GLenum type, const void* pixels)
{
    countImage(w, h, 1, format, type, pixels);
    realTexSubImage2D(target, level, x, y, w, h, format, type, pixels);
}

void GLAD_API_PTR countingTexImage3D(GLenum target, GLint level, GLint internalFormat, GLsizei w, GLsizei h, GLsizei d,
                                     GLint border, GLenum format, GLenum type, const void* pixels)
{
    countImage(w, h, d, format, type, pixels);
    realTexImage3D(target, level, internalFormat, w, h, d, border, format, type, pixels);
}

void GLAD_API_PTR countingTexSubImage3D(GLenum target, GLint level, GLint x, GLint y, GLint z, GLsizei w, GLsizei h,
                                        GLsizei d, GLenum format, GLenum type, const void* pixels)
{
    countImage(w, h, d, format, type, pixels);
    realTexSubImage3D(target, level, x, y, z, w, h, d, format, type, pixels);
}

} // namespace

void UploadCounter::install()
{
    // A second pass would save the wrappers as the real functions, and each would then call itself
    // without end.
    if (installed)
        return;
    installed = true;
    // GLAD must have loaded its pointers by now, because the values saved here are what the
    // wrappers call.
    realBufferData = glad_glBufferData;
    realBufferSubData = glad_glBufferSubData;
    realTexImage2D = glad_glTexImage2D;
    realTexSubImage2D = glad_glTexSubImage2D;
    realTexImage3D = glad_glTexImage3D;
    realTexSubImage3D = glad_glTexSubImage3D;
    glad_glBufferData = countingBufferData;
    glad_glBufferSubData = countingBufferSubData;
    glad_glTexImage2D = countingTexImage2D;
    glad_glTexSubImage2D = countingTexSubImage2D;
    glad_glTexImage3D = countingTexImage3D;
    glad_glTexSubImage3D = countingTexSubImage3D;
}

void UploadCounter::reset()
{
    counted = 0;
}

uint64_t UploadCounter::bytes()
{
    return counted.load();
}

// The first switch takes packed types, where one value holds a whole pixel and the format does not
// matter. For the others the component size is multiplied by the number of channels: RGBA floats
// give 4 * 4 = 16, RGB half floats 2 * 3 = 6.
uint64_t UploadCounter::pixelBytes(unsigned format, unsigned type)
{
    switch (type) {
    case GL_UNSIGNED_INT_8_8_8_8:
    case GL_UNSIGNED_INT_8_8_8_8_REV:
    case GL_UNSIGNED_INT_2_10_10_10_REV:
    case GL_UNSIGNED_INT_10F_11F_11F_REV:
    case GL_UNSIGNED_INT_24_8:
        return 4;
    case GL_UNSIGNED_SHORT_5_6_5:
    case GL_UNSIGNED_SHORT_4_4_4_4:
    case GL_UNSIGNED_SHORT_5_5_5_1:
        return 2;
    default:
        break;
    }
    uint64_t size = 0;
    switch (type) {
    case GL_UNSIGNED_BYTE:
    case GL_BYTE:
        size = 1;
        break;
    case GL_UNSIGNED_SHORT:
    case GL_SHORT:
    case GL_HALF_FLOAT:
        size = 2;
        break;
    case GL_UNSIGNED_INT:
    case GL_INT:
    case GL_FLOAT:
        size = 4;
        break;
    default:
        // An unlisted type or format gives 0, so such an upload still goes through but leaves the
        // total unchanged.
        return 0;
    }
    switch (format) {
    case GL_RED:
    case GL_RED_INTEGER:
    case GL_DEPTH_COMPONENT:
        return size;
    case GL_RG:
    case GL_RG_INTEGER:
        return size * 2;
    case GL_RGB:
    case GL_BGR:
    case GL_RGB_INTEGER:
        return size * 3;
    case GL_RGBA:
    case GL_BGRA:
    case GL_RGBA_INTEGER:
        return size * 4;
    default:
        return 0;
    }
}
