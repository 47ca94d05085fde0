#pragma once

#include "app/OrbitCamera.h"

#include <string>
#include <vector>

// The ground-truth images make-dataset wrote next to a dataset (manifest.json and
// reference/*.png): per orbit view and time the true colour, labels and view depth.
class ReferenceSet {
public:
    struct Entry {
        float yaw, pitch, distance, target[3];
        int width, height;
        double deviceSeconds;
        std::string colorPath, labelPath, depthPath;
    };
    struct Images {
        std::vector<uint8_t> rgb;
        std::vector<uint8_t> label;
        std::vector<float> depth; // metres, 0 where nothing is
    };

    bool load(const std::string& directory, std::string& error);
    // The entry of this view and size nearest to the device time, within half a frame.
    const Entry* find(const OrbitCamera& camera, int width, int height, double deviceSeconds, std::string& error) const;
    bool read(const Entry& entry, Images& images, std::string& error) const;

    std::vector<Entry> entries;
};
