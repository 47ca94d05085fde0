/*
 * Counts finished frames and prints rate and time left, either redrawn in place or as log lines.
 * The public calls take the mutex and then go through one drawing routine, which limits how often
 * it prints and remembers the length of the last line so that it can be erased. The text itself
 * comes from a static function that needs no object state.
 */
#include "source/ProgressLine.h"

#include <cmath>

#include <unistd.h>

ProgressLine::ProgressLine(std::string name, size_t count, std::FILE* stream)
    : label(std::move(name)), total(count), out(stream), terminal(::isatty(::fileno(stream)) == 1)
{
    // Dated an hour back so that the first advance is shown at once instead of waiting out the
    // interval.
    lastShown = start - std::chrono::hours(1);
}

std::string ProgressLine::text(const std::string& label, size_t done, size_t total, double elapsed)
{
    char line[160];
    const double rate = elapsed > 0 && done > 0 ? double(done) / elapsed : 0.0;
    // Catching done >= total here also keeps the unsigned subtraction below from wrapping; a total
    // of 0 reads as done.
    if (done >= total || rate <= 0) {
        std::snprintf(line, sizeof line, "%s: %zu/%zu frames, %.1f frames/s, %s", label.c_str(), done, total, rate,
                      done >= total ? "done" : "time left unknown");
        return line;
    }
    // 20 of 100 frames in 10 s is a rate of 2, so 80 / 2 = 40 s are left. 7500 s prints as 2 h 05
    // min.
    const long left = std::lround(double(total - done) / rate);
    if (left >= 3600)
        std::snprintf(line, sizeof line, "%s: %zu/%zu frames, %.1f frames/s, %ld h %02ld min left", label.c_str(), done,
                      total, rate, left / 3600, (left / 60) % 60);
    else if (left >= 60)
        std::snprintf(line, sizeof line, "%s: %zu/%zu frames, %.1f frames/s, %ld min %02ld s left", label.c_str(), done,
                      total, rate, left / 60, left % 60);
    else
        std::snprintf(line, sizeof line, "%s: %zu/%zu frames, %.1f frames/s, %ld s left", label.c_str(), done, total,
                      rate, left);
    return line;
}

void ProgressLine::advance()
{
    std::lock_guard lock(mutex);
    ++done;
    show(false);
}

void ProgressLine::message(const std::string& textLine)
{
    std::lock_guard lock(mutex);
    // Blanks out the progress text first, or the end of a longer one would stay visible behind a
    // short message.
    if (terminal && shownLength) {
        std::fprintf(out, "\r%*s\r", int(shownLength), "");
        shownLength = 0;
    }
    std::fprintf(out, "%s\n", textLine.c_str());
    if (terminal)
        show(true);
    std::fflush(out);
}

void ProgressLine::finish()
{
    std::lock_guard lock(mutex);
    if (finished)
        return;
    show(true);
    if (terminal)
        std::fputc('\n', out);
    std::fflush(out);
    finished = true;
}

// The caller must hold the mutex; locking it again here would deadlock. A skipped state is not
// lost, as `done` keeps counting for the next one shown.
void ProgressLine::show(bool force)
{
    const auto now = Clock::now();
    // A terminal redraws a few times a second; a log gets a line a second.
    const auto interval = terminal ? std::chrono::milliseconds(200) : std::chrono::milliseconds(1000);
    if (!force && now - lastShown < interval)
        return;
    lastShown = now;
    const std::string line = text(label, done, total, std::chrono::duration<double>(now - start).count());
    if (terminal) {
        // Blanks over the rest of a longer previous state.
        const int pad = shownLength > line.size() ? int(shownLength - line.size()) : 0;
        // After a line of 60 characters, one of 52 is followed by 8 blanks.
        std::fprintf(out, "\r%s%*s", line.c_str(), pad, "");
        shownLength = line.size();
    } else {
        std::fprintf(out, "%s\n", line.c_str());
    }
    std::fflush(out);
}
