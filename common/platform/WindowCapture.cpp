#include "common/platform/WindowCapture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>

namespace platform
{
namespace
{
    int ignoreErrors (Display*, XErrorEvent*) { return 0; }

    struct ImageDeleter
    {
        void operator() (XImage* image) const noexcept { XDestroyImage (image); }
    };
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
    const auto previous = XSetErrorHandler (ignoreErrors);

    bool ok = false;
    XWindowAttributes attributes {};
    if (XGetWindowAttributes (display, (Window) window, &attributes) != 0 && attributes.map_state == IsViewable
        && attributes.width > 0 && attributes.height > 0)
    {
        std::unique_ptr<XImage, ImageDeleter> image (XGetImage (display, (Window) window, 0, 0, (unsigned) attributes.width,
            (unsigned) attributes.height, AllPlanes, ZPixmap));
        if (image != nullptr)
        {
            width = image->width;
            height = image->height;
            argb.resize ((size_t) width * (size_t) height);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    argb[(size_t) y * (size_t) width + (size_t) x] = 0xff000000u | ((uint32_t) XGetPixel (image.get(), x, y) & 0xffffffu);
            ok = true;
        }
    }

    XSync (display, False);
    XSetErrorHandler (previous);
    XCloseDisplay (display);
    if (! ok)
    {
        width = height = 0;
        argb.clear();
    }
    return ok;
}
} // namespace platform
