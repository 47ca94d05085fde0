/*
 * Copies a cloud's arrays from memory into GL textures for the renderers. A renderer asks
 * hasPixels first, calls allocate when the cloud's size has changed, and then update, which writes
 * into the storage that allocate made. The high-resolution colour image has a size of its own, so
 * uploadColorImage compares sizes itself and decides between new storage and a plain refresh.
 */
#include "render/CloudTextures.h"

namespace {

// Acts on the texture bound to the active unit. GL's default minifying filter expects mipmaps, and
// with a single level the texture would be incomplete. Nearest sampling keeps neighbours apart: a
// mean of two positions may lie on no surface, and a mean of two encoded coordinates points
// elsewhere in the image.
void setPixelTextureParameters()
{
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

} // namespace

void CloudTextures::allocate(GLuint positionTexture, GLuint colorTexture, const OrganizedPointCloud& cloud)
{
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, positionTexture);
    setPixelTextureParameters();
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, cloud.width, cloud.height, 0, GL_RGBA, GL_FLOAT, cloud.positions.get());
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, colorTexture);
    setPixelTextureParameters();
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, cloud.width, cloud.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 cloud.colors.get());
}

// Needs allocate to have run at this size, as glTexSubImage2D cannot resize storage. Both textures
// stay bound on units 0 and 1, where the draw samples them.
void CloudTextures::update(GLuint positionTexture, GLuint colorTexture, const OrganizedPointCloud& cloud)
{
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, positionTexture);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, cloud.width, cloud.height, GL_RGBA, GL_FLOAT, cloud.positions.get());
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, colorTexture);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, cloud.width, cloud.height, GL_RGBA, GL_UNSIGNED_BYTE, cloud.colors.get());
    glFlush();
}

bool CloudTextures::hasPixels(const OrganizedPointCloud* cloud)
{
    return cloud && cloud->width > 0 && cloud->height > 0 && cloud->positions && cloud->colors;
}

bool CloudTextures::carriesColorImage(const OrganizedPointCloud& cloud)
{
    // 4096 x 3072 is the largest colour mode. Each side is checked alone, so 3840 x 2160 passes.
    return cloud.highResColors && cloud.highResWidth > 0 && cloud.highResHeight > 0 && cloud.highResWidth <= 4096 &&
           cloud.highResHeight <= 3072;
}

void CloudTextures::uploadColorImage(GLuint texture, int size[2], const OrganizedPointCloud& cloud)
{
    const int w = cloud.highResWidth, h = cloud.highResHeight;
    glBindTexture(GL_TEXTURE_2D, texture);
    // A size of {0, 0} differs from any carried image, so the first upload allocates.
    if (size[0] != w || size[1] != h) {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, cloud.highResColors.get());
        size[0] = w;
        size[1] = h;
    } else {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, cloud.highResColors.get());
    }
}

void CloudTextures::bindColorImage(const Shader& shader, GLuint texture, int size[2], const OrganizedPointCloud& cloud)
{
    const bool encoded = carriesColorImage(cloud);
    shader.setInt("useColorImage", encoded ? 1 : 0);
    shader.setInt("highResTexture", 2);
    if (encoded) {
        // Unit 2 leaves the positions and colours on units 0 and 1 in place.
        glActiveTexture(GL_TEXTURE2);
        uploadColorImage(texture, size, cloud);
    }
}
