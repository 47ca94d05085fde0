/*
 * Checks the initial window size against a table of monitors.
 */
#include "app/MainLoop.h"

#include <gtest/gtest.h>

TEST(MainLoopWindowSize, EachDimensionIsTheSmallerOfMonitorShareAndScaledCap)
{
    struct Case {
        int monitorWidth, monitorHeight;
        float scale;
        int width, height;
    };
    // The rows fit a share of 0.86 and a cap of 1600x900 times the scale, rounded down: 1366 *
    // 0.86 = 1174.76 gives 1174, while 1920 * 0.86 = 1651.2 is capped at 1600.
    for (const Case c :
         {Case{1920, 1080, 1.0f, 1600, 900}, Case{1366, 768, 1.0f, 1174, 660}, Case{2560, 1440, 1.5f, 2201, 1238},
          Case{3840, 2160, 2.0f, 3200, 1800}, Case{1280, 1024, 1.0f, 1100, 880}}) {
        int w = 0, h = 0;
        MainLoop::windowSize(c.monitorWidth, c.monitorHeight, c.scale, w, h);
        EXPECT_EQ(w, c.width) << c.monitorWidth << "x" << c.monitorHeight << " @" << c.scale;
        EXPECT_EQ(h, c.height) << c.monitorWidth << "x" << c.monitorHeight << " @" << c.scale;
    }
}
