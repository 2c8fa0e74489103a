#pragma once

// gtest first: Xlib's macros (None, Bool) break its headers.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <vector>

namespace testsupport
{
/** Plain X windows of the test's own connection, standing in for the windows a hosted
    plug-in and JUCE make: a top-level parent and children inside it. Destroyed at the end. */
struct XTestWindows
{
    XTestWindows()
        : display (XOpenDisplay (nullptr))
    {
    }

    ~XTestWindows()
    {
        if (display == nullptr)
            return;
        // Children before their parents, which would take them along.
        for (auto w = made.rbegin(); w != made.rend(); ++w)
            XDestroyWindow (display, *w);
        XCloseDisplay (display);
    }

    Window make (Window parentWindow, int x, int y, int w, int h)
    {
        XSetWindowAttributes a {};
        a.override_redirect = True;
        a.background_pixel = BlackPixel (display, DefaultScreen (display));
        const auto window = XCreateWindow (display, parentWindow, x, y, (unsigned) w, (unsigned) h, 0, CopyFromParent,
            InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
        XMapWindow (display, window);
        made.push_back (window);
        XSync (display, False);
        return window;
    }

    Window makeTopLevel (int x, int y, int w, int h) { return make (DefaultRootWindow (display), x, y, w, h); }

    void destroy (Window w)
    {
        XDestroyWindow (display, w);
        XSync (display, False);
        made.erase (std::remove (made.begin(), made.end(), w), made.end());
    }

    XWindowAttributes attributes (Window w)
    {
        XWindowAttributes a {};
        XGetWindowAttributes (display, w, &a);
        return a;
    }

    /** The bounding shape's rectangles; a window without a shape has none. */
    std::vector<XRectangle> shape (Window w)
    {
        int bShaped = 0, cShaped = 0, xb = 0, yb = 0, xc = 0, yc = 0;
        unsigned wb = 0, hb = 0, wc = 0, hc = 0;
        XShapeQueryExtents (display, w, &bShaped, &xb, &yb, &wb, &hb, &cShaped, &xc, &yc, &wc, &hc);
        if (! bShaped)
            return {};
        int count = 0, ordering = 0;
        auto* rects = XShapeGetRectangles (display, w, ShapeBounding, &count, &ordering);
        std::vector<XRectangle> out (rects, rects + count);
        if (rects != nullptr)
            XFree (rects);
        return out;
    }

    bool isShaped (Window w)
    {
        int bShaped = 0, cShaped = 0, xb = 0, yb = 0, xc = 0, yc = 0;
        unsigned wb = 0, hb = 0, wc = 0, hc = 0;
        XShapeQueryExtents (display, w, &bShaped, &xb, &yb, &wb, &hb, &cShaped, &xc, &yc, &wc, &hc);
        return bShaped != 0;
    }

    Display* display;
    std::vector<Window> made;
};
} // namespace testsupport
