/*
 * Finds, measures and moves a native X11 window over a short-lived display connection. Each public
 * call opens its own Connection, which installs an error handler that ignores errors and puts the
 * previous one back on return, so nothing is kept between calls. Window ids travel as uint64_t,
 * with 0 for none.
 */
#include "common/platform/HostWindow.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace platform
{
namespace
{
// A window may vanish while it is asked about: its errors are expected and ignored.
int ignoreErrors (Display*, XErrorEvent*)
{
    return 0;
}

struct Connection
{
    Connection()
        : display (XOpenDisplay (nullptr))
    {
        if (display != nullptr)
            previous = XSetErrorHandler (ignoreErrors);
    }

    ~Connection()
    {
        if (display == nullptr)
            return;
        // X errors arrive asynchronously. XSync() sends what is still buffered, such as a move,
        // and waits for the server to process it, so a late error meets ignoreErrors() and not the
        // restored handler.
        XSync (display, False);
        XSetErrorHandler (previous);
        XCloseDisplay (display);
    }

    Display* display;
    XErrorHandler previous = nullptr;
};

bool hasProperty (Display* d, Window w, Atom property)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // A requested length of 0 fetches no value, only the type, which stays None when the window
    // lacks the property.
    const bool found = XGetWindowProperty (d, w, property, 0, 0, False, AnyPropertyType, &type, &format, &count, &after, &data) == Success && type != None;
    if (data != nullptr)
        XFree (data);
    return found;
}
} // namespace

uint64_t findTopLevelWindow (uint64_t nativeWindow)
{
    Connection c;
    if (c.display == nullptr || nativeWindow == 0)
        return 0;
    const auto wmState = XInternAtom (c.display, "WM_STATE", False);
    Window w = (Window) nativeWindow, managed = None;
    for (int depth = 0; depth < 64; ++depth)
    {
        // A later hit replaces an earlier one, so the highest match wins. With editor, host window
        // (WM_STATE), frame and root, the climb ends at the frame and returns the host window.
        if (hasProperty (c.display, w, wmState))
            managed = w;
        Window root = None, parent = None, *children = nullptr;
        unsigned int count = 0;
        if (XQueryTree (c.display, w, &root, &parent, &children, &count) == 0)
            return 0;
        if (children != nullptr)
            XFree (children);
        // A reparenting window manager's frame lies between the host's window and the root:
        // the managed window is the host's own, the frame is not.
        if (parent == root || parent == None)
            return managed != None ? (uint64_t) managed : (uint64_t) w;
        w = parent;
    }
    return 0;
}

bool getWindowBounds (uint64_t window, WindowBounds& out)
{
    Connection c;
    if (c.display == nullptr || window == 0)
        return false;
    XWindowAttributes a{};
    if (XGetWindowAttributes (c.display, (Window) window, &a) == 0)
        return false;
    // The attributes give a position relative to the parent, which may be a frame, so the window's
    // origin is translated into root coordinates.
    int x = 0, y = 0;
    Window child = None;
    if (! XTranslateCoordinates (c.display, (Window) window, a.root, 0, 0, &x, &y, &child))
        return false;
    out = {x, y, a.width, a.height};
    return true;
}

bool setWindowBounds (uint64_t window, const WindowBounds& b, bool moveOnly)
{
    Connection c;
    if (c.display == nullptr || window == 0)
        return false;
    if (moveOnly)
        XMoveWindow (c.display, (Window) window, b.x, b.y);
    else if (b.width > 0 && b.height > 0)
        XMoveResizeWindow (c.display, (Window) window, b.x, b.y, (unsigned) b.width, (unsigned) b.height);
    return true;
}
} // namespace platform
