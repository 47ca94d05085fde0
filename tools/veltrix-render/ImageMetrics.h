#pragma once

#include <cstdint>
#include <vector>

// Scores a rendered frame against the ground truth of the same view: image rows top first,
// RGB 8-bit; depths are view-space metres with 0 where nothing was drawn / nothing is.
struct ImageMetrics {
    double psnr = 0;           // dB over the figure and props pixels
    double ssim = 0;           // mean SSIM (8x8 windows, luma) over windows touching them
    double coverage = 0;       // share of figure and props pixels the renderer drew
    double holes = 0;          // share of figure and props pixels left empty
    double ghosts = 0;         // drawn pixels where the truth has no surface or one far behind, per image pixel
    double meanDepthErrorMm = 0;  // over pixels drawn on a true surface
    int objectPixels = 0;

    // Labels: 0 background, 1 floor, 2 figure, 3 props.
    static ImageMetrics compute(int width, int height, const std::vector<uint8_t>& renderedRgb,
                                const std::vector<float>& renderedDepth, const std::vector<uint8_t>& truthRgb,
                                const std::vector<uint8_t>& truthLabel, const std::vector<float>& truthDepth);

    // How far in front of the true surface a drawn pixel may lie before it counts as a ghost.
    static constexpr float ghostMargin = 0.05f;
};
