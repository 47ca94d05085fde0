/*
 * Finishes the text and its newline before taking the lock, so threads wait only for output.
 */
#include "gl/ConsoleLine.h"

#include <mutex>
#include <string>

ConsoleLine::~ConsoleLine()
{
    static std::mutex lock;
    std::string line = std::move(text).str();
    line.push_back('\n');
    std::lock_guard guard(lock);
    out.write(line.data(), std::streamsize(line.size()));
    out.flush();
}
