// A window of another process for the space-key tests: it tells the window manager its
// process id, listens to the keyboard and exits with 0 at the first space press it receives,
// with 3 when none came within 20 s, with 2 without a display.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <poll.h>
#include <time.h>
#include <unistd.h>

int main()
{
    XInitThreads();
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
    Display* d = XOpenDisplay (nullptr);
    if (d == nullptr)
        return 2;

    const auto screen = DefaultScreen (d);
    const Window w = XCreateSimpleWindow (d, RootWindow (d, screen), 0, 0, 400, 300, 0, BlackPixel (d, screen), WhitePixel (d, screen));
    const long pid = (long) getpid();
    XChangeProperty (d, w, XInternAtom (d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace, (const unsigned char*) &pid, 1);
    XStoreName (d, w, "space listener");
    XSelectInput (d, w, KeyPressMask);
    XMapWindow (d, w);
    XFlush (d);

    const auto deadline = time (nullptr) + 20;
    while (time (nullptr) < deadline)
    {
        while (XPending (d) > 0)
        {
            XEvent e;
            XNextEvent (d, &e);
            if (e.type == KeyPress && XLookupKeysym (&e.xkey, 0) == XK_space)
                return 0;
        }
        pollfd p { ConnectionNumber (d), POLLIN, 0 };
        poll (&p, 1, 100);
    }
    return 3;
}
