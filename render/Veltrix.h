#pragma once

#include "gl/GL.h"
#include "gl/GLObject.h"
#include "gl/Shader.h"
#include "render/Renderer.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Technique 2. Every camera's 640 x 576 grid is repaired, clipped, smoothed and analysed in
// image space on the GPU, drawn as a mesh into its own screen-size buffers, and the cameras
// are merged per pixel with weights decided at a quarter of the screen resolution.
//
// All per-camera resources exist for seven camera slots, indexed by the camera's position in
// the point-cloud list; a frame never allocates GPU memory unless the viewport size changed.
class Veltrix : public Renderer {
public:
    static constexpr int cameraSlots = 7;
    static constexpr int cameraWidth = 640;
    static constexpr int cameraHeight = 576;
    static constexpr int highResWidth = 2048;
    static constexpr int highResHeight = 1536;

    bool resourcesInitialized = false;
    GLObject highResColorTextures[cameraSlots];
    GLObject holeFillingFramebuffers[cameraSlots];
    GLObject holeFilledPositionTextures[cameraSlots];
    GLObject holeFilledColorTextures[cameraSlots];
    GLObject erosionFramebuffers[cameraSlots];
    GLObject erodedPositionTextures[cameraSlots];
    GLObject inputPositionTextures[cameraSlots];
    GLObject inputColorTextures[cameraSlots];
    GLObject lookupTextures[cameraSlots];
    GLObject rejectionFramebuffers[cameraSlots];
    GLObject rejectedTextures[cameraSlots];
    GLObject edgeProximityFramebuffers[cameraSlots];
    GLObject edgeProximityTextures[cameraSlots];
    GLObject mlsFramebuffers[cameraSlots];
    GLObject mlsVertexTextures[cameraSlots];
    GLObject normalFramebuffers[cameraSlots];
    GLObject normalTextures[cameraSlots];
    GLObject qualityFramebuffers[cameraSlots];
    GLObject qualityTextures[cameraSlots];
    GLObject screenFramebuffers[cameraSlots];
    GLObject screenColorTextures[cameraSlots];
    GLObject screenVertexTextures[cameraSlots];
    GLObject screenNormalTextures[cameraSlots];
    GLObject screenDepthTextures[cameraSlots];
    GLObject dominanceFramebuffer;
    GLObject dominanceTexture;
    GLObject weightsFramebuffer;
    GLObject weightsTextureA;
    GLObject weightsTextureB;
    // Colour balance: each camera pair's block of partial sums (colourStatistics.frag; the
    // first camera's colours and the count in one texture, the second's in the other), the
    // running pairwise statistics (two pairs of those, read one and write the other) and each camera's
    // colour correction in the first row (see colourGains.frag).
    static constexpr int colourStatisticsSize = cameraSlots;
    static constexpr int colourTiles = 32;
    // Log gains within this of 1 are not corrected, farther ones by this much less (see
    // colourGains.frag).
    static constexpr float colourDeadband = 0.01f;
    static constexpr int colourBlocksSize = cameraSlots * colourTiles;
    GLObject colourBlocksFramebuffer;
    GLObject colourBlocksTexture;
    GLObject colourBlocksTextureB;
    GLObject colourStatisticsFramebuffers[2];
    GLObject colourStatisticsTextures[2];
    GLObject colourStatisticsTexturesB[2];
    GLObject colourCorrectionFramebuffer;
    GLObject colourCorrectionTexture;
    int screenWidth = -1;
    int screenHeight = -1;
    int reducedWidth = -1;
    int reducedHeight = -1;
    bool lookupUploaded = false;
    // The table each camera slot's lookup texture holds: a camera whose delivered table is
    // another one (a second dataset) gets it uploaded; one that never had a table gets the
    // first it carries. Weak, so that a table freed and another made at its address still
    // counts as new.
    std::weak_ptr<const std::vector<float>> uploadedLookup[cameraSlots];
    bool slotHasLookup[cameraSlots] = {};
    // Each slot's high-resolution colour texture size: the recording's colour mode.
    int highResTextureSize[cameraSlots][2] = {};

