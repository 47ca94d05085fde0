/*
 * Asks a linked program for its active uniforms, stores each name with its location, sorts the
 * list once and then answers lookups by binary search. add() appends in no order, so the sort that
 * ends the constructor is what lets location() work.
 */
#include "gl/UniformTable.h"

#include <algorithm>

namespace {

constexpr std::string_view firstElement = "[0]";

bool endsWithFirstElement(const std::string& name)
{
    return name.size() > firstElement.size() &&
           name.compare(name.size() - firstElement.size(), firstElement.size(), firstElement) == 0;
}

} // namespace

UniformTable::UniformTable(GLuint program)
{
    GLint count = 0, longest = 0;
    glGetProgramiv(program, GL_ACTIVE_UNIFORMS, &count);
    glGetProgramiv(program, GL_ACTIVE_UNIFORM_MAX_LENGTH, &longest);
    // GL counts the terminating null in the longest name. The minimum of 1 keeps the buffer
    // non-empty for a program without uniforms.
    std::string buffer(size_t(std::max(longest, 1)), '\0');
    for (GLint i = 0; i < count; ++i) {
        GLsizei length = 0;
        GLint elements = 0;
        GLenum type = 0;
        glGetActiveUniform(program, GLuint(i), GLsizei(buffer.size()), &length, &elements, &type, buffer.data());
        const std::string name = buffer.substr(0, size_t(std::max(length, 0)));
        if (!endsWithFirstElement(name)) {
            add(program, name);
            continue;
        }
        // An array is listed once, as its first element; the elements' locations need not be
        // consecutive, so each is asked for by its own name.
        const std::string base = name.substr(0, name.size() - firstElement.size());
        // GL gives the bare name the location of the first element. An array `color` with 4 active
        // elements thus makes five entries: color and color[0] to color[3].
        add(program, base);
        for (GLint k = 0; k < elements; ++k)
            add(program, base + "[" + std::to_string(k) + "]");
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
}

void UniformTable::add(GLuint program, std::string name)
{
    // Members of uniform blocks and built-in uniforms have no location.
    const GLint location = glGetUniformLocation(program, name.c_str());
    if (location != -1)
        entries.push_back({std::move(name), location});
}

GLint UniformTable::location(std::string_view name) const
{
    const auto at = std::lower_bound(entries.begin(), entries.end(), name,
                                     [](const Entry& entry, std::string_view key) { return entry.name < key; });
    return at != entries.end() && at->name == name ? at->location : -1;
}
