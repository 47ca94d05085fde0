/*
 * Merges up to seven depth cameras into one shaded view through a chain of off-screen passes. A
 * frame takes a snapshot of the clouds, brings the buffers up to date, uploads the clouds, filters
 * each camera's pixel grid at camera size, draws each camera's mesh into screen-size buffers of
 * its own and blends those into the view. The passes hand data on through the textures listed in
 * bufferTable, mostly one slot per camera, so a pass must run after those whose textures it reads.
 * Lookup tables and colour statistics carry over from one frame to the next.
 */
#include "render/Veltrix.h"

#include "render/CloudTextures.h"
#include "render/SimpleMeshRenderer.h"

#include "gl/GLStateScope.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <string>

namespace {

constexpr int slots = Veltrix::cameraSlots;

// One level, no data; the wrap modes stay at the GL defaults (every program reads with
// texelFetch or keeps its taps inside the image). Depth samples as a plain value.
GLObject createTexture(GLint internalFormat, int width, int height, GLenum format, GLenum type, GLint filter)
{
    GLObject texture(GLObject::Kind::texture);
    glBindTexture(GL_TEXTURE_2D, texture.get());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, width, height, 0, format, type, nullptr);
    if (format == GL_DEPTH_COMPONENT)
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_NONE);
    return texture;
}

// "name[index]" and "name[index].member" without operator+ on temporaries (GCC 12 warns
// falsely about those).
std::string indexed(const char* name, int index, const char* member = "")
{
    // snprintf cuts what does not fit. The longest frame buffer name,
    // "colourStatisticsFramebuffers[1]", takes 31 characters.
    char text[64];
    std::snprintf(text, sizeof(text), "%s[%d]%s", name, index, member);
    return text;
}

void say(const char* message)
{
    std::cout << message << std::endl;
}

// Covers the internal formats and frame buffer states a message here may need. A value not in the
// table comes out as hexadecimal with at least four digits, so the message still identifies it.
std::string enumName(GLenum value)
{
    struct Name {
        GLenum value;
        const char* name;
    };
    static constexpr Name names[] = {
        {GL_RGBA, "GL_RGBA"},
        {GL_RED, "GL_RED"},
        {GL_RGBA32F, "GL_RGBA32F"},
        {GL_RGB32F, "GL_RGB32F"},
        {GL_RGBA16F, "GL_RGBA16F"},
        {GL_RG32F, "GL_RG32F"},
        {GL_R8UI, "GL_R8UI"},
        {GL_DEPTH_COMPONENT24, "GL_DEPTH_COMPONENT24"},
        {GL_FRAMEBUFFER_UNDEFINED, "GL_FRAMEBUFFER_UNDEFINED"},
        {GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT, "GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT"},
        {GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT, "GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT"},
        {GL_FRAMEBUFFER_INCOMPLETE_DRAW_BUFFER, "GL_FRAMEBUFFER_INCOMPLETE_DRAW_BUFFER"},
        {GL_FRAMEBUFFER_INCOMPLETE_READ_BUFFER, "GL_FRAMEBUFFER_INCOMPLETE_READ_BUFFER"},
        {GL_FRAMEBUFFER_UNSUPPORTED, "GL_FRAMEBUFFER_UNSUPPORTED"},
        {GL_FRAMEBUFFER_INCOMPLETE_MULTISAMPLE, "GL_FRAMEBUFFER_INCOMPLETE_MULTISAMPLE"},
    };
    for (const Name& n : names)
        if (n.value == value)
            return n.name;
    char hex[16];
    std::snprintf(hex, sizeof(hex), "0x%04X", unsigned(value));
    return hex;
}

std::string rendererName()
{
    const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    // glGetString returns null on an error, and a std::string must not be built from null.
    return name ? name : "an unnamed driver";
}

// Binds the texture to the unit and points the sampler at that unit; both are needed for the
// shader to read it. The unit stays active afterwards. The callers make the shader current first.
void bindTexture(const Shader& shader, int unit, GLuint texture, const std::string& sampler)
{
    glActiveTexture(GLenum(GL_TEXTURE0 + unit));
    glBindTexture(GL_TEXTURE_2D, texture);
    shader.setInt(sampler, unit);
}

void bindTexture(const Shader& shader, int unit, const GLObject& texture, const std::string& sampler)
{
    bindTexture(shader, unit, texture.get(), sampler);
}

// Directs shader outputs 0 to count - 1 to the colour attachments of the same number; count is at
// most 3. GL keeps this setting per frame buffer object, so it must follow the bind, and a new
// object writes attachment 0 alone until told otherwise.
void drawBuffers(int count)
{
    static const GLenum attachments[3] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1, GL_COLOR_ATTACHMENT2};
    glDrawBuffers(count, attachments);
}

// The camera textures have one fixed size, so the uploads call this before they read a cloud's
// arrays. A mismatch is printed each time it is met.
bool hasCameraSize(const OrganizedPointCloud& cloud)
{
    if (cloud.width == Veltrix::cameraWidth && cloud.height == Veltrix::cameraHeight)
        return true;
    std::cout << "SIZE ERROR! " << cloud.width << " x " << cloud.height << std::endl;
    return false;
}

} // namespace

