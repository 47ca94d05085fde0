/*
 * Converts option words to numbers, reporting failure through the return value, and splits lists.
 */
#include "source/OptionText.h"

#include <charconv>
#include <cmath>
#include <sstream>

bool OptionText::toInt(const std::string& s, int& out)
{
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return !s.empty() && ec == std::errc() && ptr == s.data() + s.size();
}

bool OptionText::toFloat(const std::string& s, float& out)
{
    std::istringstream in(s);
    in >> out;
    // eof() holds only if the number ran to the word's end, so "1.5x" fails.
    return in && in.eof();
}

bool OptionText::toDouble(const std::string& s, double& out)
{
    std::istringstream in(s);
    in >> out;
    return in && in.eof() && std::isfinite(out);
}

std::vector<std::string> OptionText::split(const std::string& s, char separator)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(s);
    // "a,,b," gives "a", "" and "b"; an empty string gives no parts.
    while (std::getline(in, part, separator))
        parts.push_back(part);
    return parts;
}
