// Veltrix resources, console lines, uploads, sampler layout and the GL state around a frame.
#include "VeltrixTestSupport.h"

#include "render/Renderer.h"

#include "gl/GLObject.h"
#include "gl/GLStateScope.h"

#include "support/VeltrixTableAccess.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <string>

using namespace veltrix_test;

namespace {

// Builds the expected console text by appending, so a count of zero or less gives an empty string.
std::string repeated(const std::string& line, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += line;
    return out;
}

// Seven lines, one for each camera slot, then one closing line. The tests compare captured output
// with this text as a whole, so an extra, missing or reordered line fails them.
const std::string screenLines = repeated("Generate FBO Screen\n", 7) + "Reinitialized Screen FBOS!\n";
// Expected after screenLines on a renderer's first frame, and absent after a mere resize. That
// difference shows whether the per-camera buffers were made again.
const std::string initializedLine = "Initialized FrameBuffers for Veltrix\n";

// Reads the size of mip level 0 back from the driver rather than from the renderer's own fields.
// The texture stays bound to the active unit afterwards. Width and height start at -1, so a query
// that writes nothing cannot pass for a real size, not even for 0.
std::array<int, 2> textureSize(GLuint texture)
{
    GLint w = -1, h = -1;
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
    return {w, h};
}

// Reads back the value the program holds now, which for a sampler is its texture unit and for a
// bool is 0 or 1. A name the linked program does not have gives location -1 and leaves -1000, so a
// missing uniform fails a comparison instead of looking like 0.
GLint uniformInt(const Shader& shader, const std::string& name)
{
    const GLint location = glGetUniformLocation(shader.programId(), name.c_str());
    GLint value = -1000;
    if (location >= 0)
        glGetUniformiv(shader.programId(), location, &value);
    return value;
}

// Works like uniformInt, with -1000 in every component when the name is not found. glGetUniformfv
// writes as many floats as the uniform has components, so for a shorter vector the trailing
// entries would keep -1000.
std::array<float, 4> uniformVec4(const Shader& shader, const std::string& name)
{
    std::array<float, 4> value{-1000, -1000, -1000, -1000};
    const GLint location = glGetUniformLocation(shader.programId(), name.c_str());
    if (location >= 0)
        glGetUniformfv(shader.programId(), location, value.data());
    return value;
}

// The textures, frame buffers, buffers and vertex arrays alive in the context, by kind: a name
// left behind shows in the counts even when the driver hands it out again.
std::array<int, 4> liveObjects()
{
    std::array<int, 4> live{};
    // The glIs* calls return 0 or 1 and are summed directly. They answer true once a generated
    // name has first been bound, so a name that was merely reserved does not count. Names from
    // 4096 up are not looked at, which relies on the driver handing out small ones.
    for (GLuint name = 1; name < 4096; ++name) {
        live[0] += glIsTexture(name);
        live[1] += glIsFramebuffer(name);
        live[2] += glIsBuffer(name);
        live[3] += glIsVertexArray(name);
    }
    return live;
}

// Counts matches that do not overlap, since each search resumes just past the previous match. The
// line must not be empty: the search position would then never advance.
int countOccurrences(const std::string& text, const std::string& line)
{
    int n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + line.size()))
        ++n;
    return n;
}

// The colour comes in blue, green, red order, so the 0, 0, 255 used by most tests is red. Each
// call returns a separate cloud, which a test may change without touching the others.
std::shared_ptr<OrganizedPointCloud> placedPlane(float z, uint8_t b, uint8_t g, uint8_t r, Rect area = {})
{
    auto cloud = planeFrame(z, b, g, r, area);
    cloud->modelMatrix = cameraPose();
    return cloud;
}

// Half the 640 x 576 camera image in each direction, to provoke the size error. Both arrays hold
// four values per pixel, and the trailing parentheses fill them with zeros. Nothing else of the
// cloud is set here.
std::shared_ptr<OrganizedPointCloud> smallCloud()
{
    auto cloud = std::make_shared<OrganizedPointCloud>();
    cloud->width = 320;
    cloud->height = 288;
    cloud->positions.reset(new float[320 * 288 * 4]());
    cloud->colors.reset(new uint8_t[320 * 288 * 4]());
    return cloud;
}

using VeltrixResources = VeltrixFixture;

} // namespace

TEST(VeltrixFactory, TechniqueTwoIsVeltrix)
{
    // The context comes first because creating the renderer loads shader programs, which needs a
    // current GL context. Being declared first, it is also destroyed last, after the renderer has
    // deleted its objects.
    GLContext context;
    ASSERT_TRUE(context.valid());
    const auto renderer = createRenderer(2);
    EXPECT_NE(dynamic_cast<Veltrix*>(renderer.get()), nullptr);
    EXPECT_STREQ(techniqueNames[2], "Veltrix");
}

