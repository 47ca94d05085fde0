/*
 * Turns the command line into a checked set of render settings and names the output file of each
 * frame. parse works in two passes: a loop over the arguments that validates each value on its
 * own, then a series of checks on combinations, which can only run once every argument has been
 * seen. Optional members stay unset unless their option is given, and the second pass relies on
 * that to tell a given zero from an absent option. outPathFor depends on the pattern check at the
 * end of parse, so parse has to succeed first.
 */
#include "RenderOptions.h"

#include "source/OptionText.h"

#include <cctype>
#include <cmath>
#include <cstdio>

// The defaults quoted here are typed by hand, so a changed initialiser in the struct needs the
// same change in this text. The text contains %05d and must be printed as data, not passed as a
// printf format.
const char* RenderOptions::usage()
{
    return "usage: veltrix-render --config PATH [options]\n"
           "Renders one frame (or a range) of a dataset with one technique into PNGs or a video, headless.\n"
           "  --config PATH            the dataset's cameraconfig.json\n"
           "  --technique T            splats|mesh|veltrix or 0|1|2 (default veltrix)\n"
           "  --time SECONDS           play position (seconds after camera 0's first frame)\n"
           "  --frame N                camera 0's frame N (default 0)\n"
           "  --frames A:B[:STEP]      camera 0's frames A to B (both included), every STEP-th\n"
           "  --from SECONDS, --to SECONDS  the frames between these play positions\n"
           "                           (a range: --out takes a pattern like shots/f_%05d.png)\n"
           "  --orbit DEGREES          a range turns the view by this much yaw per frame\n"
           "  --video FILE.mp4         encode a range as H.264 video (PNGs only with --out too)\n"
           "  --fps N                  the video's frame rate (default: the recording's, 30)\n"
           "  --mode streamed|buffered how the frames are read (default streamed)\n"
           "  --view yaw,pitch,distance,tx,ty,tz   orbit camera (default: the viewer's start view)\n"
           "  --size WxH               image size (default 1600x900)\n"
           "  --point-size PX          splats: point size\n"
           "  --max-edge-length M      naive mesh: longest drawn edge, metres\n"
           "  --discard-black on|off   splats and naive mesh: drop black pixels\n"
           "  --high-res               convert with high-resolution colour encoding (every technique decodes it)\n"
           "  --occlusion-aware-colour on|off  leave without colour the depth pixels the colour\n"
           "                           camera sees behind a nearer surface (default on)\n"
           "  --gauss-h M              Veltrix: MLS Gaussian parameter, metres\n"
           "  --kernel-radius PX       Veltrix: smoothing kernel radius\n"
           "  --kernel-spread S        Veltrix: smoothing kernel spread\n"
           "  --reimpl-filters on|off  Veltrix: hole filling and erosion\n"
           "  --reimpl-clipping on|off Veltrix: world clip box\n"
           "  --balance-colours on|off Veltrix: balance the cameras' colour gains (default on)\n"
           "  --clip-min x,y,z         Veltrix: clip box corner\n"
           "  --clip-max x,y,z         Veltrix: clip box corner\n"
           "  --overlays               draw the camera markers and axes as the viewer does\n"
           "  --out FILE.png           write the image\n"
           "  --timing                 print fetch, conversion, upload and render times as JSON\n"
           "  --repeat N               frames averaged for --timing (default 1)\n"
           "  --compare REFERENCE_DIR  score against make-dataset's ground truth of this view and time (JSON;\n"
           "                           a range prints one line per frame, then the means)\n"
           "  --region all|x0,y0,z0,x1,y1,z1  world box --compare scores (default: the viewer's\n"
           "                           default clip box -1,0.05,-1,1,2,1)\n"
           "  --help                   this text\n";
}

