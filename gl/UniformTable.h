#pragma once

#include "gl/GL.h"

#include <string>
#include <string_view>
#include <vector>

// The locations of a linked program's active uniforms, read once after linking so that
// setting a uniform asks the driver nothing. Names answer as the driver's own lookup would:
// each element of an array by itself ("color[3]"), the bare name of an array as its first
// element, struct members by their full path ("lights[1].range"). A name the program does not
// use (unknown, or removed by the compiler) gives -1, which GL ignores and the setters skip.
class UniformTable {
public:
    UniformTable() = default;
    // Reads the active uniforms of `program`, which must be linked.
    explicit UniformTable(GLuint program);

    GLint location(std::string_view name) const;
    // Names known, each array element and each array's bare name counted once.
    size_t size() const { return entries.size(); }

private:
    struct Entry {
        std::string name;
        GLint location;
    };
    // Sorted by name.
    std::vector<Entry> entries;

    void add(GLuint program, std::string name);
};