    // Where the colours of the last frame came from. Clouds whose colours are encoded
    // coordinates carry the colour image they point into; only those take colour from it.
    enum class ColorPath {
        none,              // nothing drawn yet
        pointColors,       // each point's own colour (the clouds carry no encoded coordinates)
        fullResolution,    // the full colour image at every pixel ("High Resolution Encoding##2" on)
        fullImagePerPoint, // the full colour image sampled once per point (its checkbox off)
        mixed,             // cameras differ
    };
    ColorPath colorPath = ColorPath::none;
    // The settings window's line about `colorPath`.
    static const char* colorPathText(ColorPath path);

    // The passes that compute one value per target pixel share one full-screen-quad vertex stage.
    static constexpr const char* quadVertexShader = "./shader/veltrix/fullScreenQuad.vert";
    Shader holeFillingShader{quadVertexShader, "./shader/veltrix/filter/holeFilling.frag"};
    Shader erosionShader{quadVertexShader, "./shader/veltrix/filter/erosion.frag"};
    Shader rejectionShader{quadVertexShader, "./shader/veltrix/pointcloud/rejection.frag"};
    Shader edgeProximityShader{quadVertexShader, "./shader/veltrix/pointcloud/edgeProximity.frag"};
    Shader mlsShader{quadVertexShader, "./shader/veltrix/pointcloud/mls.frag"};
    Shader normalsShader{quadVertexShader, "./shader/veltrix/pointcloud/normals.frag"};
    Shader qualityEstimateShader{quadVertexShader, "./shader/veltrix/pointcloud/qualityEstimate.frag"};
    Shader separateRenderingShader{"./shader/veltrix/screen/separateRendering.vert",
                                   "./shader/veltrix/screen/separateRendering.frag",
                                   "./shader/veltrix/screen/separateRendering.geo"};
    Shader majorCamShader{quadVertexShader, "./shader/veltrix/screen/majorCam.frag"};
    Shader cameraWeightsShader{quadVertexShader, "./shader/veltrix/screen/cameraWeights.frag"};
    Shader colourStatisticsShader{quadVertexShader, "./shader/veltrix/screen/colourStatistics.frag"};
    Shader colourStatisticsSumShader{quadVertexShader, "./shader/veltrix/screen/colourStatisticsSum.frag"};
    Shader colourGainsShader{quadVertexShader, "./shader/veltrix/screen/colourGains.frag"};
    Shader blendingShader{"./shader/veltrix/screen/blending.vert", "./shader/veltrix/screen/blending.frag"};

    int gridIndexCount = 0;
    // CPU copies of the grid mesh; released once uploaded (nothing reads them again).
    std::unique_ptr<uint32_t[]> gridIndices;
    std::unique_ptr<float[]> gridVertices;
    GLObject gridVertexBuffer;
    GLObject gridIndexBuffer;
    GLObject gridVao;
    GLObject quadVertexBuffer;
    GLObject quadVao;
    float quadVertices[12] = {};

    // Settings, edited in place by the settings window between frames.
    bool useReimplementedFilters = true;
    bool useReimplementedClipping = true;
    // The default clip box: it starts 5 cm above the floor.
    static constexpr float defaultClipMin[3] = {-1.0f, 0.05f, -1.0f};
    static constexpr float defaultClipMax[3] = {1.0f, 2.0f, 1.0f};
    float clipMin[4] = {defaultClipMin[0], defaultClipMin[1], defaultClipMin[2], 0.0f};
    float clipMax[4] = {defaultClipMax[0], defaultClipMax[1], defaultClipMax[2], 0.0f};
    float gaussH = 0.01f;
    float kernelRadius = 10.0f;
    float kernelSpread = 1.0f;
    bool useHighResolutionEncoding = false;
    // "Balance Camera Colours": each camera's colours are corrected by a per-channel gain
    // estimated where cameras see the same surface, so that unequal exposures and white
    // balances leave no seams. Tinted cameras are left as they are.
    bool balanceCameraColours = true;

    Veltrix();
    Veltrix(const Veltrix&) = delete;
    Veltrix& operator=(const Veltrix&) = delete;

    void render(Mat4 projection, Mat4 view) override;

    // The viewer's forward axis in world coordinates: the inverse view matrix applied to
    // (0, 0, 1, 0); (0, 0, 1, 0) for a singular view.
    static Vec4 cameraVector(const Mat4& view);

