#pragma once

#include <dlfcn.h>

/** A test program is no JUCE standalone application, so JUCE installs no X error handler in
    it, and Xlib's default handler ends the process on the first harmless error (a bare Xvfb
    without window manager refuses some of the window properties JUCE sets). Call this before
    putting a window on the desktop. libX11 is reached through the same dynamic library that JUCE
    has loaded, so the handler is the one its calls see. Returns false when no X library is there. */
namespace editortest
{
inline bool tolerateXErrors()
{
    using ErrorHandler = int (*) (void*, void*);
    using SetErrorHandler = ErrorHandler (*) (ErrorHandler);

    static const bool installed = []
    {
        void* x11 = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_GLOBAL);
        if (x11 == nullptr)
            return false;
        auto* setHandler = reinterpret_cast<SetErrorHandler> (dlsym (x11, "XSetErrorHandler"));
        if (setHandler == nullptr)
            return false;
        setHandler ([] (void*, void*)
            { return 0; });
        return true;
    }();
    return installed;
}
} // namespace editortest
