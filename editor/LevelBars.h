#pragma once

#include <juce_graphics/juce_graphics.h>

/** Level bars of the meters and cards: a rounded well, lit linearly in dB from −60 dB (empty)
    to 0 dB (full), accent up to 86 %, amber from 90 to 98 %, warning at the end. A level that is
    not finite is silence. Dimmed bars are lit at 35 % opacity over the opaque well.
    [message thread, paint] */

/** Where a level stands on every bar and meter scale, 0 at -60 dB (or below, or not finite) to 1
    at 0 dB. */
float levelBarProportion (float dB) noexcept;

/** Lit from the bottom; the lit part keeps the rounded bottom and is cut square at the level. */
void drawVerticalLevelBar (juce::Graphics& g, juce::Rectangle<float> area, float dB, bool dimmed);

/** Lit from the left; grey replaces the accent by a neutral grey (ffa4abb8). */
void drawHorizontalLevelBar (juce::Graphics& g, juce::Rectangle<float> area, float dB, bool dimmed, bool grey);

/** The lit part alone, over a well drawn before (one cached with what lies under it). */
void drawHorizontalLevelBarLitPart (juce::Graphics& g, juce::Rectangle<float> area, float dB, bool dimmed, bool grey);

/** The pixels that a horizontal bar's lit part may cover at dB: the bar's rows, from its
    start to the level. */
juce::Rectangle<int> getHorizontalLevelBarLitArea (juce::Rectangle<float> area, float dB);
