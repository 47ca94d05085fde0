/*
 * Compares uniform access through UniformTable and the Shader setters with the driver's own
 * lookups and glUniform calls. A probe program turns its uniforms into the colours of a 16-pixel
 * row, so one draw records what the program was given. The fixture writes the probe sources and
 * fills two textures; draw() sets the GL state, makes the program current, runs the caller's
 * setter function and reads the row back. Tests then compare rows from different programs or
 * successive draws, or query locations and values directly.
 */
#include "gl/Shader.h"
#include "gl/UniformTable.h"

#include "support/GLContext.h"
#include "support/ShaderFolder.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

// Each pixel of a row shows other uniforms: the seven array elements, then the scalars,
// vectors, the matrix, the sampler and a struct array's members.
constexpr const char* probeVertex = "#version 330 core\n"
                                    "void main() {\n"
                                    "    vec2 p = vec2(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0);\n"
                                    "    gl_Position = vec4(p, 0.0, 1.0);\n"
                                    "}\n";
// gl_FragCoord.x lies at pixel centres, 0.5 to 15.5, so int() gives the column 0 to 15.
// unusedValue is declared but not read, which makes it the uniform that the linker removes.
constexpr const char* probeFragment = "#version 330 core\n"
                                      "struct Light { vec4 position; float range; };\n"
                                      "uniform vec4 color[7];\n"
                                      "uniform float scale;\n"
                                      "uniform int pick;\n"
                                      "uniform vec2 v2;\n"
                                      "uniform vec3 v3;\n"
                                      "uniform vec4 v4;\n"
                                      "uniform mat4 m;\n"
                                      "uniform sampler2D image;\n"
                                      "uniform Light lights[2];\n"
                                      "uniform float unusedValue;\n"
                                      "out vec4 c;\n"
                                      "void main() {\n"
                                      "    int x = int(gl_FragCoord.x);\n"
                                      "    if (x < 7) c = color[x];\n"
                                      "    else if (x == 7) c = vec4(scale, float(pick) / 8.0, 0.0, 1.0);\n"
                                      "    else if (x == 8) c = vec4(v2, v3.x, 1.0);\n"
                                      "    else if (x == 9) c = vec4(v3.yz, v4.xy);\n"
                                      "    else if (x == 10) c = vec4(v4.zw, 0.0, 1.0);\n"
                                      "    else if (x == 11) c = m * vec4(0.1, 0.2, 0.3, 1.0);\n"
                                      "    else if (x == 12) c = texture(image, vec2(0.5));\n"
                                      "    else if (x == 13) c = lights[0].position;\n"
                                      "    else if (x == 14) c = lights[1].position * lights[1].range;\n"
                                      "    else c = vec4(lights[0].range, 0.0, 0.0, 1.0);\n"
                                      "}\n";
// Columns 0 to 6 show the array and 7 to 15 the nine other branches. A new branch in the shader
// needs a wider row here, or it is not drawn.
constexpr int probeWidth = 16;

// What the probe program is given, and the texture units its sampler may read.
struct ProbeValues {
    float color[7][4];
    float scale = 0.25f;
    int pick = 3;
    float v2[2] = {0.1f, 0.9f};
    float v3[3] = {0.3f, 0.6f, 0.45f};
    float v4[4] = {0.15f, 0.35f, 0.55f, 0.75f};
    // Not symmetric: a transposed upload shows.
    float m[16] = {0.5f, 0.1f, 0.0f, 0.0f, 0.0f, 0.4f, 0.2f, 0.0f, 0.3f, 0.0f, 0.6f, 0.1f, 0.1f, 0.2f, 0.05f, 0.8f};
    // Must match the GL_TEXTURE3 binding in draw().
    int imageUnit = 3;
    // The second light is shown multiplied by its range of 0.5, so pixel 14 comes out as 0.4, 0.3,
    // 0.2, 0.25 and depends on both members.
    float lightPosition[2][4] = {{0.2f, 0.4f, 0.6f, 1.0f}, {0.8f, 0.6f, 0.4f, 0.5f}};
    float lightRange[2] = {0.7f, 0.5f};

