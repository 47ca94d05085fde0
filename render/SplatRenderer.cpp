/*
 * Draws each cloud of the latest set as one point per pixel. Vertex buffers and textures are
 * rebuilt when a cloud's size differs from the last one drawn, and the textures are refreshed for
 * each draw. The clouds share one set of buffers and textures, so each cloud is drawn before the
 * next is uploaded.
 */
#include "render/SplatRenderer.h"

#include "render/CloudTextures.h"

#include "gl/GLStateScope.h"

#include <cstdint>
#include <numeric>
#include <vector>

void SplatRenderer::render(Mat4 projection, Mat4 view)
{
    const GLStateScope leaveAsFound;
    const PointCloudSet clouds = snapshot();
    for (const auto& cloud : clouds) {
        if (!CloudTextures::hasPixels(cloud.get()))
            continue;
        const int width = cloud->width, height = cloud->height;
        const GLsizei n = width * height;
        glPointSize(pointSize);

        if (width != textureWidth || height != textureHeight) {
            glBindVertexArray(vertexArray.get());
            glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer.get());
            glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(n) * 16, cloud->positions.get(), GL_DYNAMIC_DRAW);
            glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 16, nullptr);
            glEnableVertexAttribArray(0);
            std::vector<uint32_t> indices(static_cast<size_t>(n));
            // Pixels are numbered row by row: at width 640, index 1283 is column 3 of row 2.
            std::iota(indices.begin(), indices.end(), 0u);
            glBindBuffer(GL_ARRAY_BUFFER, pixelIndexBuffer.get());
            glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(n) * 4, indices.data(), GL_STATIC_DRAW);
            // The integer form keeps the index exact in the shader. glVertexAttribPointer would
            // convert it to a float, which holds whole numbers exactly only up to 2^24.
            glVertexAttribIPointer(1, 1, GL_UNSIGNED_INT, 4, nullptr);
            glEnableVertexAttribArray(1);
            glBindBuffer(GL_ARRAY_BUFFER, 0);
            glBindVertexArray(0);

            CloudTextures::allocate(positionTexture.get(), colorTexture.get(), *cloud);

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
        CloudTextures::bindColorImage(shader, colorImageTexture.get(), colorImageSize, *cloud);
        setCameraTint(shader, *cloud);

        // The colour image above went to unit 2 and this writes units 0 and 1, so neither upload
        // disturbs the other's binding.
        CloudTextures::update(positionTexture.get(), colorTexture.get(), *cloud);

        glBindVertexArray(vertexArray.get());
        glDrawArrays(GL_POINTS, 0, n);
        glBindVertexArray(0);
    }
}
