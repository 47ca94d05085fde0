/*
 * Turns a PLY file into vertices and an error text that a test can compare with what it expects.
 * The header is checked first, then the body is read in the format the header declared, and last
 * the file must end where the vertices do. The first problem ends the read, so a caller looks at
 * error before it uses the vertices, which may be partly filled.
 */
#pragma once

// Reads the PLY files the project writes, independently of its writer: the header is parsed
// word by word and each vertex property is read by its declared type, in either format.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

struct PlyTestVertex {
    float x = 0, y = 0, z = 0;
    // Kept as int because >> into a byte type would read one character: 255 would come out as the
    // digit 2.
    int red = 0, green = 0, blue = 0, camera = 0;
};

struct PlyTestFile {
    std::string format;
    std::vector<std::string> properties; // "type name", in order
    std::vector<PlyTestVertex> vertices;
    std::string error; // empty when the file read completely
};

inline PlyTestFile readPlyForTest(const std::string& path)
{
    PlyTestFile ply;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    if (!std::getline(in, line) || line != "ply")
        return ply.error = "no ply magic", ply;
    size_t count = 0;
    // Other keywords, such as comment, are passed over.
    while (std::getline(in, line) && line != "end_header") {
        std::istringstream words(line);
        std::string keyword;
        words >> keyword;
        if (keyword == "format") {
            words >> ply.format;
        } else if (keyword == "element") {
            std::string name;
            words >> name >> count;
            if (name != "vertex")
                return ply.error = "unexpected element " + name, ply;
        } else if (keyword == "property") {
            std::string type, name;
            words >> type >> name;
            ply.properties.push_back(type + " " + name);
        }
    }
    // The loop also stops when the file runs out, and line is then something else.
    if (line != "end_header")
        return ply.error = "no end_header", ply;
    // Order matters as well as type, since the body is read by position: three 4-byte floats and
    // four single bytes make the 16 bytes of a binary vertex.
    const std::vector<std::string> expected = {"float x",     "float y",    "float z",     "uchar red",
                                               "uchar green", "uchar blue", "uchar camera"};
    if (ply.properties != expected)
        return ply.error = "unexpected properties", ply;
    ply.vertices.resize(count);
    for (PlyTestVertex& v : ply.vertices) {
        if (ply.format == "ascii") {
            if (!(in >> v.x >> v.y >> v.z >> v.red >> v.green >> v.blue >> v.camera))
                return ply.error = "ascii body cut short", ply;
        } else if (ply.format == "binary_little_endian") {
            unsigned char bytes[16];
            if (!in.read(reinterpret_cast<char*>(bytes), 16))
                return ply.error = "binary body cut short", ply;
            float f[3];
            for (int k = 0; k < 3; ++k) {
                // Put together by shifts, so the host's byte order plays no part: 00 00 80 3F
                // gives 0x3F800000, which is 1.0f.
                const uint32_t u = uint32_t(bytes[k * 4]) | uint32_t(bytes[k * 4 + 1]) << 8 |
                                   uint32_t(bytes[k * 4 + 2]) << 16 | uint32_t(bytes[k * 4 + 3]) << 24;
                std::memcpy(&f[k], &u, 4);
            }
            v.x = f[0], v.y = f[1], v.z = f[2];
            v.red = bytes[12], v.green = bytes[13], v.blue = bytes[14], v.camera = bytes[15];
        } else {
            return ply.error = "unknown format " + ply.format, ply;
        }
    }
    char extra = 0;
    if (ply.format != "ascii" && in.read(&extra, 1))
        return ply.error = "bytes after the last vertex", ply;
    // Trailing whitespace, such as the last newline, is allowed in ascii.
    if (ply.format == "ascii" && (in >> std::ws, in.peek() != EOF))
        return ply.error = "text after the last vertex", ply;
    return ply;
}
