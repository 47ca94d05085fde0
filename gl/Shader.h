#pragma once

#include "gl/GL.h"
#include "gl/GLObject.h"
#include "gl/UniformTable.h"

#include <string>
#include <string_view>

// A linked GLSL program, owned alone: it is moved, never copied (a caller that needs to share
// one holds it in a shared_ptr). A program that failed to link keeps its name but ignores
// every uniform update, so a broken shader file never stops the viewer. A moved-from shader
// owns no program and is not valid.
// The setters find uniforms in the table read after linking; a name the program does not use
// is ignored.
class Shader {
public:
    bool valid = false;

    Shader(const std::string& vertexPath, const std::string& fragmentPath, const std::string& geometryPath = "");
    Shader(Shader&& other) noexcept;
    Shader& operator=(Shader&& other) noexcept;
    Shader(const Shader&) = delete;
    Shader& operator=(const Shader&) = delete;

    GLuint programId() const { return program.get(); }

    void use() const;
    void setInt(std::string_view name, int value) const;
    void setFloat(std::string_view name, float value) const;
    void setMat4(std::string_view name, const float* matrix) const;
    void setVec(std::string_view name, const float* values, int count) const;

private:
    GLObject program;
    UniformTable uniforms;

    GLint location(std::string_view name) const;
};
