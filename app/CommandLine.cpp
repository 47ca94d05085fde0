/*
 * Reads the arguments in one pass from left to right and stores the good ones in the struct's
 * fields. Errors are collected rather than ending the pass, and a later repeat of an option
 * replaces the earlier value.
 */
#include "app/CommandLine.h"

#include "render/Renderer.h"

#include <cmath>
#include <cstdlib>

const char* CommandLine::usage()
{
    return "Usage: veltrix [CAMERACONFIG] [OPTIONS]\n"
           "Plays a seven-camera RGB-D dataset; CAMERACONFIG is its cameraconfig.json, opened at start.\n"
           "  --mode streamed|buffered          how the frames are read (default streamed)\n"
           "  --technique splats|mesh|veltrix   the rendering technique (default veltrix)\n"
           "  --time SECONDS                    the play position to start at, paused there\n"
           "  --help                            this text\n";
}

bool CommandLine::parse(const std::vector<std::string>& args, std::vector<std::string>& errors)
{
    // The caller's list may already hold errors, so only growth during this call counts as
    // failure.
    const size_t errorsBefore = errors.size();
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        std::string v;
        // The next argument is taken as the value whatever it looks like: "--mode --help" reports
        // an unknown mode '--help' and shows no help.
        const bool takesValue = a == "--mode" || a == "--technique" || a == "--time";
        if (takesValue) {
            if (i + 1 >= args.size()) {
                errors.push_back(a + " needs a value");
                break;
            }
            v = args[++i];
        }
        if (a == "--help" || a == "-h") {
            help = true;
        } else if (a == "--mode") {
            if (v != "streamed" && v != "buffered")
                errors.push_back("unknown mode '" + v + "' (streamed, buffered)");
            else
                sourceMode = v == "buffered" ? 2 : 1;
        } else if (a == "--technique") {
            const int t = techniqueFromName(v);
            if (t < 0)
                errors.push_back("unknown technique '" + v + "' (splats, mesh, veltrix)");
            else
                technique = t;
        } else if (a == "--time") {
            char* end = nullptr;
            const float t = std::strtof(v.c_str(), &end);
            // strtof stops at the first character it cannot use, so "1.5s" leaves end at the 's'
            // and is refused. The finite test also turns away "inf" and "nan", which strtof
            // accepts.
            if (v.empty() || *end != '\0' || !std::isfinite(t) || t < 0)
                errors.push_back("--time needs seconds >= 0, got '" + v + "'");
            else
                timeSeconds = t;
        } else if (!a.empty() && a[0] == '-') {
            errors.push_back("unknown option '" + a + "'");
        } else if (configPath.empty()) {
            configPath = a;
        } else {
            errors.push_back("one dataset at a time: '" + configPath + "' and '" + a + "'");
        }
    }
    return errors.size() == errorsBefore;
}
