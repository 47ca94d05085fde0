#pragma once

// Runs shell command lines for tests: what they print on stdout and how they exit.
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

struct CommandRun {
    int status = -1; // -1 when it could not be run or did not exit by itself
    std::string out;
};

inline CommandRun runCommand(const std::string& command)
{
    CommandRun result;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return result;
    char buffer[4096];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe))
        result.out.append(buffer, n);
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

inline std::string commandOutput(const std::string& command)
{
    return runCommand(command).out;
}

// Whether a program of that name is on the PATH (an independent reader a test checks with).
inline bool haveTool(const char* name)
{
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}
