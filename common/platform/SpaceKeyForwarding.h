#pragma once

#include <cstdint>
#include <vector>

namespace platform
{
/** A top-level window as the window manager lists it. */
struct TopLevelWindow
{
    uint64_t id = 0;
    uint32_t processId = 0; // 0 when the window does not say
    bool visible = false;
    bool transient = false; // owned by another window (a dialog)
    bool tool = false;      // a tool window, a menu, a tooltip...
    int width = 0, height = 0;
};

/** The main window of a process among the listed ones: the largest visible one that is not
    transient, not a tool window and not the excluded one; the earlier of two equal ones.
    0 when there is none. */
uint64_t pickMainWindow (const std::vector<TopLevelWindow>& windows, uint32_t processId, uint64_t excluded);

/** The windows the window manager manages (_NET_CLIENT_LIST); empty when no window manager
    runs or no display is reachable. [message thread] */
std::vector<TopLevelWindow> listManagedWindows();

/** Sends a space press or release to the main window of the process (0: this one), so that
    a host's transport key works while one of our windows has the focus. False, having sent
    nothing, when no such window is found. [message thread] */
bool forwardSpaceKey (uint32_t processId, uint64_t excludedWindow, bool isPress);
} // namespace platform
