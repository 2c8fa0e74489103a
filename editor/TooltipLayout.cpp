/*
 * Styles a tooltip text as a heading with an explanation or as one plain run, then wraps it to the
 * given width.
 */
#include "editor/TooltipLayout.h"

#include "editor/Palette.h"
#include "editor/UiFonts.h"

juce::TextLayout makeTooltipLayout (const juce::String& text, float maxWidth)
{
    juce::AttributedString attributed;
    attributed.setJustification (juce::Justification::topLeft);
    attributed.setWordWrap (juce::AttributedString::byWord);

    // Only the first " : " counts. In "Gain : output level" it is at 4, so the heading is "Gain"
    // and the explanation starts at 7, past the separator.
    const auto separator = text.indexOf (" : ");
    if (separator >= 1 && separator <= 48)
    {
        attributed.append (text.substring (0, separator) + "\n", makeUiFont (13.0f, true), Palette::accent);
        attributed.append (text.substring (separator + 3), makeUiFont (12.5f), Palette::text);
    }
    else
    {
        attributed.append (text, makeUiFont (12.5f), Palette::text);
    }

    juce::TextLayout layout;
    layout.createLayout (attributed, maxWidth);
    layout.recalculateSize();
    return layout;
}