// Fills the quad's corners and the buffer table. The textures and frame buffers listed there are
// made later, by prepareFrameBuffers, when the view's size is known.
Veltrix::Veltrix()
{
    // Two triangles that together cover clip space from -1 to 1 in x and y, so a draw of them runs
    // the fragment shader once for each pixel of the viewport.
    static constexpr float quad[12] = {1, -1, -1, -1, -1, 1, -1, 1, 1, 1, 1, -1};
    std::copy(std::begin(quad), std::end(quad), quadVertices);

    constexpr GLenum none = 0, c0 = GL_COLOR_ATTACHMENT0, c1 = GL_COLOR_ATTACHMENT1, c2 = GL_COLOR_ATTACHMENT2;
    // Format patterns for the table below. `at` takes its entry by value, so each use fills in a
    // copy with the textures, attachment point and filter and leaves the pattern as it was.
    const TextureEntry rgba8{nullptr, none, GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE, GL_NEAREST};
    const TextureEntry rgba32f{nullptr, none, GL_RGBA32F, GL_RGBA, GL_FLOAT, GL_NEAREST};
    const TextureEntry rg32f{nullptr, none, GL_RG32F, GL_RG, GL_FLOAT, GL_NEAREST};
    const TextureEntry r8{nullptr, none, GL_RED, GL_RED, GL_UNSIGNED_BYTE, GL_LINEAR};
    const auto at = [](TextureEntry entry, GLObject* textures, GLenum attachment, GLint filter) {
        entry.textures = textures;
        entry.attachment = attachment;
        entry.filter = filter;
        return entry;
    };
    // For textures that are uploaded to rather than drawn into: no attachment.
    const auto in = [&](TextureEntry entry, GLObject* textures, GLint filter) {
        return at(entry, textures, none, filter);
    };

    using S = BufferSize;
    // Each row gives the size class, the number of slots, the frame buffers (null for upload-only
    // textures), a name for messages, a line to print on creation, and the textures with their
    // attachment points. createBuffers, framebuffers and completenessProblem work from these rows,
    // so a new buffer needs a row here to be made and checked. The rows point at members of this
    // object and hold only while it stays at its address.
    bufferTable = {
        {S::highRes, slots, nullptr, "highResColorTextures", nullptr, {in(rgba8, highResColorTextures, GL_LINEAR)}},
        {S::camera, slots, nullptr, "inputPositionTextures", nullptr, {in(rgba32f, inputPositionTextures, GL_NEAREST)}},
        {S::camera, slots, nullptr, "inputColorTextures", nullptr, {in(rgba8, inputColorTextures, GL_LINEAR)}},
        {S::camera, slots, nullptr, "lookupTextures", nullptr, {in(rg32f, lookupTextures, GL_NEAREST)}},
        {S::camera,
         slots,
         erosionFramebuffers,
         "erosionFramebuffers",
         nullptr,
         {at(rgba32f, erodedPositionTextures, c0, GL_NEAREST)}},
        {S::camera,
         slots,
         holeFillingFramebuffers,
         "holeFillingFramebuffers",
         nullptr,
         {at(rgba32f, holeFilledPositionTextures, c0, GL_NEAREST), at(rgba8, holeFilledColorTextures, c1, GL_LINEAR)}},
        {S::camera,
         slots,
         rejectionFramebuffers,
         "rejectionFramebuffers",
         nullptr,
         {at(r8, rejectedTextures, c0, GL_LINEAR)}},
        {S::camera,
         slots,
         edgeProximityFramebuffers,
         "edgeProximityFramebuffers",
         nullptr,
         {at(r8, edgeProximityTextures, c0, GL_LINEAR)}},
        {S::camera,
         slots,
         qualityFramebuffers,
         "qualityFramebuffers",
         nullptr,
         {at(rg32f, qualityTextures, c0, GL_NEAREST)}},
        {S::camera,
         slots,
         mlsFramebuffers,
         "mlsFramebuffers",
         nullptr,
         {at(rgba32f, mlsVertexTextures, c0, GL_NEAREST)}},
        {S::camera,
         slots,
         normalFramebuffers,
         "normalFramebuffers",
         nullptr,
         {at(rgba32f, normalTextures, c0, GL_NEAREST)}},
        {S::screen,
         slots,
         screenFramebuffers,
         "screenFramebuffers",
         "Generate FBO Screen",
         {at(rgba8, screenColorTextures, c0, GL_NEAREST),
          at(rgba32f, screenVertexTextures, c1, GL_NEAREST),
          {screenNormalTextures, c2, GL_RGBA16F, GL_RGBA, GL_FLOAT, GL_NEAREST},
          {screenDepthTextures, GL_DEPTH_ATTACHMENT, GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_FLOAT, GL_NEAREST}}},
        {S::reduced,
         1,
         &dominanceFramebuffer,
         "dominanceFramebuffer",
         nullptr,
         {{&dominanceTexture, c0, GL_R8UI, GL_RED_INTEGER, GL_UNSIGNED_BYTE, GL_NEAREST}}},
        {S::reduced,
         1,
         &weightsFramebuffer,
         "weightsFramebuffer",
         nullptr,
         {at(rgba8, &weightsTextureA, c0, GL_NEAREST), at(rgba8, &weightsTextureB, c1, GL_NEAREST)}},
        {S::balance,
         2,
         colourStatisticsFramebuffers,
         "colourStatisticsFramebuffers",
         nullptr,
         {at(rgba32f, colourStatisticsTextures, c0, GL_NEAREST),
          at(rgba32f, colourStatisticsTexturesB, c1, GL_NEAREST)}},
        {S::balance,
         1,
         &colourCorrectionFramebuffer,
         "colourCorrectionFramebuffer",
         nullptr,
         {at(rgba32f, &colourCorrectionTexture, c0, GL_NEAREST)}},
        {S::balanceBlocks,
         1,
         &colourBlocksFramebuffer,
         "colourBlocksFramebuffer",
         nullptr,
         {at(rgba32f, &colourBlocksTexture, c0, GL_NEAREST), at(rgba32f, &colourBlocksTextureB, c1, GL_NEAREST)}},
    };
}

// The view's z axis in world coordinates. The w of 0 drops the translation, so only the rotation
// counts: an identity view gives (0, 0, 1, 0), and moving the camera without turning it changes
// nothing.
Vec4 Veltrix::cameraVector(const Mat4& view)
{
    const Mat4 inverse = invertOrIdentity(view);
    return inverse * Vec4{0, 0, 1, 0};
}

// ---------------------------------------------------------------------------------------
// Resources

void Veltrix::prepareFrameBuffers()
{
    // The viewport set by the caller decides the size of the screen buffers, so this has to run
    // before render switches to the camera-size viewport.
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    const int width = viewport[2], height = viewport[3];

    if (width != screenWidth || height != screenHeight)
        createScreenBuffers(width, height);
    if (resourcesInitialized)
        return;
    createOneTimeResources();
}

