#include "editor/LevelBars.h"
#include "editor/Palette.h"

#include "CountingContext.h"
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

// Meters and cards redraw their bars on nearly every tick: at unit scale a bar is copied from
// images of its size, which must look like the shapes drawn at a scale, wherever the bar
// starts within its first pixel.
TEST (LevelBars, BarsAtUnitScaleAreCopiedAndLookLikeTheirShapes)
{
    enum class Kind
    {
        horizontal,
        vertical,
        litPartOverItsWell
    };
    struct Case
    {
        Kind kind;
        juce::Rectangle<float> area;
        float dB;
        bool dimmed, grey;
    };
    const Case cases[] = {
        {Kind::horizontal, {10.0f, 10.0f, 600.0f, 20.0f}, -15.0f, false, false},
        {Kind::horizontal, {10.3f, 7.6f, 313.4f, 13.2f}, -0.5f, true, false},
        {Kind::horizontal, {4.7f, 9.25f, 200.0f, 11.5f}, -42.0f, false, true},
        {Kind::vertical, {10.0f, 10.0f, 20.0f, 600.0f}, -30.0f, false, false},
        {Kind::vertical, {5.5f, 3.3f, 13.7f, 250.2f}, 2.0f, true, false},
        {Kind::litPartOverItsWell, {6.4f, 12.8f, 287.3f, 12.6f}, -6.3f, false, true},
        {Kind::litPartOverItsWell, {6.0f, 12.0f, 287.0f, 12.0f}, -70.0f, true, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.area.toString() + " " + juce::String (c.dB));
        const auto draw = [&c] (float scale, int& paths)
        {
            juce::Image image (juce::Image::ARGB, 640, 640, true, juce::SoftwareImageType());
            editortest::CountingContext context (image, scale);
            {
                juce::Graphics g (context);
                g.fillAll (Palette::control);
                if (c.kind == Kind::vertical)
                    drawVerticalLevelBar (g, c.area, c.dB, c.dimmed);
                else if (c.kind == Kind::horizontal)
                    drawHorizontalLevelBar (g, c.area, c.dB, c.dimmed, c.grey);
                else
                {
                    drawHorizontalLevelBar (g, c.area, -100.0f, false, c.grey);
                    drawHorizontalLevelBarLitPart (g, c.area, c.dB, c.dimmed, c.grey);
                }
            }
            paths = context.paths;
            return image;
        };
        int copiedPaths = 0, drawnPaths = 0;
        const auto copied = draw (1.0f, copiedPaths);
        const auto drawn = draw (1.01f, drawnPaths);
        EXPECT_EQ (copiedPaths, 0);
        EXPECT_GT (drawnPaths, 0);
        EXPECT_EQ (editortest::countDifferentPixels (copied, drawn, 2), 0);
    }
}
} // namespace