TEST_F(VeltrixResources, ConstructionLoadsProgramsAndCreatesNothingElse)
{
    // Nothing sized exists before the first frame. A width or height of -1 is one that no viewport
    // can have, not even an empty one, so it cannot be mistaken for a size already prepared.
    EXPECT_FALSE(renderer->resourcesInitialized);
    EXPECT_FALSE(renderer->lookupUploaded);
    EXPECT_EQ(renderer->screenWidth, -1);
    EXPECT_EQ(renderer->reducedHeight, -1);
    EXPECT_EQ(renderer->gridVao.get(), 0u);
    EXPECT_EQ(renderer->inputPositionTextures[0].get(), 0u);
    // Two triangles that together cover the square from -1 to 1: (1,-1), (-1,-1), (-1,1) and then
    // (-1,1), (1,1), (1,-1). The order is compared as well as the values.
    const float quad[12] = {1, -1, -1, -1, -1, 1, -1, 1, 1, 1, 1, -1};
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(renderer->quadVertices[i], quad[i]) << i;
    // Settings start at their documented values.
    EXPECT_TRUE(renderer->useReimplementedFilters);
    EXPECT_TRUE(renderer->useReimplementedClipping);
    EXPECT_FALSE(renderer->useHighResolutionEncoding);
    EXPECT_TRUE(renderer->balanceCameraColours);
    EXPECT_FLOAT_EQ(renderer->gaussH, 0.01f);
    EXPECT_FLOAT_EQ(renderer->kernelRadius, 10.0f);
    EXPECT_FLOAT_EQ(renderer->kernelSpread, 1.0f);
    EXPECT_FLOAT_EQ(renderer->clipMin[1], 0.05f);
    EXPECT_FLOAT_EQ(renderer->clipMax[1], 2.0f);
    for (const Shader* shader : {&renderer->erosionShader, &renderer->rejectionShader, &renderer->edgeProximityShader,
                                 &renderer->normalsShader, &renderer->qualityEstimateShader, &renderer->majorCamShader,
                                 &renderer->cameraWeightsShader})
        EXPECT_TRUE(shader->valid);
}

// The first frame creates everything and says so, and the second must find it all in place.
// Capturing the output of each frame separately tells the two apart.
TEST_F(VeltrixResources, FirstFrameAnnouncesItsBuffersAndLaterFramesAreQuiet)
{
    renderer->setPointClouds({placedPlane(1.0f, 0, 0, 255, {300, 270, 340, 310})});
    testing::internal::CaptureStdout();
    frame(viewerAtCamera());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), screenLines + initializedLine);
    testing::internal::CaptureStdout();
    frame(viewerAtCamera());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    EXPECT_TRUE(renderer->resourcesInitialized);
    EXPECT_EQ(renderer->screenWidth, windowWidth);
    EXPECT_EQ(renderer->screenHeight, windowHeight);
    // The reduced buffers are a quarter of the view in each direction, by integer division.
    EXPECT_EQ(renderer->reducedWidth, windowWidth / 4);
    EXPECT_EQ(renderer->reducedHeight, windowHeight / 4);
    // Every slot exists, whatever the number of cameras.
    for (int i = 0; i < 7; ++i) {
        // The list held a single camera, yet all seven slots are checked. The screen textures
        // follow the window, while the other two kinds have fixed sizes of 640 x 576 and 2048 x
        // 1536 whatever the view.
        EXPECT_EQ(textureSize(renderer->screenDepthTextures[i].get()), (std::array<int, 2>{windowWidth, windowHeight}));
        EXPECT_EQ(textureSize(renderer->mlsVertexTextures[i].get()), (std::array<int, 2>{640, 576}));
        EXPECT_EQ(textureSize(renderer->highResColorTextures[i].get()), (std::array<int, 2>{2048, 1536}));
    }
    EXPECT_EQ(textureSize(renderer->weightsTextureB.get()), (std::array<int, 2>{windowWidth / 4, windowHeight / 4}));
}

TEST_F(VeltrixResources, ResizingRecreatesOnlyTheScreenAndReducedBuffers)
{
    renderer->setPointClouds({placedPlane(1.0f, 0, 0, 255, {300, 270, 340, 310})});
    frame(viewerAtCamera());
    // One object of each kind that does not depend on the view size: the mesh, an input texture
    // and a per-camera frame buffer. Their names are compared after the resize below.
    const GLuint grid = renderer->gridVao.get(), input = renderer->inputPositionTextures[3].get(),
                 mls = renderer->mlsFramebuffers[6].get();

    testing::internal::CaptureStdout();
    frame(viewerAtCamera(), 0, 0, 80, 40);
    // screenLines without initializedLine: the screen buffers were made again, but the one-time
    // setup did not run a second time.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), screenLines);
    EXPECT_EQ(renderer->screenWidth, 80);
    EXPECT_EQ(renderer->screenHeight, 40);
    EXPECT_EQ(renderer->reducedWidth, 20);
    EXPECT_EQ(renderer->reducedHeight, 10);
    // The view is now 80 x 40, so a screen texture has that size and a reduced one has 80 / 4 = 20
    // by 40 / 4 = 10.
    EXPECT_EQ(textureSize(renderer->screenVertexTextures[2].get()), (std::array<int, 2>{80, 40}));
    EXPECT_EQ(textureSize(renderer->dominanceTexture.get()), (std::array<int, 2>{20, 10}));
    EXPECT_EQ(renderer->gridVao.get(), grid);
    EXPECT_EQ(renderer->inputPositionTextures[3].get(), input);
    EXPECT_EQ(renderer->mlsFramebuffers[6].get(), mls);

    // Three pixels wide: reduced buffers of width 0, and the frame still completes.
    testing::internal::CaptureStdout();
    // 3 / 4 is 0 in integer division while 40 / 4 is 10, so the reduced buffers get a width of
    // zero and an ordinary height. The printed lines show that the size change was still handled.
    frame(viewerAtCamera(), 0, 0, 3, 40);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), screenLines);
    EXPECT_EQ(renderer->reducedWidth, 0);
    EXPECT_EQ(renderer->reducedHeight, 10);
}

