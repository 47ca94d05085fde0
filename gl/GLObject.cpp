/*
 * Pairs each kind of GL object with its create and delete calls and passes the name between
 * owners. Name and kind travel together, because reset picks the delete call by kind; a name of 0
 * means there is nothing to delete.
 */
#include "gl/GLObject.h"

#include <utility>

GLObject::GLObject(Kind kind) : kind_(kind)
{
    // Except for programs, these calls only reserve a name; the object itself comes into being
    // when first bound or, for a query, begun.
    switch (kind) {
    case Kind::texture:
        glGenTextures(1, &name_);
        break;
    case Kind::buffer:
        glGenBuffers(1, &name_);
        break;
    case Kind::vertexArray:
        glGenVertexArrays(1, &name_);
        break;
    case Kind::framebuffer:
        glGenFramebuffers(1, &name_);
        break;
    case Kind::renderbuffer:
        glGenRenderbuffers(1, &name_);
        break;
    case Kind::query:
        glGenQueries(1, &name_);
        break;
    case Kind::program:
        name_ = glCreateProgram();
        break;
    }
}

GLObject::GLObject(GLObject&& other) noexcept : kind_(other.kind_), name_(std::exchange(other.name_, 0)) {}

GLObject& GLObject::operator=(GLObject&& other) noexcept
{
    if (this != &other) {
        // Must run before kind_ is overwritten, or the old name would go to the wrong delete call.
        reset();
        kind_ = other.kind_;
        name_ = std::exchange(other.name_, 0);
    }
    return *this;
}

void GLObject::reset()
{
    if (name_ == 0)
        return;
    switch (kind_) {
    case Kind::texture:
        glDeleteTextures(1, &name_);
        break;
    case Kind::buffer:
        glDeleteBuffers(1, &name_);
        break;
    case Kind::vertexArray:
        glDeleteVertexArrays(1, &name_);
        break;
    case Kind::framebuffer:
        glDeleteFramebuffers(1, &name_);
        break;
    case Kind::renderbuffer:
        glDeleteRenderbuffers(1, &name_);
        break;
    case Kind::query:
        glDeleteQueries(1, &name_);
        break;
    case Kind::program:
        glDeleteProgram(name_);
        break;
    }
    name_ = 0;
}
