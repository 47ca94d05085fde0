#pragma once

#include "gl/Mat4.h"
#include "gl/Shader.h"
#include "source/OrganizedPointCloud.h"

#include <array>
#include <memory>
#include <mutex>
#include <string>

// A rendering technique. The processing thread hands it each frame set with
// `setPointClouds`; the main thread draws the latest set with `render`.
//
// `render` and `setPointClouds` run on different threads. Rather than holding the hand-off
// lock for a whole (possibly slow) render, `pointClouds` is guarded by its own mutex:
// `setPointClouds` swaps the vector under it, `render` copies the pointers under it via
// `snapshot` and draws the copy, so each cloud stays alive for its draw.
class Renderer {
public:
    virtual void setPointClouds(PointCloudSet clouds);
    virtual void render(Mat4 projection, Mat4 view) = 0;

    PointCloudSet snapshot() const;

    // What a caller sets before `render`: the framebuffer bound and wholly cleared to the
    // viewer's grey (colour and depth), the viewport on the 3D view, depth test and alpha
    // blending on, face culling off. The main loop, the render tool and the tests all draw so.
    // Every technique leaves the GL state as it found it (see GLStateScope); what is drawn after
    // it (the overlays, the GUI) sets what it needs itself.
    static void prepareView(int x, int y, int width, int height, unsigned framebuffer = 0);

    // Sets a shader's "cameraTint" for a cloud: its hue's half in bytes / 255 and whether it is
    // tinted (see shader/cameraTint.glsl).
    static void setCameraTint(const Shader& shader, const OrganizedPointCloud& cloud);

protected:
    Renderer() = default;
    ~Renderer() = default;

    PointCloudSet pointClouds;
    mutable std::mutex pointCloudsMutex;
};

inline constexpr std::array<const char*, 3> techniqueNames = {"Splats (Uniform)", "Naive Mesh", "Veltrix"};

// The technique index of a command-line name ("splats", "mesh", "veltrix" or "0" to "2"); -1
// for any other.
int techniqueFromName(const std::string& name);

// Technique index of the GUI's combo box; any other index, or a technique not built into
// this program, gives an empty pointer. Needs the GL context current.
std::shared_ptr<Renderer> createRenderer(int technique);