// A pass into an incomplete frame buffer writes nothing (some drivers accept fewer formats
// than the one we test on), so every one must be complete, at every size it is made.
TEST_F(VeltrixResources, EveryFramebufferIsCompleteOnTheDriversWeRun)
{
    renderer->setPointClouds({placedPlane(1.0f, 0, 0, 255, {300, 270, 340, 310})});
    struct Viewport {
        int width, height;
    };
    // The second size makes the renderer replace its screen and reduced buffers, so the list of
    // names must be fetched again after each frame and not kept from the first.
    for (const Viewport v : {Viewport{windowWidth, windowHeight}, Viewport{80, 40}}) {
        frame(viewerAtCamera(), 0, 0, v.width, v.height);
        const std::vector<GLuint> names = renderer->framebuffers();
        // Seven per-camera buffers and the screen buffer for each slot, two reduced ones, and
        // the colour balance's two statistics, its correction and its pair blocks.
        ASSERT_EQ(names.size(), size_t(7 * 8 + 2 + 4));
        // A sample from each family, with various slot numbers, must appear in the list. The count
        // alone would not notice one family listed twice in place of another.
        for (GLuint expected : {renderer->erosionFramebuffers[0].get(), renderer->holeFillingFramebuffers[3].get(),
                                renderer->mlsFramebuffers[6].get(), renderer->normalFramebuffers[2].get(),
                                renderer->screenFramebuffers[5].get(), renderer->dominanceFramebuffer.get(),
                                renderer->weightsFramebuffer.get(), renderer->colourStatisticsFramebuffers[1].get(),
                                renderer->colourCorrectionFramebuffer.get(), renderer->colourBlocksFramebuffer.get()})
            EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
        // A set drops duplicates, so equal sizes mean that no name is listed twice and the
        // completeness loop below really visits that many different buffers.
        EXPECT_EQ(std::set<GLuint>(names.begin(), names.end()).size(), names.size());
        const std::string driver = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
        for (size_t i = 0; i < names.size(); ++i) {
            // An assertion rather than an expectation: binding a name that is not a frame buffer
            // would make the status query meaningless.
            ASSERT_TRUE(glIsFramebuffer(names[i])) << i;
            glBindFramebuffer(GL_FRAMEBUFFER, names[i]);
            EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE))
                << "frame buffer " << i << " at " << v.width << " x " << v.height << " on " << driver;
        }
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
}

// Formats that every OpenGL 3.3 driver must be able to render to (the unsized ones resolve
// to 8-bit formats of that list); three-channel formats are only required as textures.
TEST_F(VeltrixResources, AttachmentsUseFormatsEveryDriverMustRenderTo)
{
    // Compared with the internal format the driver reports for each texture. A driver may report
    // an unsized request either as the unsized name or as the sized format it picked, so both
    // spellings are in the set.
    const std::set<GLint> required = {GL_RGBA32F, GL_RGBA16F, GL_RGBA8, GL_RGBA, GL_RG32F, GL_RG16F, GL_RG8,  GL_RG,
                                      GL_R32F,    GL_R16F,    GL_R8,    GL_RED,  GL_R8UI,  GL_R16UI, GL_R32UI};
    const std::set<GLint> depth = {GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT32F};
    renderer->setPointClouds({placedPlane(1.0f, 0, 0, 255, {300, 270, 340, 310})});
    frame(viewerAtCamera());
    struct Attachment {
        GLenum point;
        // A reference, so the two sets above must outlive each Attachment. They do, being locals
        // of the same test.
        const std::set<GLint>& formats;
    };
    int colourAttachments = 0;
    for (GLuint framebuffer : renderer->framebuffers()) {
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        for (const Attachment a :
             {Attachment{GL_COLOR_ATTACHMENT0, required}, Attachment{GL_COLOR_ATTACHMENT1, required},
              Attachment{GL_COLOR_ATTACHMENT2, required}, Attachment{GL_DEPTH_ATTACHMENT, depth}}) {
            GLint type = GL_NONE, texture = 0, format = 0;
            glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, a.point, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE,
                                                  &type);
            // Not every frame buffer uses every attachment point: some have one colour target and
            // others up to three. An empty point has no texture to ask about.
            if (type == GL_NONE)
                continue;
            ASSERT_EQ(type, GL_TEXTURE);
            glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, a.point, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME,
                                                  &texture);
            glBindTexture(GL_TEXTURE_2D, GLuint(texture));
            glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
            EXPECT_TRUE(a.formats.count(format)) << "frame buffer " << framebuffer << " attachment 0x" << std::hex
                                                 << a.point << " has format 0x" << format;
            // Adds 1 for a colour attachment and 0 for depth. The total of 7 * 11 + 3 + 7 = 87
            // checked after the loop shows that the attachments were really visited and not
            // skipped as empty.
            colourAttachments += a.point != GL_DEPTH_ATTACHMENT;
        }
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // 7 cameras x (1 + 2 + 1 + 1 + 1 + 1 + 1 + 3 screen) + 1 + 2 reduced + 7 colour balance.
    EXPECT_EQ(colourAttachments, 7 * 11 + 3 + 7);
    // The smoothed points and normals still come out in the four-channel textures.
    const std::vector<float> mls = readTexture(renderer->mlsVertexTextures[0].get(), 4);
    // Index of pixel (320, 290), the middle of the plane's area, in an image 640 wide with four
    // floats per pixel: (290 * 640 + 320) * 4 = 743680. Adding 2 selects z, and the plane lies at
    // depth 1.
    const size_t centre = (size_t(290) * 640 + 320) * 4;
    EXPECT_NEAR(mls[centre + 2], 1.0f, 0.02f);
    // The plane faces the camera, so z must hold more than 0.9 of the normal's length, which is
    // within about 26 degrees of the axis. Either sign passes and the length need not be 1, but a
    // zero normal fails because 0 is not greater than 0.
    const std::vector<float> normals = readTexture(renderer->normalTextures[0].get(), 4);
    EXPECT_GT(std::abs(normals[centre + 2]),
              0.9f * std::hypot(normals[centre], normals[centre + 1], normals[centre + 2]));
}

