#include "common/platform/WindowCapture.h"

#include "common/platform/XErrorTrap.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>

namespace platform
{
namespace
{
struct ImageDeleter
{
    void operator() (XImage* image) const noexcept { XDestroyImage (image); }
};

/** Reads the window over display; the caller traps its errors. */
bool readWindow (Display* display, Window window, int& width, int& height, std::vector<uint32_t>& argb)
{
    XWindowAttributes attributes{};
    if (XGetWindowAttributes (display, window, &attributes) == 0 || attributes.map_state != IsViewable || attributes.width <= 0 || attributes.height <= 0)
        return false;
    std::unique_ptr<XImage, ImageDeleter> image (XGetImage (display, window, 0, 0, (unsigned) attributes.width, (unsigned) attributes.height, AllPlanes, ZPixmap));
    if (image == nullptr)
        return false;
    width = image->width;
    height = image->height;
    argb.resize ((size_t) width * (size_t) height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            argb[(size_t) y * (size_t) width + (size_t) x] = 0xff000000u | ((uint32_t) XGetPixel (image.get(), x, y) & 0xffffffu);
    return true;
}
} // namespace

bool captureWindow (uint64_t window, int& width, int& height, std::vector<uint32_t>& argb)
{
    width = height = 0;
    argb.clear();
    if (window == 0)
        return false;

    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return false;
    bool ok = false;
    {
        // The window is another client's and may be gone by now.
        XErrorTrap trap (display);
        ok = readWindow (display, (Window) window, width, height, argb);
        ok = trap.sync() == 0 && ok;
    }
    XCloseDisplay (display);
    if (! ok)
    {
        width = height = 0;
        argb.clear();
    }
    return ok;
}
} // namespace platform