// Expects the arguments without the program name, since element 0 is already read as an option.
// Members are not reset, so defaults come from a freshly constructed object, and a repeated option
// overwrites its earlier value. On failure, the options handled before the bad one have already
// been stored.
bool RenderOptions::parse(const std::vector<std::string>& args, std::string& error)
{
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Fetches the argument after the current option and moves i onto it, so the loop does not
        // read it again as an option. The next argument is taken whatever it looks like: "--out
        // --timing" makes "--timing" the output path.
        auto value = [&](std::string& out) {
            if (i + 1 >= args.size()) {
                error = a + " needs a value";
                return false;
            }
            out = args[++i];
            return true;
        };
        std::string v;
        if (a == "--help" || a == "-h") {
            help = true;
        } else if (a == "--config") {
            if (!value(configPath))
                return false;
        } else if (a == "--technique") {
            if (!value(v))
                return false;
            technique = techniqueFromName(v);
            if (technique < 0)
                return error = "unknown technique '" + v + "' (splats, mesh, veltrix)", false;
        } else if (a == "--time") {
            float t = 0;
            // The test stops at the first failure. If the value is missing, value() has already
            // filled error and that message is kept; if the value is bad, error is still empty and
            // the message is built here. This needs error to be empty when parse is called. The
            // comma operator then makes the statement return false. Other numeric options below
            // use the same form.
            if (!value(v) || !OptionText::toFloat(v, t) || t < 0)
                return error = error.empty() ? "--time needs seconds >= 0, got '" + v + "'" : error, false;
            timeSeconds = t;
        } else if (a == "--frames") {
            if (!value(v) || !range.parseIndices(v, error))
                return false;
            ranged = true;
        } else if (a == "--from" || a == "--to") {
            double t = 0;
            // Either bound may be given alone; their order is checked after the loop, because --to
            // may come before --from.
            if (!value(v) || !OptionText::toDouble(v, t) || t < 0)
                return error = error.empty() ? a + " needs seconds >= 0, got '" + v + "'" : error, false;
            (a == "--from" ? range.fromSeconds : range.toSeconds) = t;
            ranged = true;
        } else if (a == "--orbit") {
            float degrees = 0;
            if (!value(v) || !OptionText::toFloat(v, degrees) || !std::isfinite(degrees))
                return error = error.empty() ? "--orbit needs degrees, got '" + v + "'" : error, false;
            // Degrees become radians here: 3 degrees per frame is stored as about 0.0524.
            orbitPerFrame = degrees * 3.14159265358979f / 180.0f;
        } else if (a == "--video") {
            if (!value(videoPath))
                return false;
        } else if (a == "--fps") {
            int n = 0;
            if (!value(v) || !OptionText::toInt(v, n) || n < 1 || n > 240)
                return error = error.empty() ? "--fps needs frames per second from 1 to 240, got '" + v + "'" : error,
                       false;
            fps = n;
        } else if (a == "--frame") {
            int n = 0;
            if (!value(v) || !OptionText::toInt(v, n) || n < 0)
                return error = error.empty() ? "--frame needs an index >= 0, got '" + v + "'" : error, false;
            frame = n;
        } else if (a == "--mode") {
            if (!value(v))
                return false;
            if (v != "streamed" && v != "buffered")
                return error = "unknown mode '" + v + "' (streamed, buffered)", false;
            buffered = v == "buffered";
        } else if (a == "--view") {
            if (!value(v))
                return false;
            const auto parts = OptionText::split(v, ',');
            float f[6];
            bool ok = parts.size() == 6;
            // The count is tested first, so parts is not indexed beyond its end, and f is complete
            // whenever ok stays true.
            for (size_t k = 0; ok && k < 6; ++k)
                ok = OptionText::toFloat(parts[k], f[k]);
            if (!ok || f[2] <= 0)
                return error = "--view needs yaw,pitch,distance,tx,ty,tz with distance > 0, got '" + v + "'", false;
            // Yaw and pitch are stored as given, without the degree conversion that --orbit
            // applies.
            yaw = f[0], pitch = f[1], distance = f[2];
            target[0] = f[3], target[1] = f[4], target[2] = f[5];
        } else if (a == "--size") {
            if (!value(v))
                return false;
            const auto parts = OptionText::split(v, 'x');
            // Both parsed numbers go straight into width and height, and the limits are then
            // tested on the members themselves.
            if (parts.size() != 2 || !OptionText::toInt(parts[0], width) || !OptionText::toInt(parts[1], height) ||
                width < 1 || height < 1 || width > 8192 || height > 8192)
                return error = "--size needs WxH between 1 and 8192, got '" + v + "'", false;
        } else if (a == "--point-size" || a == "--max-edge-length") {
            float f = 0;
            if (!value(v) || !OptionText::toFloat(v, f) || f < 0)
                return error = error.empty() ? a + " needs a number >= 0, got '" + v + "'" : error, false;
            (a == "--point-size" ? pointSize : maxEdgeLength) = f;
        } else if (a == "--discard-black") {
            if (!value(v))
                return false;
            if (v != "on" && v != "off")
                return error = "--discard-black needs on or off, got '" + v + "'", false;
            // The member is optional, so "off" is an explicit choice and differs from leaving the
            // option out, which keeps the renderer's default.
            discardBlack = v == "on";
        } else if (a == "--gauss-h" || a == "--kernel-radius" || a == "--kernel-spread") {
            float f = 0;
            // Zero is refused here, unlike for --point-size. Writing the test as !(f > 0) also
            // refuses NaN, for which every comparison is false.
            if (!value(v) || !OptionText::toFloat(v, f) || !(f > 0))
                return error = error.empty() ? a + " needs a number > 0, got '" + v + "'" : error, false;
            (a == "--gauss-h" ? gaussH : a == "--kernel-radius" ? kernelRadius : kernelSpread) = f;
        } else if (a == "--reimpl-filters" || a == "--reimpl-clipping" || a == "--balance-colours") {
            if (!value(v))
                return false;
            if (v != "on" && v != "off")
                return error = a + " needs on or off, got '" + v + "'", false;
            (a == "--reimpl-filters"    ? reimplFilters
             : a == "--reimpl-clipping" ? reimplClipping
                                        : balanceColours) = v == "on";
        } else if (a == "--clip-min" || a == "--clip-max") {
            if (!value(v))
                return false;
            // Each corner is parsed on its own, so one can be set while the other keeps the
            // renderer's default.
            const auto parts = OptionText::split(v, ',');
            std::array<float, 3> f{};
            bool ok = parts.size() == 3;
            for (size_t k = 0; ok && k < 3; ++k)
                ok = OptionText::toFloat(parts[k], f[k]);
            if (!ok)
                return error = a + " needs x,y,z, got '" + v + "'", false;
            (a == "--clip-min" ? clipMin : clipMax) = f;
        } else if (a == "--high-res") {
            highRes = true;
        } else if (a == "--occlusion-aware-colour") {
            if (!value(v))
                return false;
            if (v != "on" && v != "off")
                return error = a + " needs on or off, got '" + v + "'", false;
            occlusionAwareColour = v == "on";
        } else if (a == "--overlays") {
            overlays = true;
        } else if (a == "--out") {
            if (!value(outPath))
                return false;
        } else if (a == "--timing") {
            timing = true;
        } else if (a == "--repeat") {
            if (!value(v) || !OptionText::toInt(v, repeat) || repeat < 1 || repeat > 10000)
                return error = error.empty() ? "--repeat needs a count from 1 to 10000, got '" + v + "'" : error, false;
        } else if (a == "--compare") {
            if (!value(compareDir))
                return false;
        } else if (a == "--region") {
            if (!value(v))
                return false;
            // "all" is handled before the split because it is not a list of numbers. When --region
            // is repeated the last one counts, which is why a box below sets regionAll back to
            // false.
            if (v == "all") {
                regionAll = true;
                continue;
            }
            const auto parts = OptionText::split(v, ',');
            std::array<float, 6> f{};
            bool ok = parts.size() == 6;
            for (size_t k = 0; ok && k < 6; ++k)
                ok = OptionText::toFloat(parts[k], f[k]);
            // Each low coordinate is paired with the high one three places later: in
            // -1,0.05,-1,1,2,1 the pairs are -1 and 1, 0.05 and 2, -1 and 1. Equal values pass and
            // give a box without thickness on that axis.
            for (size_t k = 0; ok && k < 3; ++k)
                ok = f[k] <= f[k + 3];
            if (!ok)
                return error = "--region needs all or x0,y0,z0,x1,y1,z1 with x0 <= x1 ..., got '" + v + "'", false;
            regionAll = false;
            std::copy(f.begin(), f.begin() + 3, regionMin.begin());
            std::copy(f.begin() + 3, f.end(), regionMax.begin());
        } else {
            error = "unknown argument '" + a + "'";
            return false;
        }
    }
    // Help skips the combination checks, so it works without --config. A bad argument anywhere on
    // the line still fails first, because the loop has to finish before this point.
    if (help)
        return true;
    if (configPath.empty())
        return error = "--config is required", false;
    // These test whether the options were given, not their values, so --time 0 together with
    // --frame 0 is still a conflict.
    if (timeSeconds && frame)
        return error = "give --time or --frame, not both", false;
    if (ranged && (timeSeconds || frame))
        return error = "give one frame (--frame, --time) or a range (--frames, --from, --to), not both", false;
    if (range.firstIndex && (range.fromSeconds || range.toSeconds))
        return error = "give --frames or --from/--to, not both", false;
    // Both bounds must be present before they are dereferenced. Equal bounds are accepted.
    if (range.fromSeconds && range.toSeconds && *range.fromSeconds > *range.toSeconds)
        return error = "--from is after --to", false;
    // A run needs at least one product: images, a video, timings or scores.
    if (outPath.empty() && !timing && compareDir.empty() && videoPath.empty())
        return error = "nothing to do: give --out, --video, --timing or --compare", false;
    // orbitPerFrame is a plain float with 0 as its default, so --orbit 0 without a range passes as
    // if it had not been given.
    if ((!videoPath.empty() || fps || orbitPerFrame != 0.0f) && !ranged)
        return error = "--video, --fps and --orbit need a range (--frames, --from, --to)", false;
    if (fps && videoPath.empty())
        return error = "--fps needs --video", false;
    if (ranged && buffered)
        return error = "a range is read streamed; leave out --mode buffered", false;
    if (ranged && timing)
        return error = "--timing measures one frame; give --frame or --time instead of a range", false;
    // yuv420p stores one colour sample for each 2x2 block of pixels, so both sides must be even:
    // 1600x900 passes, 1601x900 does not.
    if (!videoPath.empty() && (width % 2 || height % 2))
        return error = "--video needs an even width and height (yuv420p), got " + std::to_string(width) + "x" +
                       std::to_string(height),
               false;
    // In a range the path becomes the format string of snprintf in outPathFor, which passes a
    // single int. A second field would read an argument that is not there, and a path without a
    // field would give every frame the same name.
    if (ranged && !outPath.empty()) {
        // Exactly one %d field (flags and width allowed) and no other conversion.
        size_t fields = 0;
        bool ok = true;
        for (size_t i = 0; ok && i < outPath.size(); ++i) {
            if (outPath[i] != '%')
                continue;
            size_t j = i + 1;
            // "%%" prints a literal percent sign and takes no argument, so it is stepped over
            // without counting as a field.
            if (j < outPath.size() && outPath[j] == '%') {
                i = j;
                continue;
            }
            while (j < outPath.size() && (outPath[j] == '0' || outPath[j] == '-'))
                ++j;
            const size_t digits = j;
            while (j < outPath.size() && std::isdigit(static_cast<unsigned char>(outPath[j])))
                ++j;
            // In "f_%05d.png" the 0 is skipped as a flag, 5 is the single width digit and d ends
            // the field, so it passes. "%100d" has three width digits and fails, as do "%s",
            // "%.3d" and a lone % at the end of the path.
            ok = j < outPath.size() && outPath[j] == 'd' && j - digits <= 2;
            ++fields;
            i = j;
        }
        if (!ok || fields != 1)
            return error = "--out with a range needs a pattern with one %d field (like shots/f_%05d.png), got '" +
                           outPath + "'",
                   false;
    }
    return true;
}

// For a single frame the path is returned untouched, so a % in it stays as typed; parse checks the
// pattern only for ranges. In a range, "shots/f_%05d.png" with index 12 gives "shots/f_00012.png",
// and "%%" shrinks to one percent sign.
std::string RenderOptions::outPathFor(size_t frameIndex) const
{
    if (!ranged)
        return outPath;
    // The pattern holds one checked %d field, so it is safe as a format.
    std::vector<char> name(outPath.size() + 64);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // The cast matters because %d reads an int from the variable arguments, and a size_t there
    // would not match it.
    std::snprintf(name.data(), name.size(), outPath.c_str(), int(frameIndex));
#pragma GCC diagnostic pop
    return name.data();
}
