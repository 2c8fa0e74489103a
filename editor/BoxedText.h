#pragma once

#include <juce_graphics/juce_graphics.h>

/** One line of the editor's text with the box it was given. The editor's painting draws its
    one-line texts through drawBoxedText, which shows each to the probe that a check installed:
    that way a check can measure every text against its box and against the others, as a
    person sees them, at any size. No probe is installed in use. [message thread] */
struct BoxedText
{
    juce::String text;
    juce::Font font;
    juce::Rectangle<float> box; // in the coordinates of the component being painted
    juce::Justification justification{juce::Justification::centredLeft};
    float minimumScale = 1.0f; // below 1, the text may be squeezed to that share of its width

    /** The text's own width at its font, unsqueezed. */
    float getNaturalWidth() const;
    /** True when the text does not fit its box even squeezed as far as it may be. */
    bool isCut() const;
    /** Where the letters go: the text's line placed in the box by its justification, without
        the line's leading above and below the letters. */
    juce::Rectangle<float> getInkBounds() const;

    using Probe = std::function<void (const BoxedText&)>;
    /** The probe that sees every text drawn from now on; nullptr removes it. */
    static void setProbe (Probe probe);
};

/** Draws text on one line into box with the current font and colour; with minimumScale below
    1 it is squeezed rather than cut, down to that share of its width. */
void drawBoxedText (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> box, juce::Justification justification,
    float minimumScale = 1.0f);
