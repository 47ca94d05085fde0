#pragma once

#include <string>
#include <vector>

// The values of the tools' command-line options: whole numbers and decimals that must fill
// the whole word, and comma-separated lists.
class OptionText {
public:
    static bool toInt(const std::string& s, int& out);
    static bool toFloat(const std::string& s, float& out);
    // Finite values only.
    static bool toDouble(const std::string& s, double& out);
    static std::vector<std::string> split(const std::string& s, char separator);
};
