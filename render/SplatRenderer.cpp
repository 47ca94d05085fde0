#include "render/SplatRenderer.h"

namespace {

void setPixelTextureParameters()
{
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

} // namespace

SplatRenderer::SplatRenderer()
{
    glGenBuffers(1, &vertexBuffer);
    glGenVertexArrays(1, &vertexArray);
    glGenTextures(1, &positionTexture);
    glGenTextures(1, &colorTexture);
}

SplatRenderer::~SplatRenderer()
{
    glDeleteVertexArrays(1, &vertexArray);
    glDeleteBuffers(1, &vertexBuffer);
    glDeleteTextures(1, &positionTexture);
    glDeleteTextures(1, &colorTexture);
}

void SplatRenderer::render(Mat4 projection, Mat4 view)
{
    const PointCloudSet clouds = snapshot();
    for (const auto& cloud : clouds) {
        if (!cloud || cloud->width == 0 || cloud->height == 0 || !cloud->positions || !cloud->colors)
            continue;
        const int width = cloud->width, height = cloud->height;
        const GLsizei n = width * height;
        glPointSize(pointSize);

        if (width != textureWidth || height != textureHeight) {
            glBindVertexArray(vertexArray);
            glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer);
            glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(n) * 16, cloud->positions.get(), GL_DYNAMIC_DRAW);
            glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 16, nullptr);
            glEnableVertexAttribArray(0);
            glBindBuffer(GL_ARRAY_BUFFER, 0);
            glBindVertexArray(0);

            glActiveTexture(GL_TEXTURE0);
            glBindTexture(GL_TEXTURE_2D, positionTexture);
            setPixelTextureParameters();
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, width, height, 0, GL_RGBA, GL_FLOAT, cloud->positions.get());

            glActiveTexture(GL_TEXTURE1);
            glBindTexture(GL_TEXTURE_2D, colorTexture);
            setPixelTextureParameters();
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, cloud->colors.get());

            textureWidth = width;
            textureHeight = height;
        }

        shader.use();
        shader.setMat4("projection", projection.data());
        shader.setMat4("view", view.data());
        shader.setMat4("model", cloud->modelMatrix.data());
        shader.setInt("discardBlackPixels", discardBlackPixels ? 1 : 0);
        shader.setInt("positionTexture", 0);
        shader.setInt("colorTexture", 1);

        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, positionTexture);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_FLOAT, cloud->positions.get());
        glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_2D, colorTexture);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, cloud->colors.get());
        glFlush();

        glBindVertexArray(vertexArray);
        glDrawArrays(GL_POINTS, 0, n);
        glBindVertexArray(0);
    }
}
