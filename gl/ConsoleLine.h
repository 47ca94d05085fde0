#pragma once

#include <iostream>
#include <sstream>

// One console line, written whole when it goes out of scope: the text, its end of line and a
// flush in a single write under one lock, so lines printed by parallel threads (the indexing
// workers, the playback and main threads) never run into each other.
//     ConsoleLine() << "Total Frame Count: " << n;
class ConsoleLine {
public:
    explicit ConsoleLine(std::ostream& out = std::cout) : out(out) {}
    ~ConsoleLine();
    ConsoleLine(const ConsoleLine&) = delete;
    ConsoleLine& operator=(const ConsoleLine&) = delete;

    template <class T>
    ConsoleLine& operator<<(const T& value)
    {
        text << value;
        return *this;
    }

private:
    std::ostream& out;
    std::ostringstream text;
};
