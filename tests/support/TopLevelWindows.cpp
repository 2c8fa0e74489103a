#include "support/TopLevelWindows.h"

#include <X11/Xlib.h>

namespace testsupport
{
int countTopLevelWindows()
{
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return -1;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    XQueryTree (display, DefaultRootWindow (display), &root, &parent, &children, &count);
    if (children != nullptr)
        XFree (children);
    XCloseDisplay (display);
    return (int) count;
}
} // namespace testsupport
