/*
 * Writes a place as text for a drag and reads it back. The reader touches the caller's location
 * only once the prefix, the number of fields and their ranges have passed.
 */
#include "editor/UnitDragDescription.h"

juce::String makeUnitDragDescription (const PluginLocation& location)
{
    return "unit:" + juce::String (location.stage) + "," + juce::String (location.branch) + "," + juce::String (location.pos);
}

bool parseUnitDragDescription (const juce::String& description, PluginLocation& location)
{
    if (! description.startsWith ("unit:"))
        return false;

    juce::StringArray tokens;
    // "unit:3,-1,0" leaves "3,-1,0" and so three tokens; "unit:3,-1" leaves two and is refused.
    tokens.addTokens (description.fromFirstOccurrenceOf (":", false, false), ",", {});
    if (tokens.size() != 3)
        return false;

    const PluginLocation parsed{tokens[0].getIntValue(), tokens[1].getIntValue(), tokens[2].getIntValue()};
    const bool valid = parsed.stage >= 0 && parsed.stage < numStages
                       && (parsed.branch == -1
                           || (parsed.branch >= 0 && parsed.branch < maxRackBranches && parsed.pos >= 0 && parsed.pos < maxRackPositions));
    if (valid)
        location = parsed;
    return valid;
}
