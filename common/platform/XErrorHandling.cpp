/*
 * Initialises Xlib's threading first, then installs a process-wide handler that ignores errors.
 */
#include "common/platform/XErrorHandling.h"

#include <X11/Xlib.h>

namespace platform
{
void prepareXlibForConsoleProgram()
{
    XInitThreads();
    XSetErrorHandler ([] (Display*, XErrorEvent*)
        { return 0; });
}
} // namespace platform