// Lists the GL names of the table's frame buffers, row by row and slot by slot. Rows without frame
// buffers are passed over.
std::vector<GLuint> Veltrix::framebuffers() const
{
    std::vector<GLuint> names;
    for (const BufferEntry& entry : bufferTable)
        if (entry.framebuffers)
            for (int slot = 0; slot < entry.count; ++slot)
                names.push_back(entry.framebuffers[slot].get());
    return names;
}

// Makes the buffers of one size class and leaves the other classes alone. A row with a count of 1
// takes part in slot 0 only. Called again for the same class, it replaces the objects in the
// slots, which is how the screen buffers follow a resize.
void Veltrix::createBuffers(BufferSize size, int width, int height)
{
    for (int slot = 0; slot < slots; ++slot)
        for (BufferEntry& entry : bufferTable) {
            if (entry.size != size || slot >= entry.count)
                continue;
            if (entry.announcement)
                say(entry.announcement);
            // The frame buffer must be bound before its textures are made, because
            // glFramebufferTexture2D attaches to the bound one.
            if (entry.framebuffers) {
                entry.framebuffers[slot] = GLObject(GLObject::Kind::framebuffer);
                glBindFramebuffer(GL_FRAMEBUFFER, entry.framebuffers[slot].get());
            }
            for (const TextureEntry& texture : entry.textures) {
                texture.textures[slot] =
                    createTexture(texture.internalFormat, width, height, texture.format, texture.type, texture.filter);
                // An attachment of 0 marks a texture that is only uploaded to and sampled.
                if (texture.attachment)
                    glFramebufferTexture2D(GL_FRAMEBUFFER, texture.attachment, GL_TEXTURE_2D,
                                           texture.textures[slot].get(), 0);
            }
            if (!entry.framebuffers)
                continue;
            // A zero-size view (a minimised window) has nothing to draw and is never drawn into.
            if (width > 0 && height > 0 && problems[int(size)].empty())
                problems[int(size)] = completenessProblem(entry, slot);
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
        }
}

// Checks the frame buffer that is bound, so the caller must have bound this entry's slot with its
// textures attached. Returns an empty string when it is complete; otherwise prints and returns a
// message naming the buffer, its formats, the status and the driver. A row with several slots adds
// the index, as in "mlsFramebuffers[3]".
std::string Veltrix::completenessProblem(const BufferEntry& entry, int slot) const
{
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status == GL_FRAMEBUFFER_COMPLETE)
        return {};
    std::string formats;
    for (const TextureEntry& texture : entry.textures)
        formats += (formats.empty() ? "" : ", ") + enumName(GLenum(texture.internalFormat));
    std::string name = entry.name;
    if (entry.count > 1)
        name = indexed(entry.name, slot);
    const std::string message = "Veltrix cannot draw: its frame buffer " + name + " (" + formats + ") is incomplete (" +
                                enumName(status) + ") on " + rendererName() + ".";
    say(message.c_str());
    return message;
}

// Gives the first problem among the size classes. With none, problems[0] is itself empty, so the
// reference returned is valid either way and callers only test for empty.
const std::string& Veltrix::framebufferProblem() const
{
    for (const std::string& problem : problems)
        if (!problem.empty())
            return problem;
    return problems[0];
}

// Runs when the view's size changes. Old problems of these two classes are cleared first:
// createBuffers records a problem only while its entry is empty, and a message from the former
// size would otherwise keep the new buffers from being used.
void Veltrix::createScreenBuffers(int width, int height)
{
    problems[int(BufferSize::screen)].clear();
    problems[int(BufferSize::reduced)].clear();
    createBuffers(BufferSize::screen, width, height);
    screenWidth = width;
    screenHeight = height;
    // A quarter of each side, rounded down: 1920 x 1080 gives 480 x 270, and a side below 4 gives
    // 0, for which the screen passes skip their reduced draws.
    const int w = width / 4, h = height / 4;
    createBuffers(BufferSize::reduced, w, h);
    reducedWidth = w;
    reducedHeight = h;
    say("Reinitialized Screen FBOS!");
}

// Makes what does not depend on the view's size: the quad, the grid mesh, and the camera, colour
// image and colour balance buffers.
void Veltrix::createOneTimeResources()
{
    quadVao = GLObject(GLObject::Kind::vertexArray);
    glBindVertexArray(quadVao.get());
    quadVertexBuffer = GLObject(GLObject::Kind::buffer);
    glBindBuffer(GL_ARRAY_BUFFER, quadVertexBuffer.get());
    glBufferData(GL_ARRAY_BUFFER, sizeof(quadVertices), quadVertices, GL_DYNAMIC_DRAW);
    // A stride of 0 means tightly packed, here 8 bytes for each corner's two floats.
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    glEnableVertexAttribArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindVertexArray(0);

    createGridMesh();
    createBuffers(BufferSize::highRes, highResWidth, highResHeight);
    // Records the storage just made, since uploadColorImage compares each image with this size. An
    // image of another size reallocates its slot's texture and updates the entry.
    for (auto& size : highResTextureSize) {
        size[0] = highResWidth;
        size[1] = highResHeight;
    }
    createBuffers(BufferSize::camera, cameraWidth, cameraHeight);
    createBuffers(BufferSize::balance, colourStatisticsSize, colourStatisticsSize);
    createBuffers(BufferSize::balanceBlocks, colourBlocksSize, colourBlocksSize);
    // The new statistics textures have undefined contents; this makes balanceColours clear them
    // before they are first read.
    colourRigChanged = true;

    say("Initialized FrameBuffers for Veltrix");
    // Set last, so that prepareFrameBuffers skips this work only once it is complete.
    resourcesInitialized = true;
}

