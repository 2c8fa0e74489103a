#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <optional>

/** Where a new editor window of the isolated host goes, given its size:
    - at the saved top-left corner (the text "x y") when the point 60 right of and 15 below it,
      which lies on the title bar, is on one of the displays, so that the user can grab it;
    - otherwise centred in the target work area, never left of or above it;
    - otherwise nowhere: the window stays where the framework put it. */
std::optional<juce::Point<int>> placeEditorWindow (const juce::String& savedValue,
    const juce::Array<juce::Rectangle<int>>& displays, std::optional<juce::Rectangle<int>> targetWorkArea,
    juce::Rectangle<int> window);

/** The target monitor as the plug-in names it on this platform (IsoHostOption::targetMonitor):
    a point on that monitor, x in the low 32 bits (field a) and y in the high 32 bits (field b);
    0 when none was sent, as the plug-in never names the origin (no monitor's centre is there). */
std::optional<juce::Point<int>> decodeTargetMonitor (uint64_t value) noexcept;
