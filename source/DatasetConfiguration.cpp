/*
 * Reads a JSON file that lists cameras and gives out, per camera, a recording path and a 4 x 4
 * transform. The constructor checks the file as a whole and keeps the parsed document; camera()
 * checks one entry at each call, so a bad entry shows only when that camera is asked for. Failed
 * checks go through fail(), which throws, so the code after a check relies on it having passed.
 * Surplus cameras and a transform that is not rigid are returned as text instead, and the dataset
 * stays usable.
 */
#include "source/DatasetConfiguration.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace {

// "a number", "an array": the JSON type as a user reads it.
std::string kindOf(const nlohmann::json& value)
{
    // The numeric types share the default branch, where is_number() tells them from the remaining
    // types.
    switch (value.type()) {
    case nlohmann::json::value_t::null:
        return "null";
    case nlohmann::json::value_t::object:
        return "an object";
    case nlohmann::json::value_t::array:
        return "a list";
    case nlohmann::json::value_t::string:
        return "a string";
    case nlohmann::json::value_t::boolean:
        return "a boolean";
    default:
        return value.is_number() ? "a number" : "binary data";
    }
}

// The library's message without its "[json.exception.parse_error.101] " prefix.
std::string withoutPrefix(const std::string& message)
{
    // With a start of 0, rfind can match only at the very beginning, so the text is cut only if it
    // opens with the prefix and also has a closing "] ". Other messages come back unchanged.
    const size_t close = message.find("] ");
    return message.rfind("[json.exception.", 0) == 0 && close != std::string::npos ? message.substr(close + 2)
                                                                                   : message;
}

// Put in front when the file as a whole is the wrong thing; problems inside a "camera" list are
// reported without it.
constexpr const char* notADataset = "not a cameraconfig.json: ";
constexpr const char* expectedRoot =
    "a JSON object whose \"camera\" list names each camera's \"filename\" and \"trafo\"";

} // namespace

std::string DatasetConfiguration::directoryOf(const std::string& configPath)
{
    const size_t last = configPath.find_last_of("/\\");
    // A bare file name lives in the working directory, not in the root.
    if (last == std::string::npos)
        return "./";
    // Skips a run of separators backwards, so that exactly one is put back: "a/b//c.json" has last
    // = 4 and end = 2, giving "a/b/". For "/c.json" nothing precedes the separator, end is npos,
    // and the empty directory becomes "/".
    const size_t end = configPath.find_last_not_of("/\\", last);
    std::string directory(configPath, 0, end == std::string::npos ? 0 : end + 1);
    directory.push_back('/');
    return directory;
}

std::string DatasetConfiguration::contentKind(const std::string& bytes)
{
    struct Signature {
        const char* magic;
        size_t size;
        const char* kind;
    };
    // The "ELF" literal stands apart because a hex escape takes in every hex digit that follows,
    // and E is one.
    static const Signature signatures[] = {
        {"\x1a\x45\xdf\xa3", 4, "a Matroska file (a recording)"},
        {"\x89PNG", 4, "a PNG image"},
        {"\xff\xd8\xff", 3, "a JPEG image"},
        {"PK\x03\x04", 4, "a ZIP archive"},
        {"\x7f"
         "ELF",
         4, "a program"},
        {"%PDF", 4, "a PDF document"},
        {"\x1f\x8b", 2, "a gzip archive"},
    };
    // The size is compared first, so input shorter than a signature cannot match it.
    for (const Signature& s : signatures)
        if (bytes.size() >= s.size && bytes.compare(0, s.size, s.magic, s.size) == 0)
            return s.kind;
    // One zero byte settles it; other control characters must exceed a tenth of the bytes. Of 64
    // bytes, 7 make it binary (70 > 64), while 6 still pass as text (60). Empty input gives the
    // empty string.
    size_t control = 0;
    for (const char c : bytes) {
        // Where char is signed, bytes from 0x80 up would be negative and count as control
        // characters; unsigned, accented UTF-8 text passes.
        const auto u = static_cast<unsigned char>(c);
        if (u == 0)
            return "binary data";
        if (u < 0x20 && u != '\n' && u != '\r' && u != '\t')
            ++control;
    }
    return control * 10 > bytes.size() ? "binary data" : "";
}

// Usable from the constructor's body on, since `path` is initialised before anything there runs.
// It does not return, so callers go on without an else.
void DatasetConfiguration::fail(const std::string& problem) const
{
    throw std::runtime_error(path + ": " + problem);
}

