#include "editor/BoxedText.h"

namespace
{
BoxedText::Probe& probe()
{
    static BoxedText::Probe installed;
    return installed;
}
} // namespace

float BoxedText::getNaturalWidth() const
{
    return font.getStringWidthFloat (text);
}

bool BoxedText::isCut() const
{
    // Half a pixel of slack: the box is rounded to whole pixels when the text is fitted.
    return getNaturalWidth() * juce::jmin (minimumScale, 1.0f) > box.getWidth() + 0.5f;
}

juce::Rectangle<float> BoxedText::getInkBounds() const
{
    const float natural = getNaturalWidth();
    const float w = natural * juce::jlimit (juce::jmin (minimumScale, 1.0f), 1.0f, natural > 0.0f ? box.getWidth() / natural : 1.0f);
    const auto line = justification.appliedToRectangle (juce::Rectangle<float> (w, font.getHeight()), box);
    // The letters stand between the cap height and the descenders, inside the line's height.
    return line.withTrimmedTop (0.18f * font.getHeight()).withTrimmedBottom (0.12f * font.getHeight());
}

void BoxedText::setProbe (Probe p)
{
    probe() = std::move (p);
}

void drawBoxedText (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> box, juce::Justification justification, float minimumScale)
{
    if (auto& p = probe())
        p (BoxedText{text, g.getCurrentFont(), box, justification, minimumScale});
    if (minimumScale < 1.0f)
        g.drawFittedText (text, box.toNearestInt(), justification, 1, minimumScale);
    else
        g.drawText (text, box, justification, false);
}
