#include "common/platform/SpaceKeyGrab.h"

#include "common/platform/XErrorTrap.h"
#include "common/platform/XLockMasks.h"

#include <juce_events/juce_events.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace platform
{
SpaceKeyGrab::SpaceKeyGrab (std::function<void (bool)> callback)
    : onSpace (std::move (callback))
{
}

SpaceKeyGrab::~SpaceKeyGrab()
{
    setWindow (0);
    *alive = false;
    if (display == nullptr)
        return;
    juce::LinuxEventLoop::unregisterFdCallback (ConnectionNumber (display));
    XCloseDisplay (display);
}

void SpaceKeyGrab::setWindow (uint64_t topLevelWindow)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (topLevelWindow == window)
        return;
    if (window != 0)
        grab (false);
    window = topLevelWindow;
    held = false;
    if (window == 0)
        return;
    if (display == nullptr)
    {
        display = XOpenDisplay (nullptr);
        if (display == nullptr)
            return;
        // Held down, the key then repeats as presses alone, without a release between them.
        Bool supported = False;
        XkbSetDetectableAutoRepeat (display, True, &supported);
        // JUCE's own message loop gathers the ready callbacks of a round before calling them:
        // one may still come after an earlier one of the round deleted this grab.
        juce::LinuxEventLoop::registerFdCallback (ConnectionNumber (display), [this, stillHere = alive] (int) {
            if (*stillHere)
                readEvents();
        });
    }
    grab (true);
}

void SpaceKeyGrab::grab (bool take)
{
    if (display == nullptr)
        return;
    {
        // The window may be gone already, or another client may hold the same grab.
        XErrorTrap trap (display);
        const auto space = XKeysymToKeycode (display, XK_space);
        for (const auto lock : lockMaskCombinations (display))
            for (const unsigned int shift : { 0u, (unsigned int) ShiftMask })
            {
                if (take)
                    XGrabKey (display, space, shift | lock, (Window) window, False, GrabModeAsync, GrabModeAsync);
                else
                    XUngrabKey (display, space, shift | lock, (Window) window);
            }
    }
    // The syncs may have read events that no longer wake the file-descriptor callback.
    readEvents();
}

void SpaceKeyGrab::readEvents()
{
    while (display != nullptr && XPending (display) > 0)
    {
        XEvent e {};
        XNextEvent (display, &e);
        if (e.type != KeyPress && e.type != KeyRelease)
            continue;
        const bool press = e.type == KeyPress;
        if (press == held)
            continue; // a repeat, or the release of a press taken before the grab moved
        held = press;
        if (onSpace)
            onSpace (press);
    }
}
} // namespace platform
