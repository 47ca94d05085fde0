#include "render/CloudTextures.h"

namespace {

void setPixelTextureParameters()
{
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

} // namespace

void CloudTextures::specify(GLuint positionTexture, GLuint colorTexture, const OrganizedPointCloud& cloud)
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
