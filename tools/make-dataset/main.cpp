/*
 * Parses the command line and runs the generator with the result; bad arguments exit with 2, help
 * with 0, otherwise run() supplies the status.
 */
#include <cstdio>

#include "tools/make-dataset/DatasetGenerator.h"
#include "tools/make-dataset/GeneratorOptions.h"

int main(int argc, char** argv)
{
    std::string error;
    const auto options = GeneratorOptions::parse(argc, argv, &error);
    if (!options) {
        std::fprintf(stderr, "make-dataset: %s\n", error.c_str());
        return 2;
    }
    if (options->help) {
        std::fputs(GeneratorOptions::usage(), stdout);
        return 0;
    }
    return DatasetGenerator(*options).run();
}
