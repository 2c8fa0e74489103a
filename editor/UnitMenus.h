#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** What a plug-in card's menu shows, read when it opens. */
struct UnitMenuState
{
    bool isolatable = true, isolated = false;
    int declaredLatency = 0, latencyFix = -1;
};

namespace UnitMenuIds
{
enum : int
{
    isolate = 1,
    relaunch = 2,
    notStereo = 3,
    measureLatency = 4,
    restoreLatency = 5
};
} // namespace UnitMenuIds

/** The right-click menu of a card holding a plug-in. */
juce::PopupMenu buildUnitPluginMenu (const UnitMenuState& state);

/** The menu of a placeholder: retry the load, or remove it with its kept settings. */
juce::PopupMenu buildPlaceholderMenu();
