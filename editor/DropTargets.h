#pragma once

#include "processor/ChainModel.h"

#include <functional>
#include <vector>

/** Where dropped plug-ins go, worked out apart from any window so that every layout can be
    checked: the free places from the card (or rack position) under the drop point onwards,
    never the ones before it. */
namespace droptargets
{
/** The chain's cards: slots startCard .. numCards - 1 that are free, as top-level places.
    numCards is 16 with two columns or expanded cards, else 8; startCard outside 0 .. numCards - 1
    counts as 0. */
std::vector<PluginLocation> forCards (int numCards, int startCard, const std::function<bool (int)>& isSlotFree);

/** A rack page: the free positions pos .. last of one branch (the last is 4 for a multiband
    rack, 7 otherwise); a parallel rack takes nothing. */
std::vector<PluginLocation> forRackPage (int stage, StageType type, int branch, int pos,
    const std::function<bool (const PluginLocation&)>& isLocationFree);
} // namespace droptargets
