#include "editor/LevelBars.h"
#include "editor/Palette.h"

#include "RenderSupport.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
using editortest::channelDistance;

// A vertical bar 20 x 600 and a horizontal bar 600 x 20, each 10 px inside its image, so that
// one pixel of bar length is 0.1 dB.
juce::Image verticalBar (float dB, bool dimmed = false)
{
    return editortest::drawImage (40, 620, [&] (juce::Graphics& g)
        { drawVerticalLevelBar (g, {10.0f, 10.0f, 20.0f, 600.0f}, dB, dimmed); });
}

juce::Image horizontalBar (float dB, bool dimmed = false, bool grey = false)
{
    return editortest::drawImage (620, 40, [&] (juce::Graphics& g)
        { drawHorizontalLevelBar (g, {10.0f, 10.0f, 600.0f, 20.0f}, dB, dimmed, grey); });
}

/** Pixel of the vertical bar's centre line at a fraction of its height from the bottom. */
juce::Colour verticalAt (const juce::Image& image, float fromBottom)
{
    return image.getPixelAt (20, 10 + (int) ((1.0f - fromBottom) * 600.0f));
}

juce::Colour horizontalAt (const juce::Image& image, float fromLeft)
{
    return image.getPixelAt (10 + (int) (fromLeft * 600.0f), 20);
}

TEST (LevelBars, SilenceAndNonFiniteLevelsDrawOnlyTheWell)
{
    const float levels[] = {-60.0f, -100.0f, std::numeric_limits<float>::quiet_NaN(),
        std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
    for (const auto dB : levels)
    {
        SCOPED_TRACE (dB);
        const auto v = verticalBar (dB);
        const auto h = horizontalBar (dB);
        for (const float f : {0.01f, 0.5f, 0.99f})
        {
            EXPECT_EQ (verticalAt (v, f), Palette::background);
            EXPECT_EQ (horizontalAt (h, f), Palette::background);
        }
    }
}

TEST (LevelBars, JustAboveMinus60LightsASliverAtTheStart)
{
    const auto v = verticalBar (-59.9f);
    const auto h = horizontalBar (-59.9f);
    // The last row of the vertical bar, the first column of the horizontal one.
    EXPECT_GT (v.getPixelAt (20, 609).getGreen(), 120);
    EXPECT_EQ (v.getPixelAt (20, 606), Palette::background);
    EXPECT_GT (h.getPixelAt (10, 20).getGreen(), 120);
    EXPECT_EQ (h.getPixelAt (13, 20), Palette::background);
}

TEST (LevelBars, LitPartIsLinearInDecibels)
{
    const auto v = verticalBar (-30.0f);
    EXPECT_LE (channelDistance (verticalAt (v, 0.45f), Palette::accent), 4);
    EXPECT_EQ (verticalAt (v, 0.55f), Palette::background);
    const auto h = horizontalBar (-15.0f);
    EXPECT_LE (channelDistance (horizontalAt (h, 0.7f), Palette::accent), 4);
    EXPECT_EQ (horizontalAt (h, 0.8f), Palette::background);
}

TEST (LevelBars, FullBarRunsFromAccentThroughAmberToWarning)
{
    const auto v = verticalBar (3.0f);
    const auto h = horizontalBar (3.0f);
    for (const auto& [image, at] : {std::pair{&v, &verticalAt}, std::pair{&h, &horizontalAt}})
    {
        EXPECT_LE (channelDistance (at (*image, 0.3f), Palette::accent), 4);
        EXPECT_LE (channelDistance (at (*image, 0.94f), Palette::amber), 4);
        // Past 0.98 the colour leaves amber towards warning (its blue rises from 0x4a to 0x8c).
        EXPECT_GT (at (*image, 0.997f).getBlue(), 110);
    }
}

TEST (LevelBars, GreyHorizontalBarStartsGrey)
{
    const auto h = horizontalBar (0.0f, false, true);
    EXPECT_LE (channelDistance (horizontalAt (h, 0.3f), juce::Colour (0xffa4abb8)), 4);
    EXPECT_LE (channelDistance (horizontalAt (h, 0.94f), Palette::amber), 4);
}

TEST (LevelBars, DimmedBarsLightAt35PercentOverAnOpaqueWell)
{
    const auto expected = Palette::background.overlaidWith (Palette::accent.withAlpha (0.35f));
    const auto v = verticalBar (-6.0f, true);
    const auto h = horizontalBar (-6.0f, true);
    EXPECT_LE (channelDistance (verticalAt (v, 0.3f), expected), 4);
    EXPECT_LE (channelDistance (horizontalAt (h, 0.3f), expected), 4);
    EXPECT_EQ (verticalAt (v, 0.3f).getAlpha(), 255);
}

TEST (LevelBars, LitPartKeepsTheRoundedStartAndIsCutSquare)
{
    const auto v = verticalBar (-30.0f);
    // Rounded at the bottom: the bottom corner pixel stays clear...
    EXPECT_LT (v.getPixelAt (10, 609).getAlpha(), 60);
    // ...but square at the level: the corner column is lit right below the cut.
    EXPECT_GT (v.getPixelAt (10, 312).getGreen(), 150);
}
} // namespace