    ProbeValues()
    {
        // The remainder keeps the values between 0.1 and 0.9. Element 0 gets 0.1 to 0.4, element 1
        // gets 0.5 to 0.8 and element 2 gets 0.9, 0.1, 0.2, 0.3. All seven start with a different
        // value, so an element stored at the wrong index changes the row.
        for (int k = 0; k < 7; ++k)
            for (int c = 0; c < 4; ++c)
                color[k][c] = float((k * 4 + c) % 9 + 1) / 10.0f;
    }
};

// The textures and the vertex array are declared after the context: they need it when they are
// created and are released before it goes. draw() binds them, and the two setter helpers give the
// same ProbeValues to a program by different routes.
class UniformTableTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(context.valid()) << "no GL context (is DISPLAY set?)";
        write("probe.vert", probeVertex);
        write("probe.frag", probeFragment);
        // The sampler reads unit 0 unless it is set: a different texel there shows the fault.
        const uint8_t unitZero[4] = {20, 40, 60, 255}, unitThree[4] = {200, 150, 100, 255};
        fill(textures[0], unitZero);
        fill(textures[1], unitThree);
    }
    std::string path(const std::string& name) const { return files.path(name); }
    void write(const std::string& name, const std::string& text) const { files.write(name, text); }

    static void fill(const GLObject& texture, const uint8_t rgba[4])
    {
        glBindTexture(GL_TEXTURE_2D, texture.get());
        // The default minifying filter wants mipmaps. This texture has level 0 only and would be
        // incomplete with that filter, so its texel could not be read.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        glBindTexture(GL_TEXTURE_2D, 0);
    }

    // The probe row drawn with `program` after `set` gave it its uniforms.
    std::vector<uint8_t> draw(const Shader& program, const std::function<void()>& set)
    {
        // A target for this draw alone, so nothing from an earlier row can remain in it.
        OffscreenTarget target(probeWidth, 1);
        target.clear(0, 0, 0);
        // Many probe colours have an alpha below 1, and blending would mix them with the cleared
        // background instead of storing them as computed.
        glDisable(GL_BLEND);
        glDisable(GL_DEPTH_TEST);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, textures[0].get());
        glActiveTexture(GL_TEXTURE3);
        glBindTexture(GL_TEXTURE_2D, textures[1].get());
        // The selected unit is context state, so it is put back to 0 for code that binds textures
        // without choosing a unit.
        glActiveTexture(GL_TEXTURE0);
        // Must come before set(): glUniform calls write to the program that is current, not to one
        // named in the call.
        program.use();
        set();
        // The core profile needs a vertex array bound for a draw even though the probe reads no
        // attributes.
        glBindVertexArray(vertexArray.get());
        // The vertex shader makes the corners (-1,-1), (3,-1) and (-1,3) from the vertex number
        // alone. That one triangle covers the whole target.
        glDrawArrays(GL_TRIANGLES, 0, 3);
        glBindVertexArray(0);
        return target.read();
    }

    // Expects the program to be current already, as it is when draw() calls it.
    static void setThroughTable(const Shader& program, const ProbeValues& v)
    {
        // The bare name of an array is its first element.
        program.setVec("color", v.color[0], 4);
        // Starts at 1 because element 0 was set through the bare name.
        for (int k = 1; k < 7; ++k)
            program.setVec("color[" + std::to_string(k) + "]", v.color[k], 4);
        program.setFloat("scale", v.scale);
        program.setInt("pick", v.pick);
        program.setVec("v2", v.v2, 2);
        program.setVec("v3", v.v3, 3);
        program.setVec("v4", v.v4, 4);
        program.setMat4("m", v.m);
        program.setInt("image", v.imageUnit);
        for (int l = 0; l < 2; ++l) {
            // A struct array has no location as a whole; each member of each element is a uniform
            // with its own full name, such as "lights[1].range".
            const std::string light = "lights[" + std::to_string(l) + "]";
            program.setVec(light + ".position", v.lightPosition[l], 4);
            program.setFloat(light + ".range", v.lightRange[l]);
        }
    }

    // The reference for setThroughTable: it asks the driver for each location at the moment of
    // use. Both helpers must cover the same uniforms, so a uniform added to the probe has to be
    // added to both.
    static void setDirectly(const Shader& program, const ProbeValues& v)
    {
        const auto at = [&](const std::string& name) {
            return glGetUniformLocation(program.programId(), name.c_str());
        };
        // Element 0 goes by "color[0]" here and by "color" in the other helper, so equal rows also
        // show that both names reach the same place.
        for (int k = 0; k < 7; ++k)
            glUniform4fv(at("color[" + std::to_string(k) + "]"), 1, v.color[k]);
        glUniform1f(at("scale"), v.scale);
        glUniform1i(at("pick"), v.pick);
        glUniform2fv(at("v2"), 1, v.v2);
        glUniform3fv(at("v3"), 1, v.v3);
        glUniform4fv(at("v4"), 1, v.v4);
        // GL_FALSE takes the sixteen floats column by column. Pixel 11, the matrix times (0.1,
        // 0.2, 0.3, 1), is then 0.24, 0.29, 0.27, 0.83; a transposed upload would start with 0.07.
        glUniformMatrix4fv(at("m"), 1, GL_FALSE, v.m);
        glUniform1i(at("image"), v.imageUnit);
        for (int l = 0; l < 2; ++l) {
            const std::string light = "lights[" + std::to_string(l) + "]";
            glUniform4fv(at(light + ".position"), 1, v.lightPosition[l]);
            glUniform1f(at(light + ".range"), v.lightRange[l]);
        }
    }

    GLContext context;
    ShaderFolder files{"uniforms"};
    GLObject textures[2] = {GLObject(GLObject::Kind::texture), GLObject(GLObject::Kind::texture)};
    GLObject vertexArray{GLObject::Kind::vertexArray};
};

} // namespace

