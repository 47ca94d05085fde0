/*
 * Builds small GLSL programs from files in a temporary folder and checks what a Shader prints,
 * sets and owns. The fixture brings up a GL context and writes the sources before a test body
 * runs; the test then constructs Shader objects from those paths and compares captured stdout and
 * the valid flag with the expected outcome. Uniform values and program lifetimes are read back
 * from GL itself, so a wrong answer from the class cannot confirm itself. Tests that provoke a
 * failing build first declare an ExpectedGLErrors, whose collected messages they inspect
 * afterwards.
 */
#include "gl/Shader.h"

#include "support/GLContext.h"
#include "support/ShaderFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <type_traits>

namespace {

// The context is declared first, so it is built before the other members and destroyed after them.
// Shaders local to a test body are gone before any fixture member is, which lets their destructors
// still reach GL. dir refers into files and lives no longer than it does.
class ShaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
        // context.
        ASSERT_TRUE(context.valid()) << "no GL context (is DISPLAY set?)";
        // model takes part in gl_Position, and mode and color below both reach the output. A
        // uniform that affects nothing may be dropped by the linker, and its location would then
        // be -1.
        write("ok.vert", "#version 330 core\nlayout(location = 0) in vec4 p;\nuniform mat4 model;\nvoid main() { "
                         "gl_Position = model * p; }\n");
        write("ok.frag", "#version 330 core\nuniform int mode;\nuniform vec4 color;\nout vec4 c;\nvoid main() { c = "
                         "color * float(mode); }\n");
        // The undeclared name is what the tests look for in the driver's log.
        write("bad.frag", "#version 330 core\nout vec4 c;\nvoid main() { c = undefinedThing; }\n");
        // Each glGetError call returns and clears one flag, hence the loop. Later checks for
        // GL_NO_ERROR then see only what the test itself raised.
        while (glGetError() != GL_NO_ERROR) {}
    }
    std::string path(const std::string& name) const { return files.path(name); }
    void write(const std::string& name, const std::string& text) const { files.write(name, text); }

    GLContext context;
    ShaderFolder files{"shader"};
    const std::filesystem::path& dir = files.dir;
};

} // namespace

TEST_F(ShaderTest, MissingVertexFileReportsCompileAndLinkFailure)
{
    ExpectedGLErrors compileErrors;
    testing::internal::CaptureStdout();
    Shader shader(path("missing.vert"), path("ok.frag"));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(shader.valid);
    EXPECT_FALSE(compileErrors.messages.empty()) << "the driver reports the failed compile too";
    // A failed build still has a program id, so valid, not a non-zero id, tells whether the
    // program can be used.
    EXPECT_NE(shader.programId(), 0u);
    // rfind with position 0 can match only at the very start, so this is a starts-with test: the
    // vertex message must come before all other output.
    EXPECT_EQ(out.rfind("Vertex Shader Compilation failed:\nFile: " + path("missing.vert"), 0), 0u) << out;
    EXPECT_NE(out.find("ERROR::SHADER::PROGRAM::LINKING_FAILED\n"), std::string::npos) << out;
    EXPECT_NE(out.find(" (" + path("missing.vert") + ", " + path("ok.frag") + ")\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Fragment Shader"), std::string::npos) << out;
    EXPECT_NE(out.find(path("missing.vert") + ": file not found or unreadable"), std::string::npos) << out;
    EXPECT_EQ(out.find("end of file"), std::string::npos) << "the compiler's log of an empty text says nothing useful";
}

TEST_F(ShaderTest, FragmentCompileErrorNamesFileAndLog)
{
    ExpectedGLErrors compileErrors;
    testing::internal::CaptureStdout();
    Shader shader(path("ok.vert"), path("bad.frag"));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(shader.valid);
    // Fatal, because front() below needs at least one message.
    ASSERT_FALSE(compileErrors.messages.empty());
    EXPECT_NE(compileErrors.messages.front().find("undefinedThing"), std::string::npos);
    const std::string head = "Fragment Shader Compilation failed:\nFile: " + path("bad.frag");
    ASSERT_EQ(out.rfind(head, 0), 0u) << out;
    // The driver's log follows the path directly and mentions the offending name.
    EXPECT_NE(out.find("undefinedThing"), std::string::npos) << out;
}

TEST_F(ShaderTest, SettersOfAnUnlinkedProgramIssueNoGLCalls)
{
    ExpectedGLErrors compileAndUse;
    testing::internal::CaptureStdout();
    Shader shader(path("ok.vert"), path("bad.frag"));
    // The text is dropped, but the call is still needed to end the capture that the next test will
    // start again.
    testing::internal::GetCapturedStdout();
    shader.use();
    while (glGetError() != GL_NO_ERROR) {}
    // Taken after the build and use(), so their messages are part of the baseline and only the
    // setters can raise the count.
    const size_t expected = compileAndUse.messages.size();
    // Querying or setting a uniform of an unlinked program is a GL error; the setters must
    // not reach GL at all.
    const float m[16] = {1};
    shader.setInt("mode", 1);
    shader.setFloat("mode", 1);
    shader.setMat4("model", m);
    shader.setVec("color", m, 4);
    // The error flag and the message count are checked separately; both must be as they were
    // before the four setter calls.
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    EXPECT_EQ(compileAndUse.messages.size(), expected);
}

