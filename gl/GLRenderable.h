#pragma once

// Something that draws itself with whatever program the caller made current.
// Owners hold concrete types; the destructor is protected so nobody deletes through the base.
class GLRenderable {
public:
    virtual void draw() const = 0;

protected:
    GLRenderable() = default;
    GLRenderable(const GLRenderable&) = default;
    GLRenderable& operator=(const GLRenderable&) = default;
    ~GLRenderable() = default;
};