// Every name a caller may use answers as the driver's lookup does, including array elements
// one by one, bare array names, struct members, names out of range and removed uniforms.
TEST_F(UniformTableTest, AnswersEveryNameAsTheDriversLookupDoes)
{
    Shader program(path("probe.vert"), path("probe.frag"));
    ASSERT_TRUE(program.valid);
    // Built here from the linked program, so its answers are checked without a setter in between.
    const UniformTable table(program.programId());
    // Each of these is read for some pixel of the probe, so the linker has to keep it.
    const char* used[] = {"color",
                          "color[0]",
                          "color[3]",
                          "color[6]",
                          "scale",
                          "pick",
                          "v2",
                          "v3",
                          "v4",
                          "m",
                          "image",
                          "lights[0].position",
                          "lights[0].range",
                          "lights[1].position",
                          "lights[1].range"};
    // These fail for different reasons: removed by the linker, not declared, one past the end of
    // an array, a struct or struct array without the needed index or member, empty, trailing text,
    // wrong case, and a component instead of a uniform.
    const char* unused[] = {"unusedValue",  "notDeclared", "color[7]", "lights[2].range",
                            "lights.range", "lights[0]",   "",         "scale[0]extra",
                            "Color",        "color[0].x"};
    for (const char* name : used) {
        SCOPED_TRACE(name);
        const GLint expected = glGetUniformLocation(program.programId(), name);
        // Without this, a name missing from both sides would pass as -1 equal to -1.
        ASSERT_NE(expected, -1) << "the probe program uses it";
        EXPECT_EQ(table.location(name), expected);
    }
    for (const char* name : unused) {
        SCOPED_TRACE(name);
        // Confirms that the driver itself rejects the name, so the list stays a true reference.
        EXPECT_EQ(glGetUniformLocation(program.programId(), name), -1);
        EXPECT_EQ(table.location(name), -1);
    }
    // Elements have locations of their own, not one for the whole array.
    EXPECT_NE(table.location("color[1]"), table.location("color[0]"));
    EXPECT_EQ(table.location("color"), table.location("color[0]"));
}

