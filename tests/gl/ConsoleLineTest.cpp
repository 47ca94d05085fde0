/*
 * Checks that lines written through ConsoleLine from several threads at once reach stdout whole
 * and in each thread's own order.
 */
#include "gl/ConsoleLine.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Lines built from several parts on parallel threads, as the indexing workers print theirs,
// come out whole: each captured line is one thread's, complete.
TEST(ConsoleLine, LinesFromParallelThreadsAreNeverInterleaved)
{
    constexpr int threads = 8, lines = 400;
    testing::internal::CaptureStdout();
    std::vector<std::thread> workers;
    // Each thread pads its lines to a length of its own, thread 3 with 21 x's, so a tail from
    // another thread shows up as a wrong length.
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([t] {
            for (int i = 0; i < lines; ++i)
                ConsoleLine() << "Total Frame Count: " << t << " | Start TS: " << i << " | "
                              << std::string(size_t(t * 7), 'x');
        });
    for (auto& worker : workers)
        worker.join();
    const std::string out = testing::internal::GetCapturedStdout();

    const std::regex whole(R"(Total Frame Count: (\d) \| Start TS: (\d+) \| (x*))");
    // Holds the line number due next from each thread. Threads may alternate freely, but each
    // one's numbers must run from 0 without gaps.
    std::vector<int> next(threads, 0);
    std::istringstream in(out);
    int count = 0;
    for (std::string line; std::getline(in, line); ++count) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, whole)) << line;
        const int t = std::stoi(m[1]);
        EXPECT_EQ(std::stoi(m[2]), next[size_t(t)]++) << "lines of one thread keep their order";
        EXPECT_EQ(m[3].length(), size_t(t * 7)) << line;
    }
    EXPECT_EQ(count, threads * lines);
    EXPECT_EQ(out.back(), '\n');
}
