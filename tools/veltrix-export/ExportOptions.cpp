/*
 * Fills the option fields in one left-to-right pass over the arguments, then checks what only the
 * whole set can show: required paths and the order of the time range. Each option writes its field
 * as soon as its value passes, so a repeated option overrides the earlier one, and a failed parse
 * leaves the fields set so far. Nothing is reset first, so parsing needs a fresh object. The
 * caller turns a failure into exit status 2 with the reason, and prints the usage text when help
 * is set.
 */
#include "ExportOptions.h"

#include "source/OptionText.h"

#include <algorithm>

// The defaults quoted here are plain text: a change to the header's initialisers or to how main
// picks the job count needs the same change here.
const char* ExportOptions::usage()
{
    return "usage: veltrix-export --config CAMERACONFIG --out DIR [options]\n"
           "Writes the fused, coloured point cloud of every camera-0 frame of a range as PLY\n"
           "(DIR/frame_NNNNNN.ply, world coordinates in metres) and DIR/index.json.\n"
           "  --config PATH            the dataset's cameraconfig.json\n"
           "  --out DIR                output folder (made if missing)\n"
           "  --from SECONDS           first play position (default: the take's start)\n"
           "  --to SECONDS             last play position (default: the take's end)\n"
           "  --step K                 every K-th frame (default 1)\n"
           "  --clip x0,y0,z0,x1,y1,z1|none  keep the points inside this world box (default none)\n"
           "  --cameras 0,1,...        the cameras to fuse (default all)\n"
           "  --ascii                  ASCII PLY instead of binary little-endian\n"
           "  --high-res               each point's colour from the full colour image, not the depth grid's\n"
           "  --jobs N                 frames converted at a time (default: from the cores)\n"
           "  --help                   this text\n"
           "Exit status: 0 done, 1 the dataset cannot be read (or no frame could be converted),\n"
           "2 bad arguments or an output folder that cannot be written (or stops taking files, as a full disk\n"
           "does: the export stops there, without index.json); 130 (143) stopped by Ctrl-C (SIGTERM) after\n"
           "the frames in hand, without index.json.\n";
}

bool ExportOptions::parse(const std::vector<std::string>& args, std::string& error)
{
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        std::string v;
        // Takes the next argument whatever it looks like, so "--out --ascii" names a folder
        // "--ascii". Advancing i keeps the loop from reading the value as an option.
        auto value = [&]() {
            if (i + 1 >= args.size()) {
                error = a + " needs a value";
                return false;
            }
            v = args[++i];
            return true;
        };
        if (a == "--help" || a == "-h") {
            help = true;
        } else if (a == "--config" || a == "--out") {
            if (!value())
                return false;
            // The comma expression stores the reason, then yields false as the return value.
            if (v.empty())
                return error = a + " needs a path", false;
            (a == "--config" ? configPath : outDir) = v;
        } else if (a == "--from" || a == "--to") {
            double t = 0;
            if (!value())
                return false;
            if (!OptionText::toDouble(v, t) || t < 0)
                return error = a + " needs seconds >= 0, got '" + v + "'", false;
            (a == "--from" ? fromSeconds : toSeconds) = t;
        } else if (a == "--step") {
            int k = 0;
            if (!value())
                return false;
            if (!OptionText::toInt(v, k) || k < 1)
                return error = "--step needs a whole number >= 1, got '" + v + "'", false;
            step = size_t(k);
        } else if (a == "--jobs") {
            int n = 0;
            if (!value())
                return false;
            // 0 is refused although the field's 0 means "pick from the cores": that choice is made
            // by leaving the option out.
            if (!OptionText::toInt(v, n) || n < 1 || n > 256)
                return error = "--jobs needs a count from 1 to 256, got '" + v + "'", false;
            jobs = n;
        } else if (a == "--clip") {
            if (!value())
                return false;
            // Cancels a box given earlier on the command line.
            if (v == "none") {
                clip.reset();
                continue;
            }
            const auto parts = OptionText::split(v, ',');
            double f[6];
            bool ok = parts.size() == 6;
            // The ok test in each loop condition stops the first bad number from being passed
            // over, and keeps parts[k] in range when there are fewer than six.
            for (size_t k = 0; ok && k < 6; ++k)
                ok = OptionText::toDouble(parts[k], f[k]);
            // Compares each low corner value with its high one, three places on: 0,0,0,1,-1,2
            // fails at k = 1, since 0 > -1. Equal values pass, giving a flat box.
            for (size_t k = 0; ok && k < 3; ++k)
                ok = f[k] <= f[k + 3];
            if (!ok)
                return error =
                           "--clip needs none or x0,y0,z0,x1,y1,z1 with x0 <= x1, y0 <= y1, z0 <= z1, got '" + v + "'",
                       false;
            clip =
                FusedPointCloud::Box{{float(f[0]), float(f[1]), float(f[2])}, {float(f[3]), float(f[4]), float(f[5])}};
        } else if (a == "--cameras") {
            if (!value())
                return false;
            cameras.clear();
            for (const std::string& part : OptionText::split(v, ',')) {
                int c = -1;
                // Only the form is checked here; main compares the indices with the dataset once
                // its streams are open.
                if (!OptionText::toInt(part, c) || c < 0 || c > 254)
                    return error = "--cameras needs camera indices like 0,1,2, got '" + v + "'", false;
                // Duplicates are dropped and the list is sorted below, so 2,0,2 becomes 0,2.
                if (std::find(cameras.begin(), cameras.end(), c) == cameras.end())
                    cameras.push_back(c);
            }
            // An empty list would mean every camera to main, so it must not get through.
            if (cameras.empty())
                return error = "--cameras needs at least one camera index", false;
            std::sort(cameras.begin(), cameras.end());
        } else if (a == "--ascii") {
            ascii = true;
        } else if (a == "--high-res") {
            highRes = true;
        } else {
            return error = "unknown argument '" + a + "'", false;
        }
    }
    // Help needs no paths, but a bad argument anywhere on the line has already failed above.
    if (help)
        return true;
    if (configPath.empty())
        return error = "--config is required", false;
    if (outDir.empty())
        return error = "--out is required", false;
    // Equal times pass; with either end left out there is nothing to compare.
    if (fromSeconds && toSeconds && *fromSeconds > *toSeconds)
        return error = "--from is after --to", false;
    return true;
}
