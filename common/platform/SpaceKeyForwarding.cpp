/*
 * Finds a process's main window and sends it a synthetic space key. list() turns the window
 * manager's client list into TopLevelWindow records, pickMainWindow() chooses among them without
 * touching X, and forwardSpaceKey() joins the two and sends the event. The public calls that talk
 * to X each open a Connection of their own, so nothing is kept from one call to the next.
 */
#include "common/platform/SpaceKeyForwarding.h"
#include "common/platform/XErrorTrap.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <unistd.h>

namespace platform
{
uint64_t pickMainWindow (const std::vector<TopLevelWindow>& windows, uint32_t processId, uint64_t excluded)
{
    uint64_t best = 0;
    int64_t bestArea = 0;
    for (const auto& w : windows)
    {
        // A window that states no process carries 0, which forwardSpaceKey() replaces before
        // asking, so such windows drop out here.
        if (w.processId != processId || w.id == excluded || ! w.visible || w.transient || w.tool)
            continue;
        const auto area = (int64_t) w.width * (int64_t) w.height;
        // Strictly larger, so the first of two equal windows stays and one without area is never
        // picked: 800 x 600 (480000) beats 640 x 480 (307200).
        if (area > bestArea)
        {
            best = w.id;
            bestArea = area;
        }
    }
    return best;
}

namespace
{
using Connection = ScopedXConnection;

/** The items of a window property of 32-bit format, as longs; empty when it is absent. */
std::vector<unsigned long> readProperty (Display* d, Window w, Atom property, Atom type)
{
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> out;
    // The length is counted in 32-bit units, so at most 4096 items come back. A property of
    // another type gives a count of 0 and so an empty result.
    if (XGetWindowProperty (d, w, property, 0, 4096, False, type, &actualType, &format, &count, &after, &data) == Success
        && data != nullptr && format == 32)
    {
        // Xlib stores 32-bit items as longs, 8 bytes each on 64-bit Linux, so stepping through
        // them as uint32_t would misread them.
        const auto* items = reinterpret_cast<const unsigned long*> (data);
        out.assign (items, items + count);
    }
    if (data != nullptr)
        XFree (data);
    return out;
}

std::vector<TopLevelWindow> list (Display* d)
{
    std::vector<TopLevelWindow> out;
    const auto root = DefaultRootWindow (d);
    const auto clients = readProperty (d, root, XInternAtom (d, "_NET_CLIENT_LIST", False), XA_WINDOW);
    const auto pidAtom = XInternAtom (d, "_NET_WM_PID", False);
    const auto typeAtom = XInternAtom (d, "_NET_WM_WINDOW_TYPE", False);
    const auto normalType = XInternAtom (d, "_NET_WM_WINDOW_TYPE_NORMAL", False);

    for (const auto client : clients)
    {
        XWindowAttributes attributes {};
        if (XGetWindowAttributes (d, (Window) client, &attributes) == 0)
            continue; // gone meanwhile

        TopLevelWindow w;
        w.id = client;
        // Viewable means that the window and all its ancestors are mapped; an unmapped, minimised
        // window does not count.
        w.visible = attributes.map_state == IsViewable;
        w.width = attributes.width;
        w.height = attributes.height;
        const auto pid = readProperty (d, (Window) client, pidAtom, XA_CARDINAL);
        w.processId = pid.empty() ? 0u : (uint32_t) pid.front();
        Window owner = None;
        w.transient = XGetTransientForHint (d, (Window) client, &owner) != 0 && owner != None;
        const auto types = readProperty (d, (Window) client, typeAtom, XA_ATOM);
        // A window without a type counts as normal. With several types, only the first one
        // decides.
        w.tool = ! types.empty() && types.front() != normalType;
        out.push_back (w);
    }
    return out;
}
} // namespace

std::vector<TopLevelWindow> listManagedWindows()
{
    Connection c;
    return c.display != nullptr ? list (c.display) : std::vector<TopLevelWindow> {};
}

bool forwardSpaceKey (uint32_t processId, uint64_t excludedWindow, bool isPress)
{
    Connection c;
    if (c.display == nullptr)
        return false;
    const auto target = pickMainWindow (list (c.display), processId != 0 ? processId : (uint32_t) getpid(), excludedWindow);
    if (target == 0)
        return false;

    // Zeroed, so state reports no modifier, even if the user holds one.
    XKeyEvent key {};
    key.type = isPress ? KeyPress : KeyRelease;
    key.display = c.display;
    key.window = (Window) target;
    key.root = DefaultRootWindow (c.display);
    key.subwindow = None;
    key.time = CurrentTime;
    key.same_screen = True;
    key.keycode = XKeysymToKeycode (c.display, XK_space);
    XEvent event {};
    event.xkey = key;
    // With propagation on, the event climbs to an ancestor when no client selected it on the
    // target. The result is not looked at: true means that a target was found, not that it acted
    // on the key.
    XSendEvent (c.display, (Window) target, True, isPress ? KeyPressMask : KeyReleaseMask, &event);
    return true;
}
} // namespace platform
