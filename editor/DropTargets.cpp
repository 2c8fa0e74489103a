/*
 * Lists free places in ascending order by walking forward from a start place and asking the
 * caller's predicate about each; an empty list means that nothing fits from there on.
 */
#include "editor/DropTargets.h"

namespace droptargets
{
std::vector<PluginLocation> forCards (int numCards, int startCard, const std::function<bool (int)>& isSlotFree)
{
    // Clamped before the start is checked: with a count of 0 any start becomes 0 and the loop does
    // not run.
    numCards = juce::jlimit (0, numTopLevelSlots, numCards);
    if (startCard < 0 || startCard >= numCards)
        startCard = 0;

    std::vector<PluginLocation> targets;
    for (int slot = startCard; slot < numCards; ++slot)
        if (isSlotFree (slot))
            targets.push_back ({slot, -1, 0});
    return targets;
}

std::vector<PluginLocation> forRackPage (int stage, StageType type, int branch, int pos,
    const std::function<bool (const PluginLocation&)>& isLocationFree)
{
    std::vector<PluginLocation> targets;
    if (type == StageType::parallel || type == StageType::single)
        return targets;

    const int last = (type == StageType::multiband ? multibandPositions : maxRackPositions) - 1;
    if (branch < 0 || branch >= maxRackBranches || pos < 0 || pos > last)
        return targets;

    // An occupied position is skipped and does not end the walk.
    for (int i = pos; i <= last; ++i)
        if (isLocationFree ({stage, branch, i}))
            targets.push_back ({stage, branch, i});
    return targets;
}
} // namespace droptargets