// Builds the one mesh that all cameras share: a vertex per camera pixel and two triangles per
// cell. A camera's shape comes from the textures bound at draw time, so the mesh is uploaded once.
void Veltrix::createGridMesh()
{
    constexpr int w = cameraWidth, h = cameraHeight;
    gridVao = GLObject(GLObject::Kind::vertexArray);
    glBindVertexArray(gridVao.get());

    size_t count = 0;
    gridIndices = SimpleMeshRenderer::gridIndices(w, h, count);
    gridIndexCount = int(count);
    gridIndexBuffer = GLObject(GLObject::Kind::buffer);
    // Bound while gridVao is bound, so the vertex array remembers it and the draw needs no index
    // buffer bind of its own.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, gridIndexBuffer.get());
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(gridIndexCount) * 4, gridIndices.get(), GL_DYNAMIC_DRAW);

    gridVertices = std::make_unique<float[]>(size_t(w) * h * 3);
    float* v = gridVertices.get();
    // Row by row, in the order gridIndices counts. x and y are the column and row divided by the
    // size, so they start at 0 and stop one step short of 1: with 640 columns the last x is 639 /
    // 640. z is the same for all vertices.
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            *v++ = float(c) / float(w);
            *v++ = float(r) / float(h);
            *v++ = 2.0f;
        }
    gridVertexBuffer = GLObject(GLObject::Kind::buffer);
    glBindBuffer(GL_ARRAY_BUFFER, gridVertexBuffer.get());
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(w) * h * 3 * 4, gridVertices.get(), GL_DYNAMIC_DRAW);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
    glEnableVertexAttribArray(0);

    // glBufferData has copied both arrays, so the copies in memory can go.
    gridIndices.reset();
    gridVertices.reset();
}

// ---------------------------------------------------------------------------------------
// Frame

void Veltrix::render(Mat4 projection, Mat4 view)
{
    // The snapshot keeps its clouds alive for the whole frame, even if setPointClouds hands in a
    // new set meanwhile.
    Frame frame;
    frame.clouds = snapshot();
    if (frame.clouds.empty())
        return;

    // Each pass binds and switches what it needs; the caller gets back the state it had.
    const GLStateScope leaveAsFound;
    // The passes write positions, normals and statistics as colours. Blending would mix those
    // numbers with the old contents by their fourth component.
    glDisable(GL_BLEND);
    prepareFrameBuffers();
    // Passes into an incomplete buffer would leave garbage in the view: draw nothing instead
    // (the message says why). A view without pixels has nothing to draw.
    if (!framebufferProblem().empty() || screenWidth == 0 || screenHeight == 0)
        return;

    // Cameras beyond the seven slots have no resources and are left out; an empty entry
    // keeps its slot but is not drawn.
    frame.count = std::min(int(frame.clouds.size()), slots);
    for (int i = 0; i < frame.count; ++i) {
        // Later code dereferences a slot's cloud only where this flag is set.
        frame.active[i] = frame.clouds[i] ? 1 : 0;
        // Encoded coordinates are never shown as colour, nor is a colour image looked up for
        // clouds that carry none.
        const bool encoded = frame.clouds[i] && CloudTextures::carriesColorImage(*frame.clouds[i]);
        // 0 uses each point's own colour, 1 looks the colour image up at every pixel, 2 looks it
        // up once per point. colorPathText words the same three cases for the reader.
        frame.colorMode[i] = !encoded ? 0 : useHighResolutionEncoding ? 1 : 2;
        // Chooses the input of the later passes in one place: the outputs of the hole filling and
        // erosion passes when the filters are on, the uploaded textures when they are off. The
        // passes that read these sources need not know which it is.
        frame.positionSource[i] =
            (useReimplementedFilters ? erodedPositionTextures[i] : inputPositionTextures[i]).get();
        frame.colorSource[i] = (useReimplementedFilters ? holeFilledColorTextures[i] : inputColorTextures[i]).get();
    }

    GLint savedViewport[4] = {}, target = 0;
    // Read before the viewport changes below; runScreenPasses takes the view's size and its corner
    // from it.
    glGetIntegerv(GL_VIEWPORT, savedViewport);
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &target);
    frame.target = GLuint(target);
    // The filter passes draw into camera-size textures, and the quad covers the viewport, so the
    // two must match.
    glViewport(0, 0, cameraWidth, cameraHeight);
    // The quad's corners run clockwise, which is a back face under GL's default winding; culling
    // set by a caller could remove it.
    glDisable(GL_CULL_FACE);

    // The filter passes read the uploaded textures, and the screen passes read the filter results,
    // so this order is fixed.
    uploadClouds(frame);
    runPointCloudPasses(frame);
    glFlush();
    runScreenPasses(frame, projection, view, savedViewport);
}

// Describes the path that uploadClouds last worked out. The none case leaves the switch and shares
// the last return, so any value yields a text.
const char* Veltrix::colorPathText(ColorPath path)
{
    switch (path) {
    case ColorPath::pointColors:
        return "Colour: each point's own (the source sends no encoded coordinates; its \"High Resolution "
               "Encoding\" is off)";
    case ColorPath::fullResolution:
        return "Colour: the full colour image at every pixel";
    case ColorPath::fullImagePerPoint:
        return "Colour: the full colour image, once per point (turn on \"High Resolution Encoding\" here for every "
               "pixel)";
    case ColorPath::mixed:
        return "Colour: some cameras from the full colour image, the others each point's own";
    case ColorPath::none:
        break;
    }
    return "Colour: nothing drawn yet";
}

