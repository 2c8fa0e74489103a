#include "common/platform/XErrorTrap.h"

#include <X11/Xlib.h>

#include <atomic>

namespace platform
{
namespace
{
    // The error handler is one per process: the traps form a stack, innermost on top.
    std::atomic<XErrorTrap*> innermost { nullptr };
    std::atomic<int64_t> swallowed { 0 };
    // What handled errors before the outermost trap; errors of other connections go there.
    std::atomic<XErrorHandler> beforeTraps { nullptr };
} // namespace

int swallowTrappedXError (Display* d, const void* event)
{
    for (auto* t = innermost.load(); t != nullptr; t = t->outer)
        if (t->display == d)
        {
            ++t->errors;
            ++swallowed;
            return 0;
        }
    if (auto previous = beforeTraps.load())
        return previous (d, const_cast<XErrorEvent*> (static_cast<const XErrorEvent*> (event)));
    return 0;
}

namespace
{
    int onXError (Display* d, XErrorEvent* event) { return swallowTrappedXError (d, event); }
} // namespace

XErrorTrap::XErrorTrap (Display* d)
    : display (d)
    , outer (innermost.load())
{
    XSync (display, False);
    const auto previous = XSetErrorHandler (onXError);
    previousHandler = reinterpret_cast<void*> (previous);
    if (outer == nullptr)
        beforeTraps = previous;
    innermost = this;
}

XErrorTrap::~XErrorTrap()
{
    XSync (display, False);
    innermost = outer;
    XSetErrorHandler (reinterpret_cast<XErrorHandler> (previousHandler));
    if (outer == nullptr)
        beforeTraps = nullptr;
}

int XErrorTrap::sync()
{
    XSync (display, False);
    return errors;
}

int64_t XErrorTrap::totalSwallowed() noexcept { return swallowed.load(); }
} // namespace platform
