#pragma once

#include <array>
#include <cstdint>

// A colour sensor's noise on the display values of one frame: shot noise growing with the
// signal and a floor of read noise, mostly in luminance (the camera's own processing smooths
// chroma more). Real frames owe much of their JPEG size to it, and with it their decode cost;
// the reference images are rendered without it.
class SensorNoise {
public:
    // Chosen so that frames are as large as a real camera's at the same resolution and
    // quality (720p about 217 KB).
    static constexpr float cameraReadSigma = 1.4f, cameraShotSigma = 2.8f;

    // readSigma: levels of noise in black; shotSigma: extra levels at full white.
    SensorNoise(uint64_t seed, float readSigma, float shotSigma);

    bool enabled() const { return readSigma_ > 0 || shotSigma_ > 0; }
    // Adds the noise of frame `key` to rgb (width * height * 3); the same key gives the same noise.
    void apply(uint8_t* rgb, int width, int height, uint64_t key) const;

private:
    static constexpr int normalBits = 12;
    uint64_t seed_;
    float readSigma_, shotSigma_;
    std::array<float, 1 << normalBits> normal_; // standard normal quantiles, for a hash's bits
    std::array<float, 256> sigma_;              // luminance noise per display level
};
