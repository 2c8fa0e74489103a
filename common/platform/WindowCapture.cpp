/*
 * Copies a window's current pixels through a display connection opened for this one call.
 * captureWindow opens it, sets an error trap, lets readWindow fetch and convert the image, then
 * syncs the trap before it believes the result. On failure the size is zero and the pixel vector
 * empty, so no partial picture reaches the caller.
 */
#include "common/platform/WindowCapture.h"

#include "common/platform/XErrorTrap.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>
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
    // The size comes from the attributes just read; the window can still change or vanish before
    // this request, so a null image is an ordinary outcome.
    std::unique_ptr<XImage, ImageDeleter> image (XGetImage (display, window, 0, 0, (unsigned) attributes.width, (unsigned) attributes.height, AllPlanes, ZPixmap));
    if (image == nullptr)
        return false;
    width = image->width;
    height = image->height;
    argb.resize ((size_t) width * (size_t) height);
    // The usual 24-bit visual in 32-bit pixels is copied row by row; anything else goes
    // through Xlib pixel by pixel.
    const bool direct = image->bits_per_pixel == 32 && image->byte_order == LSBFirst && image->red_mask == 0xff0000 && image->green_mask == 0xff00 && image->blue_mask == 0xff;
    for (int y = 0; y < height; ++y)
    {
        auto* out = argb.data() + (size_t) y * (size_t) width;
        if (direct)
        {
            // Rows are copied one at a time because bytes_per_line may include padding beyond
            // width * 4.
            std::memcpy (out, image->data + (size_t) y * (size_t) image->bytes_per_line, (size_t) width * 4);
            // The top byte of a 24-bit pixel carries no colour, so it is forced to 0xff:
            // 0x00336699 becomes 0xff336699.
            for (int x = 0; x < width; ++x)
                out[x] |= 0xff000000u;
        }
        else
            for (int x = 0; x < width; ++x)
                out[x] = 0xff000000u | ((uint32_t) XGetPixel (image.get(), x, y) & 0xffffffu);
    }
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
        // sync() stands on the left of && so that it runs even after a failed read. The inner
        // block then ends the trap, whose destructor still uses the display, before the connection
        // is closed.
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