DatasetConfiguration::DatasetConfiguration(const std::string& configPath)
    : path(configPath), directory(directoryOf(configPath))
{
    // A folder opens as a stream whose first read throws a stream error, not a JSON one; a
    // named pipe would block the open until someone writes to it.
    std::error_code ec;
    // With `ec` given, status() reports a missing file instead of throwing. Such a file passes
    // both tests below and fails at the open, where errno supplies the reason.
    const std::filesystem::file_status status = std::filesystem::status(configPath, ec);
    if (std::filesystem::is_directory(status))
        fail("a folder, not a configuration file");
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
        fail("not a regular file");
    std::ifstream in(configPath, std::ios::binary);
    if (!in)
        fail(std::string("cannot be read (") + std::strerror(errno) + ")");
    // The first bytes are kept for contentKind(), in case parsing fails. A file shorter than 64
    // bytes ends the read early, and gcount() tells how many bytes are real.
    char head[64];
    in.read(head, sizeof head);
    const std::string first(head, size_t(in.gcount()));
    if (first.empty())
        fail(std::string(notADataset) + "the file is empty");
    // A read cut short by the end of the file leaves the fail bit set, and seekg() would then do
    // nothing; clear() has to come first.
    in.clear();
    in.seekg(0);
    try {
        document = nlohmann::json::parse(in);
    } catch (const nlohmann::json::exception& e) {
        // Asked only after parsing has failed, so valid JSON is never turned away for how its
        // first bytes look.
        const std::string kind = contentKind(first);
        if (!kind.empty())
            fail(std::string(notADataset) + "it looks like " + kind + ", not JSON");
        fail(std::string(notADataset) + "it is not valid JSON (" + withoutPrefix(e.what()) + ")");
    } catch (const std::ios_base::failure& e) {
        fail(std::string("cannot be read (") + e.what() + ")");
    }

    if (!document.is_object())
        fail(std::string(notADataset) + "it holds " + kindOf(document) + ", expected " + expectedRoot);
    const auto cameras = document.find("camera");
    if (cameras == document.end()) {
        // Name a few of its keys: a user who picked the manifest or another JSON sees which.
        std::string keys;
        int shown = 0;
        for (const auto& item : document.items()) {
            if (shown == 4) {
                keys += ", ...";
                break;
            }
            // `shown` is tested before it is incremented, so the first key gets no comma. Six keys
            // a to f read: "a", "b", "c", "d", ...
            keys += (shown++ ? ", \"" : "\"") + item.key() + "\"";
        }
        fail(std::string(notADataset) + "it is a JSON object without a \"camera\" list" +
             (keys.empty() ? std::string(" (it is empty)") : " (its keys: " + keys + ")") + ", expected " +
             expectedRoot);
    }
    if (!cameras->is_array())
        fail("\"camera\" is " + kindOf(*cameras) + ", expected a list with one entry per camera");
    if (cameras->empty())
        fail("\"camera\" lists no camera; camera 0 is needed, it gives the dataset its time base");
    // The full count is kept for unplayedCameras(), the capped one bounds camera(). With 9
    // entries, inFile is 9 and listed is 7.
    inFile = cameras->size();
    listed = int(std::min<size_t>(inFile, size_t(maxCameras)));
}

std::string DatasetConfiguration::unplayedCameras() const
{
    // Cameras are numbered from 0, so the first one left out has the number `maxCameras`: 8
    // entries leave out camera 7, 10 entries cameras 7 to 9.
    if (inFile <= size_t(maxCameras))
        return "";
    const std::string first = std::to_string(maxCameras);
    return path + ": \"camera\" lists " + std::to_string(inFile) + " cameras; a rig has at most " + first +
           (inFile == size_t(maxCameras) + 1
                ? ", so camera " + first + " is not played"
                : ", so cameras " + first + " to " + std::to_string(inFile - 1) + " are not played");
}

DatasetConfiguration::Camera DatasetConfiguration::camera(int t) const
{
    const std::string name = "camera " + std::to_string(t);
    // Checked against the capped count, so an entry past the cap is refused even though the file
    // has it. After this the at() calls stay within the list.
    if (t < 0 || t >= listed)
        fail(name + " is not listed (the file lists " + std::to_string(listed) + ")");
    const nlohmann::json& entry = document.at("camera").at(size_t(t));
    if (!entry.is_object())
        fail(name + " is " + kindOf(entry) + ", expected an object with \"filename\" and \"trafo\"");

    Camera camera;
    const auto filename = entry.find("filename");
    if (filename == entry.end())
        fail(name + " has no \"filename\", expected the name of its .mkv recording");
    if (!filename->is_string())
        fail(name + ": \"filename\" is " + kindOf(*filename) + ", expected a string naming its .mkv recording");
    const std::string file = filename->get<std::string>();
    if (file.empty())
        fail(name + ": \"filename\" is empty, expected the name of its .mkv recording");
    // An absolute name stands as it is; a relative one is found beside the configuration.
    camera.recordingPath = std::filesystem::path(file).is_absolute() ? file : directory + file;

    const auto trafo = entry.find("trafo");
    const std::string expectedTrafo = "expected its 4 x 4 transform as 4 rows of 4 numbers";
    if (trafo == entry.end())
        fail(name + " has no \"trafo\", " + expectedTrafo);
    if (!trafo->is_array())
        fail(name + ": \"trafo\" is " + kindOf(*trafo) + ", " + expectedTrafo);
    // Filled row by row. `k` counts the values met, also those past the sixteenth, so that the
    // message on a wrong count gives the true number.
    std::array<float, 16> rows{};
    size_t k = 0;
    auto store = [&](const nlohmann::json& value, size_t row) {
        if (!value.is_number() && !value.is_boolean())
            fail(name + ": \"trafo\" row " + std::to_string(row) + " holds " + kindOf(value) + ", " + expectedTrafo);
        // Booleans count as 1 and 0. A number beyond the range of float, such as 1e39, turns into
        // infinity here and is refused by the next check.
        const float f = value.is_boolean() ? (value.get<bool>() ? 1.0f : 0.0f) : value.get<float>();
        if (!std::isfinite(f))
            fail(name + ": \"trafo\" row " + std::to_string(row) + " holds " + value.dump() +
                 ", which no single-precision number can hold");
        // Keeps a list that is too long from writing past the array; the count below still goes
        // on.
        if (k < rows.size())
            rows[k] = f;
        ++k;
    };
    // Rows may be nested lists or one flat list; both fill `rows` in the same order. For a flat
    // list the row named in errors comes from the count: the sixth value has k = 5, so row 1.
    size_t row = 0;
    for (const auto& element : *trafo) {
        if (element.is_array())
            for (const auto& value : element)
                store(value, row);
        else
            store(element, k / 4);
        ++row;
    }
    if (k != 16)
        fail(name + ": \"trafo\" holds " + std::to_string(k) + " values, a 4 x 4 matrix needs 16");
    camera.transform = Mat4::fromRows(rows);
    // Not an error: the text travels with the camera, which keeps the transform as the file gives
    // it.
    const std::string rigidity = rigidityProblem(camera.transform);
    if (!rigidity.empty())
        camera.poseProblem = path + ": " + name + ": \"trafo\" is not a rigid motion: " + rigidity +
                             "; its points are placed as it says";
    return camera;
}

