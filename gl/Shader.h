#pragma once

#include "gl/GL.h"

#include <string>

// A linked GLSL program shared by reference count. A program that failed to link keeps its
// name but ignores every uniform update, so a broken shader file never stops the viewer.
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
    void setInt(const std::string& name, int value) const;
    void setFloat(const std::string& name, float value) const;
    void setMat4(const std::string& name, const float* matrix) const;
    void setVec(const std::string& name, const float* values, int count) const;

private:
    GLint location(const std::string& name) const;
    void releaseShare();
};
