#include "editor/LevelBars.h"

#include "editor/Palette.h"

#include <cmath>

namespace
{
const juce::Colour greyStart{0xffa4abb8};

/** Gradient from start (at 0) to warning (at 1), positions along the lit direction. */
juce::ColourGradient makeLevelGradient (juce::Colour start, juce::Point<float> from, juce::Point<float> to)
{
    juce::ColourGradient gradient (start, from, Palette::warning, to, false);
    gradient.addColour (0.86, start);
    gradient.addColour (0.9, Palette::amber);
    gradient.addColour (0.98, Palette::amber);
    return gradient;
}

void fillLit (juce::Graphics& g, juce::Rectangle<float> area, float corner, juce::Rectangle<int> clip,
    const juce::ColourGradient& gradient, bool dimmed)
{
    juce::Graphics::ScopedSaveState state (g);
    g.reduceClipRegion (clip);
    g.setGradientFill (gradient);
    g.setOpacity (dimmed ? 0.35f : 1.0f);
    g.fillRoundedRectangle (area, corner);
}
} // namespace

float levelBarProportion (float dB) noexcept
{
    if (! std::isfinite (dB))
        return 0.0f;
    const auto p = (dB + 60.0f) / 60.0f;
    return p > 0.0f ? juce::jmin (p, 1.0f) : 0.0f;
}

void drawVerticalLevelBar (juce::Graphics& g, juce::Rectangle<float> area, float dB, bool dimmed)
{
    if (g.isClipEmpty())
        return;

    const auto corner = area.getWidth() / 2.0f;
    g.setColour (Palette::background);
    g.fillRoundedRectangle (area, corner);

    const auto p = levelBarProportion (dB);
    if (p <= 0.0f)
        return;

    const auto top = area.getY() + (1.0f - p) * area.getHeight();
    const juce::Rectangle<int> clip (juce::roundToInt (area.getX()), juce::roundToInt (top),
        juce::roundToInt (area.getWidth()), juce::roundToInt (juce::jmax (area.getBottom() - top, 0.0f)));
    fillLit (g, area, corner, clip, makeLevelGradient (Palette::accent, area.getBottomLeft(), area.getTopLeft()), dimmed);
}

void drawHorizontalLevelBar (juce::Graphics& g, juce::Rectangle<float> area, float dB, bool dimmed, bool grey)
{
    if (g.isClipEmpty())
        return;

    const auto corner = area.getHeight() / 2.0f;
    g.setColour (Palette::background);
    g.fillRoundedRectangle (area, corner);

    const auto p = levelBarProportion (dB);
    if (p <= 0.0f)
        return;

    const juce::Rectangle<int> clip (juce::roundToInt (area.getX()), juce::roundToInt (area.getY()),
        juce::roundToInt (juce::jmax (p * area.getWidth(), 0.0f)), juce::roundToInt (area.getHeight()));
    fillLit (g, area, corner, clip, makeLevelGradient (grey ? greyStart : Palette::accent, area.getTopLeft(), area.getTopRight()), dimmed);
}
