// Which camera-0 frames a range names, and the progress line's text.
#include "source/FrameRange.h"
#include "source/ProgressLine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

// Table-driven checks of how a FrameRange is read from text and applied to frame times, and of
// what ProgressLine says and writes. Parsing and selecting are tested apart: the selection rows
// set the range's fields directly, so a parser failure cannot hide there. The last test sends a
// ProgressLine to a temporary file and reads the bytes back.
TEST(FrameRange, IndexRangesParseOrSayWhy)
{
    struct Case {
        const char* text;
        bool ok;
        size_t first, last, step;
    };
    // Both ends are inclusive and a missing step means 1. Refused rows carry zeros that are not
    // compared.
    const Case cases[] = {
        {"0:9", true, 0, 9, 1},    {"3:3", true, 3, 3, 1}, {"10:40:5", true, 10, 40, 5}, {"9:0", false, 0, 0, 0},
        {"0:9:0", false, 0, 0, 0}, {"5", false, 0, 0, 0},  {"1:2:3:4", false, 0, 0, 0},  {"a:3", false, 0, 0, 0},
        {"-1:3", false, 0, 0, 0},  {":3", false, 0, 0, 0}, {"1: 3", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        FrameRange r;
        std::string error;
        // Asserts rather than expects, because the optionals dereferenced below are only filled by
        // a successful parse.
        ASSERT_EQ(r.parseIndices(c.text, error), c.ok) << error;
        if (c.ok) {
            EXPECT_EQ(*r.firstIndex, c.first);
            EXPECT_EQ(*r.lastIndex, c.last);
            EXPECT_EQ(r.step, c.step);
        } else {
            EXPECT_NE(error.find(std::string("'") + c.text + "'"), std::string::npos) << error;
        }
    }
}

TEST(FrameRange, SelectsTheFramesOfTheRangeInOrder)
{
    // Ten frames at 30 fps starting at device time 6.2 s.
    std::vector<double> times;
    // Frame 3 lies 0.1 s after the first and frame 6 0.2 s, but adding 6.2 can round these
    // offsets, so bounds exactly on a frame must still include it.
    for (int i = 0; i < 10; ++i)
        times.push_back(6.2 + i / 30.0);
    struct Case {
        const char* name;
        std::optional<size_t> first, last;
        std::optional<double> from, to;
        size_t step;
        std::vector<size_t> chosen;
    };
    // With a start of 0.05 s, frame 1 (0.033 s) is too early, so stepping by 2 begins at frame 2.
    const Case cases[] = {
        {"whole take", {}, {}, {}, {}, 1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"every third", {}, {}, {}, {}, 3, {0, 3, 6, 9}},
        {"indices, both ends in", 2, 5, {}, {}, 1, {2, 3, 4, 5}},
        {"indices past the end", 8, 20, {}, {}, 1, {8, 9}},
        {"indices all past the end", 12, 20, {}, {}, 1, {}},
        {"seconds on frame times", {}, {}, 0.1, 0.2, 1, {3, 4, 5, 6}},
        {"seconds between frames", {}, {}, 0.11, 0.19, 1, {4, 5}},
        {"seconds and a step", {}, {}, 0.05, {}, 2, {2, 4, 6, 8}},
        {"seconds past the end", {}, {}, 1.0, {}, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameRange r;
        r.firstIndex = c.first, r.lastIndex = c.last, r.fromSeconds = c.from, r.toSeconds = c.to, r.step = c.step;
        EXPECT_EQ(r.select(times), c.chosen);
    }
    EXPECT_TRUE(FrameRange().select({}).empty());
}

TEST(ProgressLine, SaysDoneOfTotalRateAndTimeLeft)
{
    struct Case {
        size_t done, total;
        double seconds;
        const char* text;
    };
    // Time left is the remaining frames over the rate: 5 frames at 2.5 per second give 2 s. With
    // nothing done there is no rate to divide by.
    const Case cases[] = {
        {0, 10, 0.0, "x: 0/10 frames, 0.0 frames/s, time left unknown"},
        {5, 10, 2.0, "x: 5/10 frames, 2.5 frames/s, 2 s left"},
        {10, 10, 4.0, "x: 10/10 frames, 2.5 frames/s, done"},
        {1, 301, 1.0, "x: 1/301 frames, 1.0 frames/s, 5 min 00 s left"},
        {2, 9002, 2.0, "x: 2/9002 frames, 1.0 frames/s, 2 h 30 min left"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ProgressLine::text("x", c.done, c.total, c.seconds), c.text);
}

TEST(ProgressLine, PlainLinesWhenTheStreamIsNoTerminal)
{
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    {
        // The inner scope destroys the line before its stream is rewound and read.
        ProgressLine line("export", 3, f);
        line.advance();
        line.message("frame 1 left out");
        line.advance();
        line.advance();
        line.finish();
    }
    std::rewind(f);
    std::string text;
    // An int keeps EOF distinct from every byte value.
    for (int ch; (ch = std::fgetc(f)) != EOF;)
        text.push_back(char(ch));
    std::fclose(f);
    EXPECT_EQ(text.find('\r'), std::string::npos) << text;
    // The first state shows at once, later ones at most once a second, and the last at the end.
    EXPECT_EQ(text.rfind("export: 1/3 frames", 0), 0u) << text;
    EXPECT_NE(text.find("\nframe 1 left out\n"), std::string::npos) << text;
    EXPECT_NE(text.find("export: 3/3 frames"), std::string::npos) << text;
    // Without this, a shorter text would make the unsigned subtraction below wrap and substr
    // throw.
    ASSERT_GT(text.size(), 7u);
    EXPECT_EQ(text.substr(text.size() - 7), ", done\n") << text;
}