// Elements are addressed as a(column, row). The tests build on each other: the last row first,
// then the lengths of the three axes, then their angles, then the handedness. The first one that
// fails gives the answer, so a matrix with several faults is described by one of them.
std::string DatasetConfiguration::rigidityProblem(const Mat4& a)
{
    // Files hold about seven digits: their rounding stays far below these bounds.
    constexpr float tolerance = 1e-3f;
    char text[200];
    if (std::fabs(a(0, 3)) > tolerance || std::fabs(a(1, 3)) > tolerance || std::fabs(a(2, 3)) > tolerance ||
        std::fabs(a(3, 3) - 1.0f) > tolerance) {
        // A matrix written column by column puts the translation in the last row.
        const bool transposed = std::fabs(a(3, 0)) <= tolerance && std::fabs(a(3, 1)) <= tolerance &&
                                std::fabs(a(3, 2)) <= tolerance && std::fabs(a(3, 3) - 1.0f) <= tolerance;
        // The hint is added only when the last column reads 0, 0, 0, 1, as it does once a rigid
        // matrix with a translation is transposed.
        std::snprintf(text, sizeof text, "its last row is (%g, %g, %g, %g), not (0, 0, 0, 1)%s", a(0, 3), a(1, 3),
                      a(2, 3), a(3, 3),
                      transposed ? "; it looks transposed: the translation belongs in the last column" : "");
        return text;
    }
    float length[3], dot[3];
    for (int c = 0; c < 3; ++c)
        length[c] = std::sqrt(a(c, 0) * a(c, 0) + a(c, 1) * a(c, 1) + a(c, 2) * a(c, 2));
    // Pairs each axis with the next, wrapping round: 0 with 1, 1 with 2, 2 with 0.
    for (int c = 0; c < 3; ++c) {
        const int d = (c + 1) % 3;
        dot[c] = a(c, 0) * a(d, 0) + a(c, 1) * a(d, 1) + a(c, 2) * a(d, 2);
    }
    if (std::fabs(length[0] - 1.0f) > tolerance || std::fabs(length[1] - 1.0f) > tolerance ||
        std::fabs(length[2] - 1.0f) > tolerance) {
        std::snprintf(text, sizeof text, "its rotation scales the camera's x, y and z axes by %g, %g and %g, not 1",
                      length[0], length[1], length[2]);
        return text;
    }
    // The lengths are known to be about 1 here, so each product is the cosine of the angle between
    // two axes; 0.001 allows about 0.06 degrees off a right angle.
    if (std::fabs(dot[0]) > tolerance || std::fabs(dot[1]) > tolerance || std::fabs(dot[2]) > tolerance)
        return "its rotation does not keep the camera's axes at right angles";
    // With unit axes at right angles the determinant is close to 1 or -1, so its sign is enough.
    // Flipping only z, a diagonal of 1, 1, -1, gives -1.
    const float determinant = a(0, 0) * (a(1, 1) * a(2, 2) - a(2, 1) * a(1, 2)) -
                              a(1, 0) * (a(0, 1) * a(2, 2) - a(2, 1) * a(0, 2)) +
                              a(2, 0) * (a(0, 1) * a(1, 2) - a(1, 1) * a(0, 2));
    if (determinant < 0.0f)
        return "it mirrors the scene (its rotation's determinant is negative)";
    return "";
}
