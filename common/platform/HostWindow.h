#pragma once

#include <cstdint>

namespace platform
{
/** A window's outer rectangle in screen pixels. */
struct WindowBounds
{
    int x = 0, y = 0, width = 0, height = 0;
};

/** The host's top-level window around a native window (an editor's): the highest ancestor
    the window manager manages, else the ancestor right under the screen's root (the window
    itself when it is a top-level one). 0 when the window or the display is unreachable.
    [message thread] */
uint64_t findTopLevelWindow (uint64_t nativeWindow);

/** Where a window is on the screen and how large; false when it is gone. [message thread] */
bool getWindowBounds (uint64_t window, WindowBounds& out);

/** Moves a window, and resizes it unless moveOnly; the window manager may still adjust it.
    False when the display is unreachable. [message thread] */
bool setWindowBounds (uint64_t window, const WindowBounds& bounds, bool moveOnly);
} // namespace platform