// Brings each slot's textures up to date in turn: colour image, positions, colours, then the
// lookup table, which goes up only when it changes. At the end it records which colour path the
// frame takes.
void Veltrix::uploadClouds(const Frame& frame)
{
    const int w = cameraWidth, h = cameraHeight;
    for (int i = 0; i < frame.count; ++i) {
        const auto& cloud = frame.clouds[i];
        if (!cloud || !hasCameraSize(*cloud))
            continue;
        // The texture takes the recording's colour mode (2048 x 1536, 1280 x 720, ...).
        if (CloudTextures::carriesColorImage(*cloud))
            CloudTextures::uploadColorImage(highResColorTextures[i].get(), highResTextureSize[i], *cloud);
    }
    for (int i = 0; i < frame.count; ++i) {
        const auto& cloud = frame.clouds[i];
        if (!cloud || !hasCameraSize(*cloud) || !cloud->positions)
            continue;
        // The upload reads w * h * 16 bytes from the array, four floats per pixel, which is why
        // the cloud's size is checked first. glTexSubImage2D keeps the storage and replaces only
        // its contents.
        glBindTexture(GL_TEXTURE_2D, inputPositionTextures[i].get());
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_FLOAT, cloud->positions.get());
    }
    for (int i = 0; i < frame.count; ++i) {
        const auto& cloud = frame.clouds[i];
        if (!cloud || !hasCameraSize(*cloud) || !cloud->colors)
            continue;
        glBindTexture(GL_TEXTURE_2D, inputColorTextures[i].get());
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, cloud->colors.get());
    }
    // A camera's table goes up when it differs from the one its texture holds, so that
    // another dataset renders with its own rays; a slot that holds a table keeps it while
    // its clouds carry none.
    for (int i = 0; i < frame.count; ++i) {
        const auto& cloud = frame.clouds[i];
        if (!cloud)
            continue;
        const auto& lookup = cloud->imageTo3DLookup;
        // Skips when the slot holds this very table or the cloud brings none. lock() gives null
        // once the former table is gone, so a new table that happens to reuse its address is not
        // mistaken for it.
        if (slotHasLookup[i] && (!lookup || uploadedLookup[i].lock() == lookup))
            continue;
        // Two floats per pixel: a 640 x 576 camera needs 640 * 576 * 2 = 737280. A shorter table
        // would be read past its end.
        if (!hasCameraSize(*cloud) || !lookup || lookup->size() < size_t(w) * h * 2)
            continue;
        glBindTexture(GL_TEXTURE_2D, lookupTextures[i].get());
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RG, GL_FLOAT, lookup->data());
        // Remembers which table the texture holds, for the comparison on later frames.
        uploadedLookup[i] = lookup;
        slotHasLookup[i] = true;
        lookupUploaded = true;
        // New rays mean another set of cameras, so balanceColours drops the colour ratios gathered
        // with the old one.
        colourRigChanged = true;
    }

    // Counts only active cameras. Modes 1 and 2 both count as taken from the colour image.
    int fromImage = 0, own = 0;
    for (int i = 0; i < frame.count; ++i)
        if (frame.active[i])
            ++(frame.colorMode[i] ? fromImage : own);
    // With modes 1 and 0 on two active cameras both counts are 1 and the path is mixed. With no
    // active camera both are 0 and the former path stays.
    colorPath = fromImage && own            ? ColorPath::mixed
                : own                       ? ColorPath::pointColors
                : !fromImage                ? colorPath
                : useHighResolutionEncoding ? ColorPath::fullResolution
                                            : ColorPath::fullImagePerPoint;
}

// Runs the current program over the whole viewport, into whatever frame buffer is bound; the
// callers set up both, along with the uniforms, beforehand.
void Veltrix::drawQuad() const
{
    glBindVertexArray(quadVao.get());
    glDrawArrays(GL_TRIANGLES, 0, 6);
}

// Runs one full-viewport pass for each active camera, writing into that camera's slot of
// `framebuffers`. `outputs` is the number of colour attachments the shader fills. `bind` is called
// with the slot index once the target is bound and the shader is current, to set the textures and
// uniforms of that camera.
template <class Bind>
void Veltrix::runCameraPass(const Frame& frame, const GLObject* framebuffers, const Shader& shader, int outputs,
                            Bind bind) const
{
    for (int i = 0; i < frame.count; ++i) {
        if (!frame.active[i])
            continue;
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffers[i].get());
        shader.use();
        drawBuffers(outputs);
        bind(i);
        drawQuad();
    }
}

// Filters each camera's image on its own, before any camera meets another. Each pass reads
// textures that an earlier one wrote: rejection feeds edge proximity, that feeds smoothing,
// normals and quality, and the smoothed points feed the last two. Moving a pass ahead of its
// inputs would make it read the previous frame's results.
void Veltrix::runPointCloudPasses(const Frame& frame)
{
    if (useReimplementedFilters) {
        // Two outputs, as filled pixels need both a position and a colour.
        runCameraPass(frame, holeFillingFramebuffers, holeFillingShader, 2, [&](int i) {
            bindTexture(holeFillingShader, 1, inputPositionTextures[i], "inputVertices");
            bindTexture(holeFillingShader, 2, inputColorTextures[i], "inputColors");
            bindTexture(holeFillingShader, 3, lookupTextures[i], "lookupImageTo3D");
        });
        // Works on the filled positions, so it must follow the pass above. It writes positions
        // only; the colours used later are those of the hole filling.
        runCameraPass(frame, erosionFramebuffers, erosionShader, 1,
                      [&](int i) { bindTexture(erosionShader, 1, holeFilledPositionTextures[i], "inputVertices"); });
    }
    runCameraPass(frame, rejectionFramebuffers, rejectionShader, 1, [&](int i) {
        bindTexture(rejectionShader, 1, frame.positionSource[i], "pointCloud");
        bindTexture(rejectionShader, 2, frame.colorSource[i], "colorTexture");
        // The model matrix goes in with the clip bounds because the points are still in the
        // camera's own coordinates.
        rejectionShader.setMat4("model", frame.clouds[i]->modelMatrix.data());
        rejectionShader.setInt("shouldClip", useReimplementedClipping ? 1 : 0);
        rejectionShader.setVec("clipMin", clipMin, 4);
        rejectionShader.setVec("clipMax", clipMax, 4);
    });
    // Reads the rejection mask rather than the points, so clipping and rejection must be settled
    // before this pass.
    runCameraPass(frame, edgeProximityFramebuffers, edgeProximityShader, 1, [&](int i) {
        bindTexture(edgeProximityShader, 1, rejectedTextures[i], "rejectedTexture");
        edgeProximityShader.setInt("kernelRadius", 10);
    });
    // Starts from the chosen source positions, not from the rejection output; what is near a
    // rejected pixel reaches it through the edge proximity texture.
    runCameraPass(frame, mlsFramebuffers, mlsShader, 1, [&](int i) {
        mlsShader.setFloat("kernelRadius", kernelRadius);
        mlsShader.setFloat("kernelSpread", kernelSpread);
        mlsShader.setFloat("p_h", gaussH);
        bindTexture(mlsShader, 1, frame.positionSource[i], "pointCloud");
        bindTexture(mlsShader, 2, edgeProximityTextures[i], "edgeProximity");
    });
    // Takes the smoothed points as well as the source points, with the same kernel radius and
    // spread as the smoothing pass, so a change of either setting affects both.
    runCameraPass(frame, normalFramebuffers, normalsShader, 1, [&](int i) {
        normalsShader.setFloat("kernelRadius", kernelRadius);
        normalsShader.setFloat("kernelSpread", kernelSpread);
        bindTexture(normalsShader, 1, mlsVertexTextures[i], "texture2D_mlsVertices");
        bindTexture(normalsShader, 2, edgeProximityTextures[i], "texture2D_edgeProximity");
        bindTexture(normalsShader, 3, frame.positionSource[i], "texture2D_inputVertices");
    });
    // Last of the chain, as it needs the smoothed points, their normals and the edge distances.
    runCameraPass(frame, qualityFramebuffers, qualityEstimateShader, 1, [&](int i) {
        bindTexture(qualityEstimateShader, 0, mlsVertexTextures[i], "vertices");
        bindTexture(qualityEstimateShader, 1, normalTextures[i], "normals");
        bindTexture(qualityEstimateShader, 2, edgeProximityTextures[i], "edgeDistances");
    });
}