// A driver that cannot complete a frame buffer gets one message that names it, its formats
// and the driver, and an untouched view instead of a half-drawn one.
TEST_F(VeltrixResources, AnIncompleteFramebufferIsNamedOnceAndNothingIsDrawn)
{
    // The first name selects the frame buffer to break. The second is how the message must
    // describe it, with the slot index for an array and the formats of its attachments. The width
    // is that of the view drawn.
    struct Case {
        const char* framebuffer;
        const char* named;
        int width;
    };
    for (const Case c :
         {Case{"mlsFramebuffers", "mlsFramebuffers[0] (GL_DEPTH_COMPONENT24)", windowWidth},
          Case{"holeFillingFramebuffers", "holeFillingFramebuffers[0] (GL_DEPTH_COMPONENT24, GL_RGBA)", windowWidth},
          Case{"weightsFramebuffer", "weightsFramebuffer (GL_DEPTH_COMPONENT24, GL_RGBA)", 80}}) {
        // A new renderer for each case, broken before its first frame, because that frame is what
        // creates the buffers and prints the message. A renderer that had already drawn would have
        // its buffers and its problem settled.
        renderer = std::make_shared<Veltrix>();
        ASSERT_TRUE(VeltrixTableAccess::breakFirstAttachment(*renderer, c.framebuffer));
        renderer->setPointClouds({placedPlane(1.0f, 0, 0, 255, {220, 188, 420, 388})});
        testing::internal::CaptureStdout();
        const auto rgb = frame(viewerAtCamera(), 0, 0, c.width, windowHeight);
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string driver = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
        const std::string message = "Veltrix cannot draw: its frame buffer " + std::string(c.named) +
                                    " is incomplete (GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT) on " + driver + ".";
        // The same text is available from the renderer without its line break and is printed once
        // with it. The count is used here because the first frame also prints its usual buffer
        // lines.
        EXPECT_EQ(renderer->framebufferProblem(), message);
        EXPECT_EQ(countOccurrences(out, message + "\n"), 1) << out;
        // Every pixel of the window must still be background, including those outside a view
        // narrower than the window.
        EXPECT_EQ(count(rgb, isBackground), windowWidth * windowHeight) << c.framebuffer;
        // Blending is on before the frame, and giving up early must not leave it switched off.
        EXPECT_TRUE(glIsEnabled(GL_BLEND));

        testing::internal::CaptureStdout();
        // The second frame fails in the same way but stays silent, while the problem itself
        // remains available to callers.
        frame(viewerAtCamera(), 0, 0, c.width, windowHeight);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "one message, not one per frame";
        EXPECT_EQ(renderer->framebufferProblem(), message);
    }
    // A sound renderer has no problem to tell.
    renderer = std::make_shared<Veltrix>();
    // The counterpart of the cases above: with nothing broken the problem text is empty, so
    // callers can test for an empty string.
    renderer->setPointClouds({placedPlane(1.0f, 0, 0, 255, {220, 188, 420, 388})});
    frame(viewerAtCamera());
    EXPECT_EQ(renderer->framebufferProblem(), "");
}

TEST_F(VeltrixResources, GridMeshHoldsTwoTrianglesPerCellOfTheCameraImage)
{
    renderer->setPointClouds({placedPlane(1.0f, 0, 0, 255, {300, 270, 340, 310})});
    frame(viewerAtCamera());
    // One cell lies between each pair of neighbouring columns and rows, so there are 639 * 575 =
    // 367425 cells with six indices each, which makes 2204550.
    ASSERT_EQ(renderer->gridIndexCount, 2204550);

    std::vector<uint32_t> indices(size_t(renderer->gridIndexCount));
    // The copy-read target is used for reading so that the index buffer binding, which belongs to
    // the bound vertex array, is left alone.
    glBindBuffer(GL_COPY_READ_BUFFER, renderer->gridIndexBuffer.get());
    GLint64 indexBytes = 0;
    glGetBufferParameteri64v(GL_COPY_READ_BUFFER, GL_BUFFER_SIZE, &indexBytes);
    // 2204550 indices of four bytes each. The check must stop the test when it fails, because the
    // read below writes indexBytes bytes into a vector sized from the index count.
    ASSERT_EQ(indexBytes, 8818200);
    glGetBufferSubData(GL_COPY_READ_BUFFER, 0, indexBytes, indices.data());
    const std::vector<uint32_t> first(indices.begin(), indices.begin() + 6), last(indices.end() - 6, indices.end());
    // A cell is the triangle top-left, one row down, one row down and one column right, followed
    // by the triangle from that last corner to the right neighbour and back to the start. The last
    // cell starts at 574 * 640 + 638 = 367998.
    EXPECT_EQ(first, (std::vector<uint32_t>{0, 640, 641, 641, 1, 0}));
    EXPECT_EQ(last, (std::vector<uint32_t>{367998, 368638, 368639, 368639, 367999, 367998}));
    // Cell (r, c) = (1, 2) starts at index 6 * (639 + 2).
    EXPECT_EQ(indices[6 * 641], 642u);
    // The first index of that cell is its own vertex, 1 * 640 + 2 = 642, and the second lies one
    // row further, at 642 + 640 = 1282. Rows of cells are 639 long but rows of vertices 640, and
    // mixing up the two would show here.
    EXPECT_EQ(indices[6 * 641 + 1], 1282u);

    std::vector<float> vertices(size_t(640) * 576 * 3);
    glBindBuffer(GL_COPY_READ_BUFFER, renderer->gridVertexBuffer.get());
    GLint64 vertexBytes = 0;
    glGetBufferParameteri64v(GL_COPY_READ_BUFFER, GL_BUFFER_SIZE, &vertexBytes);
    // 640 * 576 vertices of three four-byte floats. As with the indices, a wrong size must stop
    // the test before the data is read into the vector.
    ASSERT_EQ(vertexBytes, 4423680);
    glGetBufferSubData(GL_COPY_READ_BUFFER, 0, vertexBytes, vertices.data());
    const float* lastVertex = &vertices[size_t(575 * 640 + 639) * 3];
    // Positions are column / 640 and row / 576, so the last vertex stays just below 1 in both
    // directions. Dividing by 639 and 575 instead would give exactly 1 and shift each lookup
    // slightly.
    EXPECT_FLOAT_EQ(lastVertex[0], 639.0f / 640.0f);
    EXPECT_FLOAT_EQ(lastVertex[1], 575.0f / 576.0f);
    EXPECT_FLOAT_EQ(lastVertex[2], 2.0f);
    const float* vertex = &vertices[size_t(1 * 640 + 5) * 3];
    EXPECT_FLOAT_EQ(vertex[0], 5.0f / 640.0f);
    EXPECT_FLOAT_EQ(vertex[1], 1.0f / 576.0f);
    glBindBuffer(GL_COPY_READ_BUFFER, 0);
}

