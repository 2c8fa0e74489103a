/*
 * Draws a three-point chevron whose geometry is worked out from the fold amount and scale at each
 * paint; the setters store a value and ask for a repaint.
 */
#include "editor/FoldChevron.h"

#include "editor/Palette.h"

FoldChevron::FoldChevron (const juce::String& name)
    : juce::Button (name)
{
}

void FoldChevron::setFoldAmount (float amount)
{
    if (amount != foldAmount)
    {
        foldAmount = amount;
        repaint();
    }
}

void FoldChevron::setScale (float newScale)
{
    if (newScale != scale)
    {
        scale = newScale;
        repaint();
    }
}

void FoldChevron::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto k = juce::jmax (scale, 0.5f);
    const auto cx = (float) getWidth() / 2.0f, cy = (float) getHeight() / 2.0f;
    // m falls from 4.5 k at amount 0 through 0 at 0.5, a flat line, to -4.5 k at 1, which moves
    // the tip below the ends.
    const auto m = 4.5f * k * (1.0f - 2.0f * juce::jlimit (0.0f, 1.0f, foldAmount));

    juce::Path chevron;
    chevron.startNewSubPath (cx - 9.0f * k, cy + m);
    chevron.lineTo (cx, cy - m);
    chevron.lineTo (cx + 9.0f * k, cy + m);

    g.setColour (Palette::accent.withAlpha (down ? 1.0f : (highlighted ? 0.95f : 0.55f)));
    g.strokePath (chevron, juce::PathStrokeType (1.8f * k, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}
