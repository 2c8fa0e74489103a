#pragma once

#include "processor/ChainModel.h"

#include <juce_core/juce_core.h>

/** What a dragged card carries: "unit:" then stage, branch and position, e.g. "unit:3,-1,0". */
juce::String makeUnitDragDescription (const PluginLocation& location);

/** Reads a dragged card's description; false unless it names a place of the pool (stage
    0..103, branch -1, or 0..4 with position 0..7; the position is not checked for -1). */
bool parseUnitDragDescription (const juce::String& description, PluginLocation& location);
