#pragma once

#include "gl/GL.h"

#include <utility>

// One OpenGL object that deletes itself when it goes, so that an early return or a failed
// test assertion leaks nothing. Move-only: exactly one owner deletes it; name 0 deletes
// nothing. The context it was made in must be current when it goes. Everything that owns GL
// objects (programs, meshes, the techniques' buffers) holds them in these, so that owners
// are moved, never copied, and a share is a shared_ptr the caller chose.
class GLObject {
public:
    enum class Kind { texture, buffer, vertexArray, framebuffer, renderbuffer, query, program };

    GLObject() = default;
    // A new name of that kind.
    explicit GLObject(Kind kind);
    ~GLObject() { reset(); }
    GLObject(GLObject&& other) noexcept;
    GLObject& operator=(GLObject&& other) noexcept;
    GLObject(const GLObject&) = delete;
    GLObject& operator=(const GLObject&) = delete;

    GLuint get() const { return name_; }
    Kind kind() const { return kind_; }
    // Deletes the object now; get() is 0 from then on.
    void reset();
    // Gives the name up without deleting it (for a context that is gone and took its objects
    // along); get() is 0 from then on.
    GLuint release() { return std::exchange(name_, 0); }

private:
    Kind kind_ = Kind::texture;
    GLuint name_ = 0;
};