TEST_F(VeltrixResources, AnEmptyListDrawsNothingAndTouchesNoState)
{
    renderer->setPointClouds({});
    testing::internal::CaptureStdout();
    // An offset view is used so that a viewport reset to the whole window would be noticed below.
    const auto rgb = frame(viewerAtCamera(), 10, 0, 50, 40);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(count(rgb, isBackground), windowWidth * windowHeight);
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
    // The program starts at -1, so a query that failed could not be taken for the expected 0.
    GLint program = -1, viewport[4] = {};
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(program, 0);
    EXPECT_EQ(viewport[0], 10);
    EXPECT_EQ(viewport[2], 50);
    // The frame must return before any setup, so creating the buffers is left to the first frame
    // that has a camera.
    EXPECT_FALSE(renderer->resourcesInitialized);
    EXPECT_EQ(renderer->screenWidth, -1);
}

TEST_F(VeltrixResources, WrongSizeCloudsAreReportedPerUploadAndLeaveTheirTexturesAlone)
{
    const std::string sizeError = "SIZE ERROR! 320 x 288\n";
    auto good = placedPlane(1.0f, 0, 0, 255, {300, 270, 340, 310});
    // The same cloud fills both slots, so slot 1 holds real data before the wrong-size cloud
    // arrives and there is something to compare afterwards.
    renderer->setPointClouds({good, good});
    frame(viewerAtCamera());
    const std::vector<float> before = readTexture(renderer->inputPositionTextures[1].get(), 4);

    // The lookup tables went up with the first frame: three lines (high-resolution colour,
    // positions, colours) per frame.
    renderer->setPointClouds({good, smallCloud()});
    testing::internal::CaptureStdout();
    frame(viewerAtCamera());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), repeated(sizeError, 3));
    EXPECT_EQ(readTexture(renderer->inputPositionTextures[1].get(), 4), before);

    // While no table has gone up, the lookup loop reports too.
    Veltrix fresh;
    fresh.setPointClouds({smallCloud()});
    // Capturing starts after the renderer is constructed, so the expected text holds just what its
    // first frame prints.
    testing::internal::CaptureStdout();
    // This renderer is not the fixture's, so the viewport is set by hand before rendering.
    glViewport(0, 0, windowWidth, windowHeight);
    fresh.render(OrbitCamera::projectionMatrix(1.5f), viewerAtCamera());
    const std::string out = testing::internal::GetCapturedStdout();
    // Four lines instead of three, because the lookup step also meets the wrong size while no
    // table has been uploaded.
    EXPECT_EQ(countOccurrences(out, sizeError), 4);
    EXPECT_EQ(out, screenLines + initializedLine + repeated(sizeError, 4));
    // A camera turned away for its size does not count as an upload, so the flag stays unset.
    EXPECT_FALSE(fresh.lookupUploaded);
}

TEST_F(VeltrixResources, LookupTablesGoUpForEveryCameraThatCarriesOneAndAgainWhenItChanges)
{
    auto withTable = placedPlane(1.0f, 0, 0, 255, {300, 270, 340, 310});
    auto withoutTable = placedPlane(1.0f, 0, 255, 0, {300, 270, 340, 310});
    withoutTable->imageTo3DLookup.reset();
    // The camera without a table comes first, so having none in slot 0 must not keep the table in
    // slot 1 from going up.
    renderer->setPointClouds({withoutTable, withTable});
    frame(viewerAtCamera());
    EXPECT_TRUE(renderer->lookupUploaded);
    const std::vector<float> table = readTexture(renderer->lookupTextures[1].get(), 2);
    const auto& rays = *rayTable();
    // Row 100, column 7, with two floats per pixel. An off-centre pixel with different row and
    // column would expose swapped axes or a wrong row length.
    EXPECT_FLOAT_EQ(table[(100 * 640 + 7) * 2], rays[(100 * 640 + 7) * 2]);
    EXPECT_FLOAT_EQ(table[(100 * 640 + 7) * 2 + 1], rays[(100 * 640 + 7) * 2 + 1]);

    // The same table is not uploaded again: a texture changed behind its back stays so.
    const std::vector<float> marker(rays.size(), -3.0f);
    glBindTexture(GL_TEXTURE_2D, renderer->lookupTextures[1].get());
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 640, 576, GL_RG, GL_FLOAT, marker.data());
    frame(viewerAtCamera());
    EXPECT_EQ(readTexture(renderer->lookupTextures[1].get(), 2), marker);

    // Another table (another dataset) goes up, and so does the first table of the camera
    // that had none.
    auto otherLens = std::make_shared<std::vector<float>>(rays.size(), 0.25f);
    // A different table object with different contents. Both cameras share it, so one upload per
    // camera is expected and not one per table.
    withTable->imageTo3DLookup = otherLens;
    withoutTable->imageTo3DLookup = otherLens;
    frame(viewerAtCamera());
    EXPECT_EQ(readTexture(renderer->lookupTextures[1].get(), 2), *otherLens);
    EXPECT_EQ(readTexture(renderer->lookupTextures[0].get(), 2), *otherLens);
    // A camera that then carries no table keeps the one it had.
    withTable->imageTo3DLookup.reset();
    frame(viewerAtCamera());
    EXPECT_EQ(readTexture(renderer->lookupTextures[1].get(), 2), *otherLens);
}

