#pragma once

#include "render/Veltrix.h"
#include "source/FrameRange.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

// What one veltrix-render run does, from its command line.
struct RenderOptions {
    std::string configPath;
    int technique = 2;
    std::optional<double> timeSeconds;
    std::optional<int> frame;
    bool buffered = false;
    float yaw = -0.62831855f, pitch = -0.2f, distance = 2.6f;
    float target[3] = {0.0f, 0.9f, 0.0f};
    int width = 1600, height = 900;
    std::optional<float> pointSize;
    std::optional<float> maxEdgeLength;
    std::optional<bool> discardBlack;
    bool highRes = false;
    bool occlusionAwareColour = true; // the conversion's default
    // Veltrix settings; unset keeps the renderer's defaults. --high-res also turns on the
    // renderer's colour-index decoding.
    std::optional<float> gaussH, kernelRadius, kernelSpread;
    std::optional<bool> reimplFilters, reimplClipping, balanceColours;
    std::optional<std::array<float, 3>> clipMin, clipMax;
    bool overlays = false;
    std::string outPath;
    bool timing = false;
    int repeat = 1;
    std::string compareDir;
    // World box --compare scores (see ImageMetrics::restrictToBox): by default the box the
    // viewer clips to at its default settings, so every technique is judged on what the
    // viewer is set to show; --region all scores every figure and props pixel.
    bool regionAll = false;
    std::array<float, 3> regionMin{Veltrix::defaultClipMin[0], Veltrix::defaultClipMin[1], Veltrix::defaultClipMin[2]};
    std::array<float, 3> regionMax{Veltrix::defaultClipMax[0], Veltrix::defaultClipMax[1], Veltrix::defaultClipMax[2]};
    // A range of frames (--frames, --from, --to) instead of one; --out is then a pattern.
    FrameRange range;
    bool ranged = false;
    // Yaw added per rendered frame of a range, radians (given in degrees).
    float orbitPerFrame = 0.0f;
    std::string videoPath;
    std::optional<int> fps;
    bool help = false;

    // The --out pattern's file for a frame index.
    std::string outPathFor(size_t frameIndex) const;

    // Parses argv; on a bad argument returns false with a one-line reason in `error`.
    bool parse(const std::vector<std::string>& args, std::string& error);
    static const char* usage();
};
