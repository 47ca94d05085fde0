/*
 * Turns the command line into a GeneratorOptions value or one error message. parse walks the
 * arguments once, splits `--name=value`, and sorts each option into flags, which take no value,
 * and options that need one, either inline or as the next argument. Numbers go through parseNumber
 * and are range-checked on the spot, and the first bad argument ends the parse. Rules that involve
 * several options are checked after the loop, so the order of the options doesn't matter.
 */
#include "tools/make-dataset/GeneratorOptions.h"

#include <charconv>
#include <cmath>
#include <string_view>

namespace {

// Accepts the text only if the number uses all of it: "60" passes, while "60x", " 60" and an empty
// text fail. On failure `*out` may already hold the leading digits, so callers must not use it
// then.
template <class T>
bool parseNumber(std::string_view s, T* out)
{
    const char* end = s.data() + s.size();
    const auto result = std::from_chars(s.data(), end, *out);
    return !s.empty() && result.ec == std::errc() && result.ptr == end;
}

} // namespace

const char* GeneratorOptions::usage()
{
    return "Usage: make-dataset --out DIR [options]\n"
           "Films a synthetic scene (patterned floor, two textured boxes, a walking and waving\n"
           "figure) with up to seven virtual RGB-D cameras and writes a dataset as the seven-camera\n"
           "rigs record it: cameraconfig.json, output_master.mkv, output_sub_1.mkv ... and\n"
           "manifest.json describing what was made.\n"
           "\n"
           "  --out DIR              folder to write into (created if missing)\n"
           "  --frames N             frames per camera at 30 fps (default 60, at most 9000)\n"
           "  --cameras K            1 to 7 cameras (default 7)\n"
           "  --seed S               seed of calibrations, placements, offsets and noise (default 1);\n"
           "                         the same seed gives the same bytes\n"
           "  --color 1536p|720p     colour MJPEG at 2048x1536 (default) or 1280x720\n"
           "  --no-faults            ideal depth: no noise, dropouts or flying pixels\n"
           "  --no-color-noise       colour without the sensor's noise (its JPEGs are then about\n"
           "                         a third smaller than a real camera's and decode faster)\n"
           "  --equal-color-gains    every camera with the same colour response (gain 1), as a\n"
           "                         rig balanced by hand; by default exposure and white balance\n"
           "                         differ a little from camera to camera\n"
           "  --reference VIEW       also write the true colour, label and depth images of an orbit\n"
           "                         view, VIEW = yaw,pitch,distance,tx,ty,tz,WxH or 'default'\n"
           "                         (the viewer's start view at 1600x900); repeatable\n"
           "  --reference-times T,.. scene seconds of the reference images (default 0); scene\n"
           "                         time 0 is the master's first depth frame\n"
           "  --true-depth           also write each camera's true depth per frame (16-bit PNG, mm)\n"
           "  --help                 this text\n";
}