    // World positions and intensities of the four fixed lights of the merge pass.
    static constexpr float lightPositions[4][4] = {
        {1.5f, 1.5f, 1.5f, 1.0f}, {-1.5f, 1.5f, 1.5f, 1.0f}, {-1.5f, 1.5f, -1.5f, 1.0f}, {1.5f, 1.5f, -1.5f, 1.0f}};
    static constexpr float lightIntensities[4][4] = {
        {0.5f, 0.75f, 1.0f, 1.0f}, {1.0f, 0.75f, 0.5f, 1.0f}, {0.5f, 0.75f, 1.0f, 1.0f}, {1.0f, 0.75f, 0.5f, 1.0f}};
    static constexpr float lightRange = 10.0f;

    // Every frame buffer of the renderer, slot by slot in creation order (for checks).
    std::vector<GLuint> framebuffers() const;

    // Each camera slot's colour correction (r, g, b; 1 leaves it unchanged) as the last
    // frame applied it. Needs the GL context current.
    std::vector<float> colourCorrections() const;

    // Empty while every frame buffer is complete; otherwise why the technique draws nothing,
    // naming the frame buffer, its formats and the driver.
    const std::string& framebufferProblem() const;

private:
    // The colour balance's state: frames in its running statistics, the one of the two
    // statistics that holds them, whether a camera's lens table changed (another rig) and
    // whether the last frame balanced, and a frame number that moves the sample grid.
    int colourFrames = 0;
    int colourCurrent = 0;
    bool colourRigChanged = true;
    bool colourWasBalancing = false;
    unsigned colourFrameNumber = 0;

    // Tests swap a format to see the completeness check at work.
    friend struct VeltrixTableAccess;

    void prepareFrameBuffers();
    void createGridMesh();

    // The sizes the buffers follow: fixed ones, the viewport and a quarter of it.
    enum class BufferSize { highRes, camera, screen, reduced, balance, balanceBlocks };

    struct TextureEntry {
        GLObject* textures; // one per slot of the buffer
        GLenum attachment;  // 0: read as input only, never attached
        GLint internalFormat;
        GLenum format;
        GLenum type;
        GLint filter;
    };

    // One frame buffer per slot with its textures, or textures alone (`framebuffers` empty).
    struct BufferEntry {
        BufferSize size;
        int count;
        GLObject* framebuffers;
        const char* name;
        const char* announcement; // printed before each slot's frame buffer is made
        std::vector<TextureEntry> textures;
    };

    // Creation order: slots outer, entries inner, within one size.
    std::vector<BufferEntry> bufferTable;

    // The first incomplete frame buffer of each size, found when the size was last made.
    std::string problems[6];

    // Replaces the size's objects: assigning the new ones deletes the old.
    void createBuffers(BufferSize size, int width, int height);
    // For the frame buffer bound now; prints and returns the message, empty when complete.
    std::string completenessProblem(const BufferEntry& entry, int slot) const;

    void createScreenBuffers(int width, int height);
    void createOneTimeResources();

    // Per-call view of the camera list: the clouds drawn this frame and their active flags.
    struct Frame {
        PointCloudSet clouds;
        int count = 0;
        int active[cameraSlots] = {};
        GLuint positionSource[cameraSlots] = {};
        GLuint colorSource[cameraSlots] = {};
        // 0 the clouds' colours, 1 the colour image per pixel, 2 the colour image per point.
        int colorMode[cameraSlots] = {};
        // The caller's framebuffer: the merge draws into it.
        GLuint target = 0;
    };

    void uploadClouds(const Frame& frame);
    void runPointCloudPasses(const Frame& frame);
    void runScreenPasses(const Frame& frame, const Mat4& projection, const Mat4& view, const GLint savedViewport[4]);
    // Updates the colour statistics from this frame's screen buffers and the corrections from them.
    void balanceColours(const Frame& frame);
    void updateColourStatistics(const Frame& frame, const int balanced[cameraSlots]);
    void bindScreenTextures(const Shader& shader, int count) const;
    void setActiveFlags(const Shader& shader, const Frame& frame) const;
    void drawQuad() const;
    // One full-screen pass per active camera into that camera's `framebuffers`, after `bind(i)`.
    template <class Bind>
    void runCameraPass(const Frame& frame, const GLObject* framebuffers, const Shader& shader, int outputs,
                       Bind bind) const;
};
