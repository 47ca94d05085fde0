// Small OBJ files in a private temp directory, for the tests that load models.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

// Gives each test a folder under the system's temporary one, where write() puts a file and returns
// its full path for the loader; the folder goes when the test ends.
class ObjFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test processes running side by side apart, the counter the tests
        // within one process.
        static int counter = 0;
        dir = std::filesystem::temp_directory_path() /
              ("veltrix-glmesh-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::string write(const std::string& name, const std::string& text) const
    {
        std::ofstream(dir / name) << text;
        return (dir / name).string();
    }

    std::filesystem::path dir;
};