// Fills `*error` only when it returns nullopt. A result with `help` set can lack an output folder,
// because that path skips the final checks, so the caller has to look at `help` first.
std::optional<GeneratorOptions> GeneratorOptions::parse(int argc, const char* const* argv, std::string* error)
{
    GeneratorOptions o;
    bool timesGiven = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        std::string_view inlineValue;
        bool hasInline = false;
        if (arg.starts_with("--")) {
            // Only the first '=' splits, so "--out=a=b" gives the option "--out" and the value
            // "a=b". An inline value may be empty; hasInline tells that apart from no value at
            // all.
            const size_t eq = arg.find('=');
            if (eq != std::string_view::npos) {
                inlineValue = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
                hasInline = true;
            }
        }
        // Stores the message and yields nullopt, so a branch can report and leave parse in one
        // return statement.
        auto fail = [&](const std::string& message) {
            *error = message;
            return std::nullopt;
        };
        std::string_view value;
        // Without an inline value this consumes the next argument by advancing the loop's `i`, so
        // it must run at most once per option. It returns false when the command line ends first.
        auto takeValue = [&]() {
            if (hasInline) {
                value = inlineValue;
                return true;
            }
            if (i + 1 >= argc)
                return false;
            value = argv[++i];
            return true;
        };
        const std::string name(arg);
        // Returns at once, so --help works without --out; later arguments aren't looked at, but an
        // error before it still wins.
        if (arg == "--help" || arg == "-h") {
            o.help = true;
            return o;
        }
        if (arg == "--no-faults" || arg == "--true-depth" || arg == "--no-color-noise" ||
            arg == "--equal-color-gains") {
            // Rejects "--no-faults=0", which would otherwise switch the faults off in spite of its
            // value.
            if (hasInline)
                return fail(name + " takes no value");
            if (arg == "--no-faults")
                o.faults = false;
            else if (arg == "--no-color-noise")
                o.colorNoise = false;
            else if (arg == "--equal-color-gains")
                o.colorGains = false;
            else
                o.trueDepth = true;
            continue;
        }
        // Unknown names are caught before a value is taken, while `argv[i]` is still the option
        // itself; the message can then quote it as typed. A new option with a value has to be
        // added here as well as to the chain below.
        if (arg != "--out" && arg != "--frames" && arg != "--cameras" && arg != "--seed" && arg != "--color" &&
            arg != "--reference" && arg != "--reference-times")
            return fail("unknown option '" + std::string(argv[i]) + "' (see --help)");
        if (!takeValue())
            return fail(name + " needs a value");
        // An owned copy, used to build messages and to store the folder.
        const std::string text(value);
        if (arg == "--out") {
            // Reached by "--out=" or an empty argument, which do count as a value given.
            if (value.empty())
                return fail("--out needs a folder");
            o.outDir = text;
        } else if (arg == "--frames") {
            if (!parseNumber(value, &o.frames) || o.frames < 1 || o.frames > maxFrames)
                return fail("--frames must be 1 to " + std::to_string(maxFrames) + ", not '" + text + "'");
        } else if (arg == "--cameras") {
            if (!parseNumber(value, &o.cameras) || o.cameras < 1 || o.cameras > 7)
                return fail("--cameras must be 1 to 7, not '" + text + "'");
        } else if (arg == "--seed") {
            if (!parseNumber(value, &o.seed))
                return fail("--seed must be a whole number from 0 to 18446744073709551615, not '" + text + "'");
        } else if (arg == "--color") {
            if (value == "1536p" || value == "1536P")
                o.colorResolution = K4A_COLOR_RESOLUTION_1536P;
            else if (value == "720p" || value == "720P")
                o.colorResolution = K4A_COLOR_RESOLUTION_720P;
            else
                return fail("--color must be 1536p or 720p, not '" + text + "'");
        } else if (arg == "--reference") {
            // Checked before parsing, so the list never grows past maxReferences.
            if (static_cast<int>(o.references.size()) >= maxReferences)
                return fail("at most " + std::to_string(maxReferences) + " --reference views");
            std::string viewError;
            auto view = ReferenceView::parse(value, &viewError);
            if (!view)
                return fail("--reference: " + viewError);
            o.references.push_back(*view);
        } else if (arg == "--reference-times") {
            // Replaces the times held so far, so a repeated --reference-times overrides the
            // earlier list instead of adding to it.
            o.referenceTimes.clear();
            timesGiven = true;
            size_t start = 0;
            while (true) {
                // For "0,1.5" the first pass finds the comma at 1 and takes "0", the second starts
                // at 2 and takes "1.5", then the loop ends. A trailing or doubled comma yields an
                // empty item, which parseNumber refuses.
                const size_t comma = value.find(',', start);
                const std::string_view item =
                    value.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
                double t;
                // from_chars also reads "nan" and "inf". NaN would slip through both comparisons,
                // since they are false for it, hence the isfinite test.
                if (!parseNumber(item, &t) || !std::isfinite(t) || t < 0 || t > maxSeconds)
                    return fail("--reference-times: '" + std::string(item) + "' is not a time of 0 to " +
                                std::to_string(static_cast<int>(maxSeconds)) + " seconds");
                if (static_cast<int>(o.referenceTimes.size()) >= maxReferenceTimes)
                    return fail("--reference-times: at most " + std::to_string(maxReferenceTimes) + " times");
                o.referenceTimes.push_back(t);
                if (comma == std::string_view::npos)
                    break;
                start = comma + 1;
            }
        }
    }
    if (o.outDir.empty()) {
        *error = "--out DIR is required (see --help)";
        return std::nullopt;
    }
    // The flag is needed because the list of times alone doesn't show whether the user supplied
    // it.
    if (timesGiven && o.references.empty()) {
        *error = "--reference-times needs at least one --reference view";
        return std::nullopt;
    }
    return o;
}