TEST_F(VeltrixResources, SamplerUnitsFollowTheCameraList)
{
    struct Case {
        int cameras;
        int miniWeightsA, miniWeightsB;
    };
    // Each camera takes four units starting at 1, and the two reduced textures follow the last
    // camera. For n cameras they are at 4n + 1 and 4n + 2: 5 and 6 for one, 13 and 14 for three,
    // 29 and 30 for seven.
    for (const Case c : {Case{1, 5, 6}, Case{3, 13, 14}, Case{7, 29, 30}}) {
        PointCloudSet clouds;
        for (int i = 0; i < c.cameras; ++i) {
            clouds.push_back(emptyFrame());
            clouds.back()->modelMatrix = cameraPose();
        }
        renderer->setPointClouds(clouds);
        frame(viewerAtCamera());
        const Shader& blending = renderer->blendingShader;
        EXPECT_EQ(uniformInt(blending, "miniWeightsA"), c.miniWeightsA) << c.cameras;
        EXPECT_EQ(uniformInt(blending, "miniWeightsB"), c.miniWeightsB) << c.cameras;
        // The last camera is the one whose units lie closest to the reduced textures. With seven
        // cameras k is 6, giving units 25, 26 and 28, just below 29.
        const int k = c.cameras - 1;
        EXPECT_EQ(uniformInt(blending, "color[" + std::to_string(k) + "]"), 1 + 4 * k);
        EXPECT_EQ(uniformInt(blending, "vertices[" + std::to_string(k) + "]"), 2 + 4 * k);
        EXPECT_EQ(uniformInt(blending, "depth[" + std::to_string(k) + "]"), 4 + 4 * k);
        EXPECT_EQ(uniformInt(renderer->majorCamShader, "vertices[" + std::to_string(k) + "]"), 2 + 4 * k);
        // All seven flags are checked, not just those of the cameras in the list, since the
        // shaders must be told explicitly that the remaining slots are inactive.
        for (int i = 0; i < 7; ++i) {
            const std::string flag = "isCameraActive[" + std::to_string(i) + "]";
            EXPECT_EQ(uniformInt(blending, flag), i < c.cameras ? 1 : 0) << c.cameras << " " << i;
            EXPECT_EQ(uniformInt(renderer->majorCamShader, flag), i < c.cameras ? 1 : 0);
            EXPECT_EQ(uniformInt(renderer->cameraWeightsShader, flag), i < c.cameras ? 1 : 0);
        }
        EXPECT_EQ(uniformInt(renderer->cameraWeightsShader, "dominanceTexture"), 1);
        EXPECT_EQ(uniformInt(blending, "useFusion"), 1);
    }
    // The mesh pass has its own fixed units.
    const Shader& mesh = renderer->separateRenderingShader;
    // These units do not depend on the number of cameras, so reading them once after the last case
    // is enough.
    EXPECT_EQ(uniformInt(mesh, "texture2D_colors"), 2);
    EXPECT_EQ(uniformInt(mesh, "texture2D_vertices"), 3);
    EXPECT_EQ(uniformInt(mesh, "texture2D_normals"), 5);
    EXPECT_EQ(uniformInt(mesh, "texture2D_qualityEstimate"), 6);
    EXPECT_EQ(uniformInt(mesh, "highResTexture"), 7);
    EXPECT_EQ(uniformInt(renderer->qualityEstimateShader, "vertices"), 0);
    // The setting is a float of 10.0 in the renderer but an integer uniform in the shader.
    EXPECT_EQ(uniformInt(renderer->edgeProximityShader, "kernelRadius"), 10);
}

TEST_F(VeltrixResources, AnEmptyEntryKeepsItsSlotButIsNotDrawn)
{
    // The null entry comes first, so a renderer that closed up the list would move the plane to
    // slot 0 and fail the flags below.
    renderer->setPointClouds({nullptr, placedPlane(1.0f, 0, 0, 255, {220, 188, 420, 388})});
    const auto rgb = frame(viewerAtCamera());
    EXPECT_EQ(uniformInt(renderer->blendingShader, "isCameraActive[0]"), 0);
    EXPECT_EQ(uniformInt(renderer->blendingShader, "isCameraActive[1]"), 1);
    // 4 * 2 + 1 = 9: the units are laid out for the length of the list, with the empty entry
    // included.
    EXPECT_EQ(uniformInt(renderer->blendingShader, "miniWeightsA"), 9);
    const uint8_t* centre = at(rgb, windowWidth / 2, windowHeight / 2);
    // Red is high and blue is low at the centre, so the plane from slot 1 was drawn in its own
    // colour.
    EXPECT_GT(centre[0], 200);
    EXPECT_LT(centre[2], 20);
}

TEST(VeltrixCameraVector, IsTheViewersForwardAxisOrThatOfTheIdentity)
{
    const Vec4 identity = Veltrix::cameraVector(Mat4::identity());
    EXPECT_EQ(identity.x, 0.0f);
    EXPECT_EQ(identity.y, 0.0f);
    EXPECT_EQ(identity.z, 1.0f);
    EXPECT_EQ(identity.w, 0.0f);

    Mat4 singular = Mat4::identity();
    // Clearing this entry leaves the matrix without an inverse, and the extra value in the next
    // line makes it differ from a plain diagonal matrix.
    singular(2, 2) = 0.0f; // rank 3
    singular(3, 0) = 4.0f;
    // The scale by 0.01 does have an inverse, whose z axis would be 100 long, but the result
    // expected here is still the plain identity axis.
    for (const Mat4& m : {Mat4{}, singular, Mat4::scale(0.01f)}) {
        const Vec4 v = Veltrix::cameraVector(m);
        EXPECT_EQ(v.x, 0.0f);
        EXPECT_EQ(v.y, 0.0f);
        EXPECT_EQ(v.z, 1.0f);
        EXPECT_EQ(v.w, 0.0f);
    }

    OrbitCamera camera;
    camera.yaw = 1.2f;
    camera.pitch = -0.4f;
    const Mat4 rotation = camera.rotation();
    // Without a fallback the result is the third column of the camera's rotation, the viewer's z
    // axis in world space. Its w is 0 because it is a direction, which the camera's position must
    // not affect.
    const Vec4 forward = Veltrix::cameraVector(camera.viewMatrix());
    EXPECT_NEAR(forward.x, rotation(0, 2), 1e-5f);
    EXPECT_NEAR(forward.y, rotation(1, 2), 1e-5f);
    EXPECT_NEAR(forward.z, rotation(2, 2), 1e-5f);
    EXPECT_NEAR(forward.w, 0.0f, 1e-5f);
}