TEST_F(UniformTableTest, SettersThroughTheTableDrawWhatDirectCallsDraw)
{
    const ProbeValues values;
    Shader fromTable(path("probe.vert"), path("probe.frag"));
    Shader direct(path("probe.vert"), path("probe.frag"));
    // Its uniforms keep the zeros that linking gives them, and its sampler therefore reads unit 0.
    Shader untouched(path("probe.vert"), path("probe.frag"));
    ASSERT_TRUE(fromTable.valid && direct.valid && untouched.valid);

    const auto expected = draw(direct, [&] { setDirectly(direct, values); });
    const auto defaults = draw(untouched, [] {});
    // Each uniform shows in its own pixel, so a setter that missed one would be seen.
    for (int x = 0; x < probeWidth; ++x) {
        SCOPED_TRACE(x);
        const uint8_t* e = &expected[size_t(x) * 4];
        const uint8_t* d = &defaults[size_t(x) * 4];
        // One differing channel is enough. Pixel 7, for example, is 0, 0, 0, 1 by default and
        // 0.25, 0.375, 0, 1 once scale is 0.25 and pick is 3. A pixel equal to its default would
        // make the comparison below blind to that uniform.
        EXPECT_FALSE(e[0] == d[0] && e[1] == d[1] && e[2] == d[2] && e[3] == d[3]);
    }
    EXPECT_EQ(draw(fromTable, [&] { setThroughTable(fromTable, values); }), expected);
}

// A table that answered a wrong location for an unknown name would overwrite whichever
// uniform sits there (or raise a GL error, which fails the test).
TEST_F(UniformTableTest, UnknownAndRemovedUniformsAreIgnored)
{
    const ProbeValues values;
    Shader program(path("probe.vert"), path("probe.frag"));
    ASSERT_TRUE(program.valid);
    const auto expected = draw(program, [&] { setThroughTable(program, values); });
    // Sixteen floats, so that setMat4 has a whole matrix to read.
    const float junk[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 9, 8, 7, 6, 5, 4, 3};
    // Uniform values stay in the program between draws. Nothing valid is set this time, so the
    // second row equals the first only if none of the junk landed in a live uniform.
    const auto after = draw(program, [&] {
        for (const char* name : {"unusedValue", "notDeclared", "color[7]", "lights[2].range", "", "lights"}) {
            program.setInt(name, 5);
            program.setFloat(name, 0.5f);
            program.setVec(name, junk, 4);
            program.setVec(name, junk, 3);
            program.setVec(name, junk, 2);
            program.setMat4(name, junk);
        }
    });
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    EXPECT_EQ(after, expected);
}

// A shader given another program by a move sets that program's uniforms, at that
// program's locations, and so does the shader it is moved on to.
TEST_F(UniformTableTest, AShaderMovedOverAnotherSetsTheUniformsOfItsNewProgram)
{
    // The layout qualifiers fix pick at location 5 and v4 at 0, which lets the test read values
    // back by number, without any lookup by name.
    write("moved.frag", "#version 330 core\n#extension GL_ARB_explicit_uniform_location : require\n"
                        "layout(location = 5) uniform int pick;\nlayout(location = 0) uniform vec4 v4;\n"
                        "out vec4 c;\nvoid main() { c = v4 * float(pick); }\n");
    Shader shader(path("probe.vert"), path("probe.frag"));
    Shader other(path("probe.vert"), path("moved.frag"));
    ASSERT_TRUE(shader.valid && other.valid);
    // A condition for the test to mean anything: if pick had the same location in both programs, a
    // table left over from the old one would go unnoticed.
    ASSERT_NE(glGetUniformLocation(shader.programId(), "pick"), glGetUniformLocation(other.programId(), "pick"));
    // Read before the move, which leaves other without a program.
    const GLuint program = other.programId();

    shader = std::move(other);
    shader.use();
    shader.setInt("pick", 6);
    GLint pick = 0;
    glGetUniformiv(program, 5, &pick);
    EXPECT_EQ(pick, 6);
    const float v4[4] = {0.5f, 0.25f, 0.125f, 1.0f};
    shader.setVec("v4", v4, 4);
    float got[4] = {};
    glGetUniformfv(program, 0, got);
    EXPECT_FLOAT_EQ(got[1], 0.25f);
    // The probe program's names are gone with it.
    shader.setFloat("scale", 0.5f);
    // A location remembered from the probe program could hit another uniform here or raise an
    // error.
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

    // Declared const, which also requires use() and the setters to be callable on a const Shader.
    const Shader moved(std::move(shader));
    moved.use();
    moved.setInt("pick", 2);
    glGetUniformiv(program, 5, &pick);
    EXPECT_EQ(pick, 2);
}
