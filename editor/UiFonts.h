#pragma once

#include <juce_graphics/juce_graphics.h>

/** The editor's only typefaces: Inter Regular (0), SemiBold (1) and Bold (2), compiled into the
    plug-in. The index is clamped to 0..2. The three faces are parsed once per process, on the
    first call, and shared by every editor. [message thread] */
juce::Typeface::Ptr getEmbeddedTypeface (int index);

/** The editor's text font: Regular, or when bold SemiBold below 17 px and Bold from 17 px;
    never smaller than 12 px, so that small scales stay legible. */
juce::Font makeUiFont (float height, bool bold = false);

/** The font of capital labels and headings: SemiBold, at least 12 px, widely spaced. */
juce::Font makeLabelFont (float height);