TEST_F(VeltrixResources, FrameSendsCameraVectorAndLightsInViewSpace)
{
    renderer->setPointClouds({placedPlane(1.0f, 0, 0, 255, {300, 270, 340, 310})});
    OrbitCamera camera;
    const Mat4 view = camera.viewMatrix();
    frame(view);
    const Vec4 forward = Veltrix::cameraVector(view);
    // Compared with the static function used directly, and then with what the other shader got:
    // both passes must work with the same viewing direction.
    const auto sent = uniformVec4(renderer->blendingShader, "cameraVector");
    EXPECT_NEAR(sent[0], forward.x, 1e-6f);
    EXPECT_NEAR(sent[1], forward.y, 1e-6f);
    EXPECT_NEAR(sent[2], forward.z, 1e-6f);
    EXPECT_EQ(uniformVec4(renderer->majorCamShader, "cameraVector"), sent);

    for (int l = 0; l < 4; ++l) {
        const float* p = Veltrix::lightPositions[l];
        // The lights are defined in world space, so each is multiplied by the view matrix before
        // it is sent. Their w of 1 makes them points, so the view's translation applies too.
        const Vec4 expected = view * Vec4{p[0], p[1], p[2], p[3]};
        const std::string light = "lights[" + std::to_string(l) + "]";
        const auto position = uniformVec4(renderer->blendingShader, light + ".position");
        EXPECT_NEAR(position[0], expected.x, 1e-5f) << l;
        EXPECT_NEAR(position[1], expected.y, 1e-5f) << l;
        EXPECT_NEAR(position[2], expected.z, 1e-5f) << l;
        EXPECT_NEAR(position[3], 1.0f, 1e-6f) << l;
        const auto intensity = uniformVec4(renderer->blendingShader, light + ".intensity");
        // Intensities are colours, not positions, and must arrive without being transformed.
        EXPECT_EQ(intensity[0], Veltrix::lightIntensities[l][0]);
        EXPECT_EQ(intensity[2], Veltrix::lightIntensities[l][2]);
    }
    // A literal value, so that a change to the light table itself is noticed. The comparisons in
    // the loop would follow the table.
    EXPECT_EQ(uniformVec4(renderer->blendingShader, "lights[2].intensity")[0], 0.5f);

    // An identity view sends the world positions unchanged.
    frame(Mat4::identity());
    const auto position = uniformVec4(renderer->blendingShader, "lights[1].position");
    EXPECT_EQ(position, (std::array<float, 4>{-1.5f, 1.5f, 1.5f, 1.0f}));
}

// A frame puts back every binding and switch it changes, on each way out: a drawn frame, a
// view without pixels, a frame buffer the driver does not complete. The state found is none
// of the defaults (culling of front faces on, another program, textures on units beyond the
// first eight, a vertex array), so that a pass leaving its own or putting back defaults fails.
TEST_F(VeltrixResources, FrameLeavesTheGLStateAsItFoundIt)
{
    struct Case {
        const char* name;
        int width;
        const char* broken; // a frame buffer made incomplete, or none
    };
    // Output is captured across all the cases because first frames and the broken frame buffer
    // print lines that do not matter here.
    testing::internal::CaptureStdout();
    Shader other("./shader/singleColorShader.vert", "./shader/singleColorShader.frag");
    const GLObject vertexArray(GLObject::Kind::vertexArray);
    std::vector<GLObject> textures;
    for (int unit = 0; unit < GLStateScope::State::textureUnits; ++unit)
        textures.emplace_back(GLObject::Kind::texture);
    // Failures are collected as text and checked after the capture ends. A message that the test
    // framework printed during the capture would go into the captured text, which is discarded.
    std::vector<std::string> failures;
    for (const Case& c :
         {Case{"drawn", 70, nullptr}, Case{"no pixels", 0, nullptr}, Case{"incomplete", 70, "mlsFramebuffers"}}) {
        renderer = std::make_shared<Veltrix>();
        if (c.broken && !VeltrixTableAccess::breakFirstAttachment(*renderer, c.broken))
            failures.push_back(std::string(c.name) + ": no frame buffer " + c.broken);
        renderer->setPointClouds({placedPlane(1.0f, 0, 0, 255, {220, 188, 420, 388})});
        Renderer::prepareView(10, 6, c.width, 50);
        // The unusual state is set after prepareView, so nothing that call sets can replace it
        // before the snapshot. Each unit gets its own texture, which would reveal bindings
        // restored to the wrong unit.
        for (int unit = 0; unit < GLStateScope::State::textureUnits; ++unit) {
            glActiveTexture(GLenum(GL_TEXTURE0 + unit));
            glBindTexture(GL_TEXTURE_2D, textures[size_t(unit)].get());
        }
        // Neither the first unit nor the last one set by the loop, so a frame that leaves either
        // of them active is caught.
        glActiveTexture(GL_TEXTURE4);
        other.use();
        glBindVertexArray(vertexArray.get());
        glEnable(GL_CULL_FACE);
        glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE);
        // Taken directly before the frame and compared directly after it, so that a difference can
        // come from the frame alone.
        const GLStateScope::State found = GLStateScope::State::current();
        renderer->render(OrbitCamera::projectionMatrix(70.0f / 50.0f), viewerAtCamera());
        if (!(GLStateScope::State::current() == found))
            failures.push_back(std::string(c.name) + ": the state differs after the frame");
        // Pixels are read after the state comparison, because reading them back may itself change
        // bindings.
        const std::vector<uint8_t> rgb = readRgb();
        const int drawn = windowWidth * windowHeight - count(rgb, isBackground);
        // Pixels are expected exactly when nothing is broken and the view has a width. Without
        // this check, a frame that drew nothing would pass as one that restored its state.
        if ((drawn > 0) != (c.broken == nullptr && c.width > 0))
            failures.push_back(std::string(c.name) + ": " + std::to_string(drawn) + " pixels drawn");
        if (const GLenum error = glGetError(); error != GL_NO_ERROR)
            failures.push_back(std::string(c.name) + ": GL error " + std::to_string(error));
        // Undoes the bindings this test made, so the next case does not create its renderer with
        // them in place.
        glUseProgram(0);
        glBindVertexArray(0);
    }
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(failures, std::vector<std::string>{});
}

