#pragma once

#include <cstdio>
#include <string>

// A file written under a temporary name in its folder and renamed over the final name only
// once it is complete: a reader never sees half a file, and a failed or interrupted write
// leaves no stray file behind.
class ReplacingFile {
public:
    explicit ReplacingFile(std::string path);
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    // Opens the temporary file for writing; false with `error` set ("<path>: <reason>").
    bool open(std::string& error);
    std::FILE* stream() const { return file; }
    const std::string& temporaryPath() const { return temporary; }
    // A message from another writer of temporaryPath() with the file's final name in its place:
    // the user knows the file by that name.
    std::string underFinalName(std::string message) const;
    // Closes the stream (if open), checks that every byte reached the file and renames it;
    // false with `error` set, the temporary file then removed. Also for a temporary file
    // another writer (a library given temporaryPath()) has written.
    bool commit(std::string& error);

private:
    std::string path;
    std::string temporary;
    std::FILE* file = nullptr;
    bool committed = false;
};
