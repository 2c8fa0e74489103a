#include "editor/EdgeProbe.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
constexpr uint32_t black = 0xff000000u, dark = 0xff101418u, bright = 0xfff0f0f0u, teal = 0xff2a6f97u;

/** A window of w x h filled with left on its left half and right on its right half. */
std::vector<uint32_t> window (int w, int h, uint32_t left, uint32_t right)
{
    std::vector<uint32_t> pixels ((size_t) (w * h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            pixels[(size_t) (y * w + x)] = x < w / 2 ? left : right;
    return pixels;
}

TEST (EdgeProbe, MediansOfBothEdges)
{
    struct Case
    {
        const char* name;
        int w, h;
        uint32_t left, right;
        int strayRow; // a sampled row of the left column given one bright pixel (-1 none)
        bool accepted;
        uint32_t expectedLeft;
    };
    const Case cases[] = {
        {"two colours", 360, 220, dark, teal, -1, true, dark},
        {"one bright pixel among nine dark ones", 360, 220, dark, teal, 220 * 20 / 100, true, dark},
        {"black on one side only", 360, 220, black, teal, -1, true, black},
        {"black on both sides", 360, 220, black, black, -1, false, 0},
        {"39 wide", 39, 220, dark, teal, -1, false, 0},
        {"39 high", 360, 39, dark, teal, -1, false, 0},
        {"40 x 40", 40, 40, dark, teal, -1, true, dark},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto pixels = window (c.w, c.h, c.left, c.right);
        if (c.strayRow >= 0)
            pixels[(size_t) (c.strayRow * c.w + 1)] = bright;
        const auto measured = measureEdgeColours (pixels.data(), c.w, c.h);
        ASSERT_EQ (measured.has_value(), c.accepted);
        if (! c.accepted)
            continue;
        EXPECT_TRUE (measured->valid);
        EXPECT_EQ (measured->left.getARGB(), c.expectedLeft);
        EXPECT_EQ (measured->right.getARGB(), c.right);
    }
}

TEST (EdgeProbe, ChannelsAreTakenOneByOne)
{
    // Nine pixels whose red, green and blue medians come from different pixels.
    const int w = 60, h = 100;
    auto pixels = window (w, h, dark, teal);
    const uint32_t column[9] = {0xff0a0000u, 0xff00f000u, 0xff0000aau, 0xff050505u, 0xff090909u,
        0xff0c0c0cu, 0xff010203u, 0xff020304u, 0xff030409u};
    for (int j = 0; j < 9; ++j)
        pixels[(size_t) ((h * 20 / 100 + (h * 60 / 100) * j / 8) * w + 1)] = column[j];
    const auto measured = measureEdgeColours (pixels.data(), w, h);
    ASSERT_TRUE (measured.has_value());
    // The fifth smallest red is 03, green 04, blue 05: a colour that none of the nine has.
    EXPECT_EQ (measured->left.getARGB(), 0xff030405u);
}

TEST (EdgeProbe, ProbesAreSpacedOut)
{
    EdgeProbeSchedule schedule;
    struct Step
    {
        juce::uint32 at;
        bool due;
    };
    // The first three at least 400 ms apart, later ones at least 3000 ms apart.
    const Step steps[] = {{1000, true}, {1399, false}, {1400, true}, {1800, true}, {2200, false},
        {4799, false}, {4800, true}, {7799, false}, {7800, true}};
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.at);
        EXPECT_EQ (schedule.take (step.at), step.due);
    }
    // A new editor starts the schedule again from the last probe's time.
    schedule.restart();
    EXPECT_FALSE (schedule.take (8199));
    EXPECT_TRUE (schedule.take (8200));
}
} // namespace