// Uniforms keep their values from frame to frame, so all slots are set, not just those in use: a
// camera that has left the set would otherwise stay switched on.
void Veltrix::setActiveFlags(const Shader& shader, const Frame& frame) const
{
    for (int i = 0; i < slots; ++i)
        shader.setInt(indexed("isCameraActive", i), frame.active[i]);
}

// Gives camera k the four units from 1 + 4 * k: camera 0 takes 1 to 4, camera 2 takes 9 to 12.
// Unit 0 stays free, and the first unit after `count` cameras is 4 * count + 1, where the merge
// puts its own textures.
void Veltrix::bindScreenTextures(const Shader& shader, int count) const
{
    for (int k = 0; k < count; ++k) {
        bindTexture(shader, 1 + 4 * k, screenColorTextures[k], indexed("color", k));
        bindTexture(shader, 2 + 4 * k, screenVertexTextures[k], indexed("vertices", k));
        bindTexture(shader, 3 + 4 * k, screenNormalTextures[k], indexed("normals", k));
        bindTexture(shader, 4 + 4 * k, screenDepthTextures[k], indexed("depth", k));
    }
}

// Goes from one set of screen buffers per camera to the finished view. The reduced passes find out
// which camera counts where, the colour balance compares the cameras' screen buffers, and the
// merge reads the results of all of these, so it comes last. Depth testing is not switched here:
// the meshes count on the caller having it on, as prepareView leaves it.
void Veltrix::runScreenPasses(const Frame& frame, const Mat4& projection, const Mat4& view,
                              const GLint savedViewport[4])
{
    const int n = frame.count;
    const Vec4 forward = cameraVector(view);
    const float cameraVectorValues[4] = {forward.x, forward.y, forward.z, forward.w};

    // 4a: each camera's mesh into its own screen buffers.
    glViewport(0, 0, savedViewport[2], savedViewport[3]);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    static const GLfloat zero[4] = {0, 0, 0, 0};
    for (int i = 0; i < n; ++i) {
        if (!frame.active[i])
            continue;
        glBindFramebuffer(GL_FRAMEBUFFER, screenFramebuffers[i].get());
        drawBuffers(3);
        glClear(GL_DEPTH_BUFFER_BIT);
        // Clears attachments by their index, so the caller's clear colour is neither used nor
        // changed. The indices refer to the draw buffers set just above, which therefore have to
        // come first.
        glClearBufferfv(GL_COLOR, 0, zero);
        glClearBufferfv(GL_COLOR, 1, zero);
        separateRenderingShader.use();
        separateRenderingShader.setMat4("model", frame.clouds[i]->modelMatrix.data());
        separateRenderingShader.setMat4("view", view.data());
        separateRenderingShader.setMat4("projection", projection.data());
        separateRenderingShader.setInt("useColorIndices", frame.colorMode[i]);
        setCameraTint(separateRenderingShader, *frame.clouds[i]);
        bindTexture(separateRenderingShader, 2, frame.colorSource[i], "texture2D_colors");
        // The shared grid takes its shape from this texture, the smoothed points of camera i, and
        // from that camera's model matrix.
        bindTexture(separateRenderingShader, 3, mlsVertexTextures[i], "texture2D_vertices");
        bindTexture(separateRenderingShader, 4, edgeProximityTextures[i], "texture2D_edgeProximity");
        bindTexture(separateRenderingShader, 5, normalTextures[i], "texture2D_normals");
        bindTexture(separateRenderingShader, 6, qualityTextures[i], "texture2D_qualityEstimate");
        // Bound whatever the colour mode is; useColorIndices tells the shader whether the colours
        // are coordinates into it.
        bindTexture(separateRenderingShader, 7, highResColorTextures[i], "highResTexture");
        bindTexture(separateRenderingShader, 8, rejectedTextures[i], "texture2D_rejected");
        separateRenderingShader.setVec("clipMin", clipMin, 4);
        separateRenderingShader.setVec("clipMax", clipMax, 4);
        glBindVertexArray(gridVao.get());
        glDrawElements(GL_TRIANGLES, gridIndexCount, GL_UNSIGNED_INT, nullptr);
        glBindVertexArray(0);
        // Back to one output, the setting a frame buffer object starts with. The next frame sets
        // three again before it draws.
        drawBuffers(1);
    }
    // Mesa keeps the first program without a geometry stage used after one with it referenced
    // from that stage until another program with one comes: deleted, it would outlive this
    // renderer. No program in between leaves nothing to keep.
    glUseProgram(0);

    // 4b: the major camera of every reduced pixel. Below four pixels a side the reduced
    // buffers are empty (and cannot be drawn into); the merge then reads no weights.
    const bool reduced = reducedWidth > 0 && reducedHeight > 0;
    glViewport(0, 0, reducedWidth, reducedHeight);
    // The dominance texture holds unsigned integers. Such a texture cannot be filtered linearly,
    // which is why its row in the table asks for GL_NEAREST.
    glBindFramebuffer(GL_FRAMEBUFFER, dominanceFramebuffer.get());
    drawBuffers(1);
    majorCamShader.use();
    bindScreenTextures(majorCamShader, n);
    setActiveFlags(majorCamShader, frame);
    majorCamShader.setMat4("view", view.data());
    majorCamShader.setInt("useFusion", 1);
    majorCamShader.setVec("cameraVector", cameraVectorValues, 4);
    if (reduced)
        drawQuad();

    // 4c: per-camera weights from the dominance of each reduced pixel's neighbourhood.
    glViewport(0, 0, reducedWidth, reducedHeight);
    glBindFramebuffer(GL_FRAMEBUFFER, weightsFramebuffer.get());
    cameraWeightsShader.use();
    // Two RGBA8 targets offer eight channels, enough for a weight for each of the seven slots.
    drawBuffers(2);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, dominanceTexture.get());
    cameraWeightsShader.setInt("dominanceTexture", 1);
    setActiveFlags(cameraWeightsShader, frame);
    if (reduced)
        drawQuad();

    // 4d: the cameras' colour corrections.
    balanceColours(frame);

    // 4e: merge into the 3D view.
    glViewport(savedViewport[0], savedViewport[1], savedViewport[2], savedViewport[3]);
    // Uses the saved viewport with its corner, unlike the off-screen passes, which start at 0, 0:
    // the 3D view may be only a part of the window.
    glBindFramebuffer(GL_FRAMEBUFFER, frame.target);
    blendingShader.use();
    bindScreenTextures(blendingShader, n);
    // Follows the cameras' units: with one camera these are 5, 6 and 7, with seven they are 29, 30
    // and 31. More slots or more textures per camera would push them past 31.
    bindTexture(blendingShader, 4 * n + 1, weightsTextureA, "miniWeightsA");
    bindTexture(blendingShader, 4 * n + 2, weightsTextureB, "miniWeightsB");
    bindTexture(blendingShader, 4 * n + 3, colourCorrectionTexture, "colourCorrections");
    setActiveFlags(blendingShader, frame);
    blendingShader.setMat4("view", view.data());
    for (int l = 0; l < 4; ++l) {
        const float* p = lightPositions[l];
        // Lights are moved into view coordinates here, once per frame, with the same view matrix
        // the shader is given.
        const Vec4 position = view * Vec4{p[0], p[1], p[2], p[3]};
        const float positionValues[4] = {position.x, position.y, position.z, position.w};
        blendingShader.setVec(indexed("lights", l, ".position"), positionValues, 4);
        blendingShader.setVec(indexed("lights", l, ".intensity"), lightIntensities[l], 4);
        blendingShader.setFloat(indexed("lights", l, ".range"), lightRange);
    }
    blendingShader.setInt("useFusion", 1);
    blendingShader.setVec("cameraVector", cameraVectorValues, 4);
    drawQuad();
}

