/*
 * Turns the text of a view option into camera and image size, and the camera into the frame that
 * rays start from. parse() splits at commas, converts each field strictly and checks ranges before
 * it fills in the camera, so a bad field yields nullopt and a message.
 */
#include "tools/make-dataset/ReferenceView.h"

#include <charconv>
#include <cmath>
#include <vector>

namespace {

bool parseFloat(std::string_view s, float* out)
{
    // from_chars for float is there in gcc 12; it accepts no leading '+' or spaces, which suits
    // a strict option parser.
    const char* end = s.data() + s.size();
    const auto result = std::from_chars(s.data(), end, *out);
    // Requiring ptr == end refuses trailing text such as "1.5m", and isfinite refuses the "inf"
    // and "nan" that from_chars accepts. It comes last because a failed conversion leaves *out
    // unwritten.
    return result.ec == std::errc() && result.ptr == end && std::isfinite(*out);
}

bool parseInt(std::string_view s, int* out)
{
    const char* end = s.data() + s.size();
    const auto result = std::from_chars(s.data(), end, *out);
    return result.ec == std::errc() && result.ptr == end;
}

} // namespace

std::optional<ReferenceView> ReferenceView::parse(std::string_view text, std::string* error)
{
    ReferenceView view;
    view.text = std::string(text);
    if (text == "default")
        return view;
    std::vector<std::string_view> parts;
    size_t start = 0;
    // Empty fields are kept, so "1,,2" makes three parts and a trailing comma adds one; the count
    // and number checks below then refuse them.
    while (true) {
        const size_t comma = text.find(',', start);
        parts.push_back(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }
    const std::string usage = "view '" + std::string(text) + "' is not yaw,pitch,distance,tx,ty,tz,WxH or default";
    if (parts.size() != 7) {
        *error = usage;
        return std::nullopt;
    }
    float values[6];
    for (int i = 0; i < 6; ++i)
        if (!parseFloat(parts[i], &values[i])) {
            *error = usage;
            return std::nullopt;
        }
    const size_t x = parts[6].find('x');
    // Splits at the first x: "640x480" gives 640 and 480, while "640x480x2" fails because "480x2"
    // is not a whole number.
    if (x == std::string_view::npos || !parseInt(parts[6].substr(0, x), &view.width) ||
        !parseInt(parts[6].substr(x + 1), &view.height)) {
        *error = usage;
        return std::nullopt;
    }
    if (view.width < 1 || view.height < 1 || view.width > maxSide || view.height > maxSide) {
        *error = "view '" + std::string(text) + "': size must be 1 to " + std::to_string(maxSide) + " pixels a side";
        return std::nullopt;
    }
    if (!(values[2] > 0)) {
        *error = "view '" + std::string(text) + "': distance must be positive";
        return std::nullopt;
    }
    view.camera.yaw = values[0];
    view.camera.pitch = values[1];
    view.camera.distance = values[2];
    for (int i = 0; i < 3; ++i)
        view.camera.target[i] = values[3 + i];
    return view;
}

CameraFrame ReferenceView::frame() const
{
    // The inverse view matrix takes camera coordinates to the world, so its column 3 is the
    // camera's position and columns 0 to 2 are its axes. Elements are addressed as (column, row).
    const Mat4 inverse = invertOrIdentity(viewMatrix());
    auto column = [&](int c) { return Vec3{inverse(c, 0), inverse(c, 1), inverse(c, 2)}; };
    return CameraFrame{column(3), Mat3{column(0), column(1), column(2)}};
}
