#pragma once

#include "gl/Mat4.h"

#include <array>
#include <cstdint>
#include <vector>

// Scores a rendered frame against the ground truth of the same view: image rows top first,
// RGB 8-bit; depths are view-space metres with 0 where nothing was drawn / nothing is.
struct ImageMetrics {
    double psnr = 0;             // dB over the figure and props pixels
    double ssim = 0;             // mean SSIM (8x8 windows, luma) over their pixels in each window
    double coverage = 0;         // share of figure and props pixels the renderer drew at their surface
    double holes = 0;            // share of them left empty or showing what lies behind them
    double ghosts = 0;           // drawn pixels where the truth has no surface or one far behind, per image pixel
    double meanDepthErrorMm = 0; // over figure and props pixels drawn, not seen through
    int objectPixels = 0;

    // Outlines. The ring: the pixels beside a figure or props pixel (4-neighbours) that show
    // something farther than ghostMargin behind it, or nothing. ringDrawn: the share of it
    // drawn in front of what it truly shows. outlineOffsetPx: the mean signed distance,
    // in pixels, of the drawn outline from the true one (positive outside), over the drawn
    // outline's pixels within outlineReach of the true outline.
    double ringDrawn = 0;
    double outlineOffsetPx = 0;
    int ringPixels = 0;
    int outlinePixels = 0;
    // RMS colour error (0 to 255, per channel) of figure and props pixels within 2 px of a
    // true depth edge (a 4-neighbour farther than ghostMargin away in depth, or without a
    // surface), over those drawn on their surface: whose colour a drawn edge pixel takes.
    double edgeColorError = 0;
    int edgeColorPixels = 0;
    // What the edge colour error is made of: its RMS over the figure's and over the props'
    // pixels of the band, and the share of its squared error on band pixels drawn more than
    // misplacedMargin in front of or behind their true surface (the outline or the surface is
    // misplaced there, not the colour mapped wrong). NaN where the band holds no such pixels.
    double edgeColorErrorFigure = 0;
    double edgeColorErrorProps = 0;
    double edgeColorMisplacedShare = 0;
    static constexpr float misplacedMargin = 0.02f;
    static constexpr int outlineReach = 4;
    static constexpr float edgeBand = 2.0f;

    // Labels: 0 background, 1 floor, 2 figure, 3 props, 4 figure or props outside the scored region.
    static ImageMetrics compute(int width, int height, const std::vector<uint8_t>& renderedRgb,
                                const std::vector<float>& renderedDepth, const std::vector<uint8_t>& truthRgb,
                                const std::vector<uint8_t>& truthLabel, const std::vector<float>& truthDepth);

    // Scores only what lies inside a world box, as a viewer clipping to it should show it:
    // figure and props pixels whose true surface point (unprojected from the true view depth
    // through this view and projection) lies outside [low, high] are relabelled 4. Returns
    // how many were.
    static int restrictToBox(int width, int height, const Mat4& projection, const Mat4& view,
                             const std::vector<float>& truthDepth, std::vector<uint8_t>& truthLabel,
                             const std::array<float, 3>& low, const std::array<float, 3>& high);
    static constexpr uint8_t outsideRegion = 4;

    // How far in front of the true surface a drawn pixel may lie before it counts as a ghost
    // (and behind it before an object pixel counts as a hole).
    static constexpr float ghostMargin = 0.05f;

private:
    static void scoreOutlines(int width, int height, const std::vector<uint8_t>& renderedRgb,
                              const std::vector<float>& renderedDepth, const std::vector<uint8_t>& truthRgb,
                              const std::vector<uint8_t>& truthLabel, const std::vector<float>& truthDepth,
                              ImageMetrics& m);
};