// Leaves one colour correction per camera in colourCorrectionTexture for the merge to read. With
// balancing on, it updates the running statistics and then derives the corrections from them; with
// balancing off, it writes plain ones. Needs this frame's screen buffers, so it runs after the
// meshes are drawn.
void Veltrix::balanceColours(const Frame& frame)
{
    // Starts at 0 for all slots, so slots past the frame's cameras count as not balanced. The tint
    // is looked at only for an active slot, as an empty one has no cloud.
    int balanced[cameraSlots] = {};
    int count = 0;
    for (int i = 0; i < frame.count; ++i) {
        // A tinted camera shows its hue on purpose.
        balanced[i] = balanceCameraColours && frame.active[i] && !frame.clouds[i]->tinted ? 1 : 0;
        count += balanced[i];
    }
    glViewport(0, 0, colourStatisticsSize, 1);
    glBindFramebuffer(GL_FRAMEBUFFER, colourCorrectionFramebuffer.get());
    drawBuffers(1);
    // The merge reads the corrections whether balancing is on or not, so they are set to 1 rather
    // than left at their last values. Clearing the flag makes the statistics start afresh when
    // balancing is turned on again.
    if (!balanceCameraColours) {
        static const GLfloat unchanged[4] = {1, 1, 1, 1};
        glClearBufferfv(GL_COLOR, 0, unchanged);
        colourWasBalancing = false;
        return;
    }
    // Another rig, or balancing turned on again, starts afresh; a camera missing for a frame
    // or tinted for a while does not: its pairs keep their mean ratios.
    static const GLfloat zero[4] = {0, 0, 0, 0};
    // colourFrames at 0 gives the next update a rate of 1. The clear matters too: with fewer than
    // two balanced cameras no update follows, and the gains pass then reads zeros rather than the
    // former set's sums.
    if (colourRigChanged || !colourWasBalancing) {
        colourFrames = 0;
        glBindFramebuffer(GL_FRAMEBUFFER, colourStatisticsFramebuffers[colourCurrent].get());
        drawBuffers(2);
        glClearBufferfv(GL_COLOR, 0, zero);
        glClearBufferfv(GL_COLOR, 1, zero);
        drawBuffers(1);
    }
    colourRigChanged = false;
    colourWasBalancing = true;
    // A ratio needs a pair. With fewer than two cameras the statistics stay as they are, and the
    // gains pass below still runs on them.
    if (count >= 2)
        updateColourStatistics(frame, balanced);

    // updateColourStatistics changes the viewport and the frame buffer, so both are set again. The
    // corrections fill a single row, of which the merge and colourCorrections use one pixel per
    // camera.
    glViewport(0, 0, colourStatisticsSize, 1);
    glBindFramebuffer(GL_FRAMEBUFFER, colourCorrectionFramebuffer.get());
    colourGainsShader.use();
    // Read after the update, when colourCurrent already names the newest statistics.
    bindTexture(colourGainsShader, 0, colourStatisticsTextures[colourCurrent], "statisticsA");
    bindTexture(colourGainsShader, 1, colourStatisticsTexturesB[colourCurrent], "statisticsB");
    for (int i = 0; i < cameraSlots; ++i)
        colourGainsShader.setInt(indexed("isCameraBalanced", i), balanced[i]);
    colourGainsShader.setFloat("deadband", colourDeadband);
    drawQuad();
}

