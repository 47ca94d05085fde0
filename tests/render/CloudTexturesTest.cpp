#include "render/CloudTextures.h"

#include "support/TestClouds.h"

#include <gtest/gtest.h>

#include <functional>

// The splats and the mesh draw a cloud only when it has pixels to upload; a size below one
// (a damaged frame) would make them size buffers from it.
TEST(CloudTextures, OnlyCloudsWithASizeAndBothImagesHavePixels)
{
    struct Case {
        const char* name;
        std::function<void(OrganizedPointCloud&)> damage;
        bool hasPixels;
    };
    const Case cases[] = {
        {"whole", [](OrganizedPointCloud&) {}, true},
        {"no width", [](OrganizedPointCloud& c) { c.width = 0; }, false},
        {"no height", [](OrganizedPointCloud& c) { c.height = 0; }, false},
        {"negative width", [](OrganizedPointCloud& c) { c.width = -3; }, false},
        {"negative height", [](OrganizedPointCloud& c) { c.height = -2; }, false},
        {"no positions", [](OrganizedPointCloud& c) { c.positions.reset(); }, false},
        {"no colours", [](OrganizedPointCloud& c) { c.colors.reset(); }, false},
    };
    for (const Case& c : cases) {
        auto cloud = makeCloud(3, 2);
        c.damage(*cloud);
        EXPECT_EQ(CloudTextures::hasPixels(cloud.get()), c.hasPixels) << c.name;
    }
    EXPECT_FALSE(CloudTextures::hasPixels(nullptr));
}
