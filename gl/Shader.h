#pragma once

#include "gl/GL.h"
#include "gl/UniformTable.h"

#include <string>
#include <string_view>

// A linked GLSL program shared by reference count. A program that failed to link keeps its
// name but ignores every uniform update, so a broken shader file never stops the viewer.
// The setters find uniforms in the table read after linking; a name the program does not use
// is ignored.
class Shader {
public:
    GLuint programId = 0;
    bool valid = false;
    int* useCount = nullptr;

    Shader(const std::string& vertexPath, const std::string& fragmentPath, const std::string& geometryPath = "");
    Shader(const Shader& other);
    Shader& operator=(const Shader& other);
    ~Shader();

    void use() const;
    void setInt(std::string_view name, int value) const;
    void setFloat(std::string_view name, float value) const;
    void setMat4(std::string_view name, const float* matrix) const;
    void setVec(std::string_view name, const float* values, int count) const;

private:
    UniformTable uniforms;

    GLint location(std::string_view name) const;
    void releaseShare();
};
