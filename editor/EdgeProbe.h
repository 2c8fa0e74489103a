#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <optional>

/** The colours at the left and right edges of a plug-in's window, which the card's background
    around the window takes on so that the window does not stand out as a box. */
struct EdgeColours
{
    juce::Colour left, right;
    bool valid = false;
};

/** Probes read the whole window, so they are spaced out: the first three at least 400 ms
    apart, all later ones at least 3000 ms apart. */
struct EdgeProbeSchedule
{
    juce::uint32 lastMs = 0;
    int count = 0;

    /** True when a probe is due at nowMs, which then counts as made. */
    bool take (juce::uint32 nowMs) noexcept;
    /** A new editor starts the schedule again (the time of the last probe stays). */
    void restart() noexcept { count = 0; }
};

/** The median colour, channel by channel, of nine pixels from 20 % to 80 % of the height in the
    columns x = 1 and x = width - 2 of an image of width x height pixels (0xAARRGGBB, rows one
    after the other). Nothing for an image under 40 x 40, or when both edges are pure black
    (a window not drawn yet, or one whose content cannot be read). */
std::optional<EdgeColours> measureEdgeColours (const uint32_t* argb, int width, int height);