TEST_F(ShaderTest, SettersReachDeclaredUniformsOnlyAndVecNeedsTwoToFourComponents)
{
    Shader shader(path("ok.vert"), path("ok.frag"));
    ASSERT_TRUE(shader.valid);
    shader.use();
    shader.setInt("mode", 7);
    GLint mode = 0;
    glGetUniformiv(shader.programId(), glGetUniformLocation(shader.programId(), "mode"), &mode);
    EXPECT_EQ(mode, 7);

    // An unknown name must be ignored quietly, without a GL error.
    shader.setInt("notDeclared", 3);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

    const GLint colorLocation = glGetUniformLocation(shader.programId(), "color");
    // Five floats, so that a count of 5 would still read inside the array. The nines in the second
    // array differ from every value here, so a write by either rejected call would show.
    const float rgba[5] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f};
    shader.setVec("color", rgba, 4);
    const float other[5] = {9, 9, 9, 9, 9};
    // Counts 1 and 5 lie just outside the accepted range of 2 to 4 and must leave the colour as
    // the first call set it.
    shader.setVec("color", other, 1);
    shader.setVec("color", other, 5);
    float got[4] = {};
    glGetUniformfv(shader.programId(), colorLocation, got);
    EXPECT_FLOAT_EQ(got[0], 0.1f);
    EXPECT_FLOAT_EQ(got[3], 0.4f);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

static_assert(!std::is_copy_constructible_v<Shader> && !std::is_copy_assignable_v<Shader>,
              "a program is moved, never copied");
// With moves that cannot throw, a std::vector of shaders can grow without the risk of stopping
// halfway.
static_assert(std::is_nothrow_move_constructible_v<Shader> && std::is_nothrow_move_assignable_v<Shader>);

// A move hands the program and its uniform table on; the moved-from shader owns nothing, is
// not valid and sets nothing; assigning over a shader deletes its own program; the last owner
// deletes the program.
TEST_F(ShaderTest, MovingHandsTheProgramOnAndTheLastOwnerDeletesIt)
{
    // Kept outside the block so that the id can still be queried once all three shaders are
    // destroyed.
    GLuint program = 0;
    {
        Shader a(path("ok.vert"), path("ok.frag"));
        ASSERT_TRUE(a.valid);
        program = a.programId();
        Shader b(std::move(a));
        EXPECT_EQ(b.programId(), program);
        EXPECT_TRUE(b.valid);
        EXPECT_EQ(a.programId(), 0u);
        EXPECT_FALSE(a.valid);
        a.use();
        a.setInt("mode", 3); // no program, no uniform: nothing happens
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

        Shader c(path("ok.vert"), path("ok.frag"));
        // Saved before the assignment, after which c answers with the id it took over.
        const GLuint replaced = c.programId();
        c = std::move(b);
        EXPECT_FALSE(glIsProgram(replaced)) << "assigning over a shader deletes its own program";
        EXPECT_EQ(c.programId(), program);
        EXPECT_EQ(b.programId(), 0u);
        c.use();
        c.setInt("mode", 3);
        GLint mode = -1;
        glGetUniformiv(program, glGetUniformLocation(program, "mode"), &mode);
        EXPECT_EQ(mode, 3) << "the uniform table moved with the program";
        // GL only flags a program for deletion while it is in use, and glIsProgram stays true
        // until then. Unbinding it here lets the delete in c's destructor take effect before the
        // check after the block.
        glUseProgram(0);
        EXPECT_TRUE(glIsProgram(program));
    }
    EXPECT_FALSE(glIsProgram(program));
}

TEST_F(ShaderTest, EmptyGeometryPathGivesTwoStages)
{
    Shader shader(path("ok.vert"), path("ok.frag"), "");
    ASSERT_TRUE(shader.valid);
    GLint attached = 0;
    glGetProgramiv(shader.programId(), GL_ATTACHED_SHADERS, &attached);
    // Shader objects are deleted after linking, which detaches nothing but flags them;
    // the program still lists exactly the two stages.
    EXPECT_EQ(attached, 2);
}

// A line `#include "NAME"` takes the text of NAME from beside the including file (nested
// ones too); a missing include fails the stage with one message naming it.
TEST_F(ShaderTest, IncludesAreReadBesideTheIncludingFileAndAMissingOneIsNamed)
{
    std::filesystem::create_directories(dir / "common");
    // half.glsl is named without a folder, so it is found only if the search starts beside
    // colour.glsl and not beside the stage file. The chain is stage/inc.frag, common/colour.glsl,
    // common/half.glsl.
    write("common/colour.glsl", "#include \"half.glsl\"\nvec4 shade(int mode) { return vec4(halfOf(mode)); }\n");
    write("common/half.glsl", "float halfOf(int mode) { return 0.5 * float(mode); }\n");
    std::filesystem::create_directories(dir / "stage");
    write("stage/inc.frag", "#version 330 core\nuniform int mode;\nout vec4 c;\n#include \"../common/colour.glsl\"\n"
                            "void main() { c = shade(mode); }\n");
    write("stage/lost.frag", "#version 330 core\nout vec4 c;\n#include \"../common/none.glsl\"\nvoid main() { c = "
                             "vec4(1.0); }\n");
    {
        testing::internal::CaptureStdout();
        Shader shader(path("ok.vert"), path("stage/inc.frag"));
        // A build that succeeds prints nothing at all.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_TRUE(shader.valid);
        // mode reaches the output only through the two included functions, so a location other
        // than -1 shows that their text was really compiled in.
        EXPECT_NE(glGetUniformLocation(shader.programId(), "mode"), -1);
    }
    ExpectedGLErrors compileErrors;
    testing::internal::CaptureStdout();
    Shader lost(path("ok.vert"), path("stage/lost.frag"));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(lost.valid);
    // The path is expected as joined, with "stage/../common" left in it and not normalised.
    EXPECT_NE(out.find("File: " + path("stage/lost.frag") + ": its include " +
                       (dir / "stage" / "../common/none.glsl").string() + " is not found or unreadable"),
              std::string::npos)
        << out;
}
