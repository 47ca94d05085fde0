/*
 * Turns two or three GLSL files into a linked program and sets its uniforms by name. Each stage's
 * text is read with its includes expanded, then compiled and attached; failures are reported
 * through ConsoleLine, and a failed link leaves valid false. Only a successful link fills the
 * uniform table. The setters go through location(), which gives -1 for an invalid shader, so they
 * then make no GL call.
 */
#include "gl/Shader.h"

#include "gl/ConsoleLine.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string_view>
#include <utility>

namespace {

// An empty file counts as read: inserting its empty buffer only sets a fail flag on ss, and text
// becomes empty.
bool readFile(const std::string& path, std::string& text)
{
    std::ifstream in(path);
    if (!in)
        return false;
    std::stringstream ss;
    ss << in.rdbuf();
    text = ss.str();
    return true;
}

// A stage's text with each line `#include "NAME"` replaced by the text of NAME, found beside
// the including file (GLSL has no includes: the techniques share their colour decoding this
// way). False, with the unread file's path in `failedPath`, when any file cannot be read.
bool readText(const std::string& path, std::string& text, std::string& failedPath, int depth = 0)
{
    std::string raw;
    // The depth limit ends files that include each other. The stage's own file is depth 0, so nine
    // nested levels are read and the tenth is reported as unreadable.
    if (depth > 8 || !readFile(path, raw)) {
        failedPath = path;
        return false;
    }
    static constexpr std::string_view directive = "#include \"";
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    std::istringstream lines(raw);
    text.clear();
    for (std::string line; std::getline(lines, line);) {
        // The directive must start the line and the name must not be empty; other lines go to the
        // compiler as they are. In `#include "a.glsl"` the directive takes 10 characters and close
        // is 16, so the name is the 6 characters from 10. Text after the closing quote is dropped.
        const size_t close = line.rfind('"');
        if (line.compare(0, directive.size(), directive) == 0 && close > directive.size()) {
            std::string included;
            const std::string name = line.substr(directive.size(), close - directive.size());
            if (!readText((folder / name).string(), included, failedPath, depth + 1))
                return false;
            text += included;
        } else {
            text += line;
            text += '\n';
        }
    }
    return true;
}

// Returns a shader name even when reading or compiling failed; the link status in the constructor
// decides whether the program is usable. An unread file is compiled as empty text, so a
// half-expanded source never reaches the compiler.
GLuint compileStage(GLenum type, const std::string& path, const char* stageName)
{
    std::string text, unread;
    const bool read = readText(path, text, unread);
    if (!read)
        text.clear();
    const char* source = text.c_str();
    GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[512] = {};
        glGetShaderInfoLog(shader, sizeof log, nullptr, log);
        // The compiler's log for an unread file says only "unexpected end of file".
        ConsoleLine() << stageName << " Shader Compilation failed:\n"
                      << "File: " << path
                      << (read             ? std::string(log)
                          : unread == path ? ": file not found or unreadable"
                                           : ": its include " + unread + " is not found or unreadable");
    }
    return shader;
}

} // namespace

Shader::Shader(const std::string& vertexPath, const std::string& fragmentPath, const std::string& geometryPath)
{
    const GLuint vertex = compileStage(GL_VERTEX_SHADER, vertexPath, "Vertex");
    const GLuint fragment = compileStage(GL_FRAGMENT_SHADER, fragmentPath, "Fragment");
    GLuint geometry = 0;
    if (!geometryPath.empty())
        geometry = compileStage(GL_GEOMETRY_SHADER, geometryPath, "Geometry");

    program = GLObject(GLObject::Kind::program);
    const GLuint id = program.get();
    glAttachShader(id, vertex);
    glAttachShader(id, fragment);
    if (geometry)
        glAttachShader(id, geometry);
    glLinkProgram(id);
    GLint linked = 0;
    glGetProgramiv(id, GL_LINK_STATUS, &linked);
    if (!linked) {
        char log[512] = {};
        glGetProgramInfoLog(id, sizeof log, nullptr, log);
        ConsoleLine() << "ERROR::SHADER::PROGRAM::LINKING_FAILED\n"
                      << log << " (" << vertexPath << ", " << fragmentPath << ")";
    }
    // An attached shader is only marked for deletion here and lives until its program lets go of
    // it, so the stage names need no owner.
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    if (geometry)
        glDeleteShader(geometry);
    valid = linked != 0;
    if (valid)
        uniforms = UniformTable(id);
}

// The exchanges also clear the source's flag and table, so its setters find no location after the
// move.
Shader::Shader(Shader&& other) noexcept
    : valid(std::exchange(other.valid, false)),
      program(std::move(other.program)),
      uniforms(std::exchange(other.uniforms, {}))
{
}

Shader& Shader::operator=(Shader&& other) noexcept
{
    if (this != &other) {
        valid = std::exchange(other.valid, false);
        program = std::move(other.program);
        uniforms = std::exchange(other.uniforms, {});
    }
    return *this;
}

void Shader::use() const
{
    glUseProgram(program.get());
}

GLint Shader::location(std::string_view name) const
{
    return valid ? uniforms.location(name) : -1;
}

// glUniform calls write to the program in use, not to this object, so use() must come before this
// and the other setters.
void Shader::setInt(std::string_view name, int value) const
{
    if (const GLint loc = location(name); loc != -1)
        glUniform1i(loc, value);
}

void Shader::setFloat(std::string_view name, float value) const
{
    if (const GLint loc = location(name); loc != -1)
        glUniform1f(loc, value);
}

void Shader::setMat4(std::string_view name, const float* matrix) const
{
    if (const GLint loc = location(name); loc != -1)
        glUniformMatrix4fv(loc, 1, GL_FALSE, matrix);
}

// A count other than 2, 3 or 4 sets nothing; v must hold at least count floats.
void Shader::setVec(std::string_view name, const float* v, int count) const
{
    if (count < 2 || count > 4)
        return;
    const GLint loc = location(name);
    if (loc == -1)
        return;
    if (count == 4)
        glUniform4f(loc, v[0], v[1], v[2], v[3]);
    else if (count == 3)
        glUniform3f(loc, v[0], v[1], v[2]);
    else
        glUniform2f(loc, v[0], v[1]);
}
