#pragma once

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>

// "frames done of total, frames per second, time left" on standard error while a tool works
// through a range: one line redrawn in place on a terminal, plain lines at most once a
// second (and at the end) otherwise. Safe to advance from several threads.
class ProgressLine {
public:
    // `stream` is the file the line goes to; whether it is a terminal picks the style.
    ProgressLine(std::string label, size_t total, std::FILE* stream = stderr);
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // One more frame done.
    void advance();
    // A message on a line of its own, without breaking the progress line.
    void message(const std::string& text);
    // The last state and, on a terminal, the newline that ends the line.
    void finish();

    // The text of one state, e.g. "export: 12/100 frames, 5.3 frames/s, 17 s left".
    static std::string text(const std::string& label, size_t done, size_t total, double elapsedSeconds);

private:
    void show(bool force);

    using Clock = std::chrono::steady_clock;
    std::mutex mutex;
    std::string label;
    size_t total;
    size_t done = 0;
    std::FILE* out;
    bool terminal;
    bool finished = false;
    size_t shownLength = 0;
    Clock::time_point start = Clock::now();
    Clock::time_point lastShown;
};