// Adds this frame's colour comparison of the balanced cameras to the running statistics in two
// steps: each pair is sampled into a block of its own in the blocks texture, then a second pass
// sums the blocks and mixes them with the previous statistics at `rate`. Needs the screen buffers
// of every camera flagged in `balanced`.
void Veltrix::updateColourStatistics(const Frame& frame, const int balanced[cameraSlots])
{
    // A running mean over the first second (at 30 frames a second), then an exponential one
    // over about a second: steady on a still scene, following an exposure that drifts.
    constexpr int memory = 30;
    // The first frame has colourFrames 0 and a rate of 1, the second 1 / 2, the thirtieth 1 / 30;
    // from there on the minimum holds it at 1 / 30.
    const float rate = 1.0f / float(std::min(colourFrames, memory - 1) + 1);
    // About 65536 samples whatever the view's size (a few thousand shared points on a figure
    // seen whole: enough for one frame alone); the grid moves from frame to frame so that the
    // running statistics see every pixel of a still view in time.
    const int stride = std::max(1, int(std::sqrt(double(screenWidth) * screenHeight / 65536.0)));
    // A 1920 x 1080 view has 2073600 / 65536 = 31.6, whose root 5.6 gives a stride of 5; small
    // views stay at 1. Frame number 1 then samples from offset (7 % 5, 3 % 5) = (2, 3). The number
    // is unsigned, so its overflow wraps without harm.
    const unsigned number = colourFrameNumber++;
    const int offset[2] = {int(number * 7u % unsigned(stride)), int(number * 3u % unsigned(stride))};

    // Each pair of balanced cameras into its block: a draw per pair, so that every fragment
    // reads the same two cameras' buffers.
    glViewport(0, 0, colourBlocksSize, colourBlocksSize);
    glBindFramebuffer(GL_FRAMEBUFFER, colourBlocksFramebuffer.get());
    drawBuffers(2);
    static const GLfloat zero[4] = {0, 0, 0, 0};
    // Blocks of pairs that are not drawn this time must count as empty in the sum, not repeat an
    // earlier frame.
    glClearBufferfv(GL_COLOR, 0, zero);
    glClearBufferfv(GL_COLOR, 1, zero);
    colourStatisticsShader.use();
    colourStatisticsShader.setInt("tiles", colourTiles);
    colourStatisticsShader.setInt("stride", stride);
    const float offsetValues[2] = {float(offset[0]), float(offset[1])};
    colourStatisticsShader.setVec("offset", offsetValues, 2);
    // Each pair is met once, with i below j: three cameras give (0, 1), (0, 2) and (1, 2), seven
    // give at most 21 draws.
    for (int i = 0; i < frame.count; ++i)
        for (int j = i + 1; j < frame.count; ++j) {
            if (!balanced[i] || !balanced[j])
                continue;
            bindTexture(colourStatisticsShader, 0, screenColorTextures[i], "colorA");
            bindTexture(colourStatisticsShader, 1, screenVertexTextures[i], "verticesA");
            bindTexture(colourStatisticsShader, 2, screenNormalTextures[i], "normalsA");
            bindTexture(colourStatisticsShader, 3, screenColorTextures[j], "colorB");
            bindTexture(colourStatisticsShader, 4, screenVertexTextures[j], "verticesB");
            bindTexture(colourStatisticsShader, 5, screenNormalTextures[j], "normalsB");
            // Camera i picks the column of blocks and camera j the row: with 8 tiles a side, pair
            // (1, 3) would start at (8, 24). The blocks texture has to be large enough for the
            // highest slot in both directions.
            const int origin[2] = {i * colourTiles, j * colourTiles};
            const float originValues[2] = {float(origin[0]), float(origin[1])};
            colourStatisticsShader.setVec("blockOrigin", originValues, 2);
            // The viewport confines the quad to the pair's block, so the draws do not overwrite
            // each other.
            glViewport(origin[0], origin[1], colourTiles, colourTiles);
            drawQuad();
        }

    // The two statistics buffers take turns, 0 to 1 and back: the pass reads the previous means
    // while it writes the new ones, and reading a texture that is being drawn into is undefined in
    // GL.
    const int next = 1 - colourCurrent;
    glViewport(0, 0, colourStatisticsSize, colourStatisticsSize);
    glBindFramebuffer(GL_FRAMEBUFFER, colourStatisticsFramebuffers[next].get());
    colourStatisticsSumShader.use();
    drawBuffers(2);
    bindTexture(colourStatisticsSumShader, 0, colourBlocksTexture, "blockSumsA");
    bindTexture(colourStatisticsSumShader, 1, colourBlocksTextureB, "blockSumsB");
    bindTexture(colourStatisticsSumShader, 2, colourStatisticsTextures[colourCurrent], "previousA");
    bindTexture(colourStatisticsSumShader, 3, colourStatisticsTexturesB[colourCurrent], "previousB");
    colourStatisticsSumShader.setInt("tiles", colourTiles);
    colourStatisticsSumShader.setFloat("rate", rate);
    drawQuad();
    // Swapped only after the draw, so the bindings above still meant the previous statistics.
    colourCurrent = next;
    ++colourFrames;
}

// Reads the corrections back from the GPU as three floats per camera, red, green and blue. It
// needs the GL context current and waits until the GPU has finished the passes that write them, so
// it costs time when called during a frame.
std::vector<float> Veltrix::colourCorrections() const
{
    std::vector<float> rgba(size_t(colourStatisticsSize) * 4, 1.0f);
    // Before the first frame has made the buffers there is nothing to read: the answer is 1 for
    // each channel of each camera, in the same layout as below.
    if (!colourCorrectionFramebuffer.get())
        return std::vector<float>(size_t(cameraSlots) * 3, 1.0f);
    const GLStateScope leaveAsFound;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, colourCorrectionFramebuffer.get());
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, colourStatisticsSize, 1, GL_RGBA, GL_FLOAT, rgba.data());
    // Drops the fourth value of each pixel: camera 2 takes floats 8 to 10 of the row. The row must
    // therefore hold at least cameraSlots pixels.
    std::vector<float> rgb;
    for (int k = 0; k < cameraSlots; ++k)
        rgb.insert(rgb.end(), rgba.begin() + k * 4, rgba.begin() + k * 4 + 3);
    return rgb;
}