// Every size change replaces the screen and reduced buffers; the ones replaced go with it,
// also through a view without pixels and back.
TEST_F(VeltrixResources, ResizingLeavesNoObjectBehind)
{
    renderer->setPointClouds({placedPlane(1.0f, 0, 0, 255, {300, 270, 340, 310})});
    // The sequence shrinks, passes through reduced buffers of width 0 and a view of no pixels, and
    // comes back to 96 x 64 twice. The swap to 64 x 96 changes the shape but not the number of
    // pixels.
    const int sizes[][2] = {{96, 64}, {80, 40}, {3, 40}, {0, 40}, {96, 64}, {64, 96}, {96, 64}};
    std::vector<std::array<int, 4>> live;
    testing::internal::CaptureStdout();
    for (const auto& size : sizes) {
        frame(viewerAtCamera(), 0, 0, size[0], size[1]);
        // Counts are taken after each frame and compared with the first. The number of objects
        // must not depend on the size, so an object that was not deleted shows up as a higher
        // count from that step on.
        live.push_back(liveObjects());
    }
    testing::internal::GetCapturedStdout();
    // Makes sure that the scan really sees the renderer's textures, at least 7 * 16 = 112 of them.
    // Otherwise equal counts could simply mean that nothing was found.
    ASSERT_GE(live[0][0], 7 * 16) << "every slot's sixteen textures exist";
    for (size_t i = 1; i < live.size(); ++i)
        EXPECT_EQ(live[i], live[0]) << sizes[i][0] << " x " << sizes[i][1];
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(VeltrixResources, DestructionDeletesEveryObjectItCreated)
{
    // Taken when the renderer exists but has not drawn. Construction creates none of the counted
    // objects, so the counts must return to exactly these values once it is gone.
    const std::array<int, 4> before = liveObjects();
    renderer->setPointClouds({placedPlane(1.0f, 0, 0, 255, {300, 270, 340, 310})});
    frame(viewerAtCamera());
    // The names are copied as plain numbers because the renderer that owns them is gone by the
    // time they are checked.
    const GLuint textures[] = {renderer->highResColorTextures[0].get(), renderer->inputColorTextures[6].get(),
                               renderer->normalTextures[3].get(),       renderer->screenDepthTextures[5].get(),
                               renderer->weightsTextureA.get(),         renderer->dominanceTexture.get()};
    const GLuint framebuffers[] = {renderer->erosionFramebuffers[2].get(), renderer->screenFramebuffers[6].get(),
                                   renderer->weightsFramebuffer.get()};
    const GLuint buffers[] = {renderer->gridIndexBuffer.get(), renderer->gridVertexBuffer.get(),
                              renderer->quadVertexBuffer.get()};
    const GLuint arrays[] = {renderer->gridVao.get(), renderer->quadVao.get()};
    // Every program, also the one first used after the meshes' program with its geometry stage
    // (which the driver may keep referenced from that stage).
    std::vector<GLuint> programs;
    for (const Shader* shader :
         {&renderer->holeFillingShader, &renderer->erosionShader, &renderer->rejectionShader,
          &renderer->edgeProximityShader, &renderer->mlsShader, &renderer->normalsShader,
          &renderer->qualityEstimateShader, &renderer->separateRenderingShader, &renderer->majorCamShader,
          &renderer->cameraWeightsShader, &renderer->colourStatisticsShader, &renderer->colourStatisticsSumShader,
          &renderer->colourGainsShader, &renderer->blendingShader})
        programs.push_back(shader->programId());
    // GL keeps a program that is still in use until it is released, merely marking it for
    // deletion, and glIsProgram would go on answering true.
    glUseProgram(0);
    glBindVertexArray(0);
    // Dropping the pointer must run the destructor, so no other owner of the renderer may exist
    // here. The context is still alive, which both the deletions and the checks below need.
    renderer.reset();
    for (GLuint t : textures)
        EXPECT_FALSE(glIsTexture(t)) << t;
    for (GLuint f : framebuffers)
        EXPECT_FALSE(glIsFramebuffer(f)) << f;
    for (GLuint b : buffers)
        EXPECT_FALSE(glIsBuffer(b)) << b;
    for (GLuint a : arrays)
        EXPECT_FALSE(glIsVertexArray(a)) << a;
    // The named samples above show which kind of object survived, and this comparison covers the
    // textures, frame buffers, buffers and vertex arrays that were not sampled. Programs are not
    // part of those counts and are checked one by one.
    EXPECT_EQ(liveObjects(), before);
    for (size_t k = 0; k < programs.size(); ++k)
        EXPECT_FALSE(glIsProgram(programs[k])) << "program " << k;
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}
