/*
 * Draws each cloud of the latest set as triangles over its pixel grid. Indices, vertex storage and
 * textures are rebuilt when a cloud's size differs from the last one drawn; otherwise only the
 * texture contents change. The clouds share these objects, so each is uploaded and drawn before
 * the next overwrites them.
 */
#include "render/SimpleMeshRenderer.h"

#include "render/CloudTextures.h"

#include "gl/GLStateScope.h"

namespace {

// A grid under two pixels wide or high has no cell and gives 0. 640 x 576 gives 6 * 639 * 575 =
// 2204550.
GLsizei cellIndexCount(int width, int height)
{
    return width > 1 && height > 1 ? GLsizei(6) * (width - 1) * (height - 1) : 0;
}

} // namespace

std::unique_ptr<uint32_t[]> SimpleMeshRenderer::gridIndices(int width, int height, size_t& count)
{
    count = size_t(cellIndexCount(width, height));
    auto out = std::make_unique<uint32_t[]>(count);
    size_t k = 0;
    for (int y = 0; y + 1 < height; ++y) {
        for (int x = 0; x + 1 < width; ++x) {
            const auto p = [width](int px, int py) { return uint32_t(py * width + px); };
            // With width 4, cell (0, 0) gives 0, 4, 5 and 5, 1, 0: both triangles wind the same
            // way and share the diagonal from 0 to 5.
            out[k++] = p(x, y);
            out[k++] = p(x, y + 1);
            out[k++] = p(x + 1, y + 1);
            out[k++] = p(x + 1, y + 1);
            out[k++] = p(x + 1, y);
            out[k++] = p(x, y);
        }
    }
    return out;
}

void SimpleMeshRenderer::render(Mat4 projection, Mat4 view)
{
    const GLStateScope leaveAsFound;
    const PointCloudSet clouds = snapshot();
    for (const auto& cloud : clouds) {
        if (!CloudTextures::hasPixels(cloud.get()))
            continue;
        const int width = cloud->width, height = cloud->height;
        glBindVertexArray(vertexArray.get());

        if (width != textureWidth || height != textureHeight) {
            size_t count = 0;
            // Frees the old indices before the new ones are built, so that two large arrays are
            // not held at once.
            indices.reset();
            indices = gridIndices(width, height, count);
            // The vertex array records this binding, so it must be bound first; later frames then
            // need only the vertex array to draw.
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffer.get());
            glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(count * sizeof(uint32_t)), indices.get(), GL_DYNAMIC_DRAW);

            glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer.get());
            // Filled on a size change only: each frame's positions reach the shader through
            // positionTexture.
            glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(width) * height * 16, cloud->positions.get(), GL_DYNAMIC_DRAW);
            glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 16, nullptr);
            glEnableVertexAttribArray(0);
            glBindBuffer(GL_ARRAY_BUFFER, 0);

            CloudTextures::allocate(positionTexture.get(), colorTexture.get(), *cloud);

            textureWidth = width;
            textureHeight = height;
        }

        CloudTextures::update(positionTexture.get(), colorTexture.get(), *cloud);

        shader.use();
        shader.setMat4("projection", projection.data());
        shader.setMat4("view", view.data());
        shader.setMat4("model", cloud->modelMatrix.data());
        shader.setFloat("maxEdgeLength", maxEdgeLength);
        shader.setInt("discardBlackPixels", discardBlackPixels ? 1 : 0);
        shader.setInt("positionTexture", 0);
        shader.setInt("colorTexture", 1);
        CloudTextures::bindColorImage(shader, colorImageTexture.get(), colorImageSize, *cloud);
        setCameraTint(shader, *cloud);

        glDrawElements(GL_TRIANGLES, cellIndexCount(textureWidth, textureHeight), GL_UNSIGNED_INT, nullptr);
        glBindVertexArray(0);
    }
}
