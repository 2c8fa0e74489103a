#pragma once

#include <juce_graphics/juce_graphics.h>

/** Lays a tooltip text out within maxWidth. A text written "Heading : explanation" (the " : "
    starting at character 1 to 48) gets its heading on a line of its own in the accent colour;
    any other text is one plain run. The layout is shrunk to its lines, its leftmost line at x 0. */
juce::TextLayout makeTooltipLayout (const juce::String& text, float maxWidth);
