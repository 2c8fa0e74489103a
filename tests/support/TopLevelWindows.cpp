/*
 * Looks at the display as a separate X client, through connections of its own. The window list
 * comes from the root window's direct children, keeping those whose _NET_WM_PID matches the given
 * process. Closing a window is a message sent to it, so the owner decides what happens next.
 * Connections close when their owner goes out of scope, save the static one that keeps the
 * interned atoms alive.
 */
#include "support/TopLevelWindows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <memory>

namespace testsupport
{
namespace
{
using DisplayPtr = std::unique_ptr<Display, decltype (&XCloseDisplay)>;

DisplayPtr openDisplay()
{
    // Another process's window may go between two calls: its errors are expected here.
    static const bool tolerant = []
    {
        // Xlib's handler is shared by the whole process, and its default one exits on a BadWindow
        // error.
        XSetErrorHandler ([] (Display*, XErrorEvent*)
            { return 0; });
        return true;
    }();
    (void) tolerant;
    return {XOpenDisplay (nullptr), &XCloseDisplay};
}

std::optional<long> processIdOf (Display* display, Window window, Atom pidAtom)
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<long> pid;
    // One item is asked for. Format 32 data arrives as an array of C longs, 64 bits wide on 64-bit
    // Linux, hence the cast to unsigned long.
    if (XGetWindowProperty (display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) == Success && data != nullptr && type == XA_CARDINAL && format == 32 && count == 1)
        pid = (long) *reinterpret_cast<unsigned long*> (data);
    if (data != nullptr)
        XFree (data);
    return pid;
}
} // namespace

std::optional<std::vector<TopLevelWindow>> topLevelWindowsOf (int processId)
{
    const auto display = openDisplay();
    if (display == nullptr)
        return std::nullopt;

    const auto root = DefaultRootWindow (display.get());
    const auto pidAtom = XInternAtom (display.get(), "_NET_WM_PID", False);
    Window rootReturn = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    std::vector<TopLevelWindow> found;
    // A failed query gives an empty list; nullopt is kept for a missing display.
    if (XQueryTree (display.get(), root, &rootReturn, &parent, &children, &count) == 0)
        return found;

    for (unsigned int i = 0; i < count; ++i)
    {
        // A window without the property yields nullopt, which never equals a number, so it is
        // skipped.
        if (processIdOf (display.get(), children[i], pidAtom) != (long) processId)
            continue;
        XWindowAttributes attributes{};
        if (XGetWindowAttributes (display.get(), children[i], &attributes) == 0)
            continue;
        int x = 0, y = 0;
        Window unused = 0;
        XTranslateCoordinates (display.get(), children[i], root, 0, 0, &x, &y, &unused);
        found.push_back ({children[i], attributes.map_state == IsViewable, {x, y, attributes.width, attributes.height}});
    }
    if (children != nullptr)
        XFree (children);
    return found;
}

int countViewable (const std::vector<TopLevelWindow>& windows)
{
    return (int) std::count_if (windows.begin(), windows.end(), [] (const auto& w)
        { return w.viewable; });
}

bool internWindowManagerAtoms()
{
    // Kept open: a display server that loses its last client resets, and its atoms with it.
    static const auto display = openDisplay();
    if (display == nullptr)
        return false;
    XInternAtom (display.get(), "WM_PROTOCOLS", False);
    XInternAtom (display.get(), "WM_DELETE_WINDOW", False);
    XSync (display.get(), False);
    return true;
}

bool askToClose (unsigned long windowId)
{
    const auto display = openDisplay();
    if (display == nullptr)
        return false;

    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = (Window) windowId;
    event.xclient.message_type = XInternAtom (display.get(), "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long) XInternAtom (display.get(), "WM_DELETE_WINDOW", False);
    event.xclient.data.l[1] = CurrentTime;
    // With no event mask, the event goes to the client that created the window.
    const bool sent = XSendEvent (display.get(), (Window) windowId, False, NoEventMask, &event) != 0;
    // The connection closes on return, so the server must have handled the event by then.
    XSync (display.get(), False);
    return sent;
}
} // namespace testsupport
