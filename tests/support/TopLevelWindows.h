#pragma once

#include <juce_graphics/juce_graphics.h>

#include <optional>
#include <vector>

namespace testsupport
{
/** A window at the top of the display, as another process sees it. */
struct TopLevelWindow
{
    unsigned long id = 0;
    bool viewable = false;       // mapped, with every ancestor mapped
    juce::Rectangle<int> bounds; // in root coordinates
};

/** The top-level windows whose _NET_WM_PID is processId; nothing when there is no display. */
std::optional<std::vector<TopLevelWindow>> topLevelWindowsOf (int processId);

/** How many of them are viewable. */
int countViewable (const std::vector<TopLevelWindow>& windows);

/** Makes the atoms a window manager would have made (WM_PROTOCOLS, WM_DELETE_WINDOW): a
    bare display server has none, and a toolkit only looks them up when it starts. False
    without a display. */
bool internWindowManagerAtoms();

/** Asks a window to close as a window manager's close button does (WM_DELETE_WINDOW). */
bool askToClose (unsigned long windowId);
} // namespace testsupport
