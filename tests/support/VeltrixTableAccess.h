#pragma once

// Reaches into Veltrix's private buffer table to make one frame buffer incomplete on every
// driver, so the completeness check and what follows from it can be seen on any driver.
#include "render/Veltrix.h"

#include <string>

struct VeltrixTableAccess {
    // The first texture of the frame buffer `name` becomes a depth texture on a colour
    // attachment, which no driver completes. False when no frame buffer has that name.
    static bool breakFirstAttachment(Veltrix& renderer, const std::string& name)
    {
        for (Veltrix::BufferEntry& entry : renderer.bufferTable)
            if (entry.framebuffers && entry.name == name) {
                Veltrix::TextureEntry& texture = entry.textures.front();
                texture.internalFormat = GL_DEPTH_COMPONENT24;
                texture.format = GL_DEPTH_COMPONENT;
                texture.type = GL_FLOAT;
                return true;
            }
        return false;
    }
};
