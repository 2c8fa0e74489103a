#pragma once

#include <cstdint>

typedef struct _XDisplay Display;

namespace platform
{
/** Xlib calls on windows of other clients (a plug-in's, which may be destroyed at any moment)
    fail with X errors, and Xlib's default handler ends the process on the first one. While a
    trap lives, the errors of its display are swallowed and counted; errors of every other
    connection go on to the handler that was there before, so a DAW's own handling is kept.
    Traps nest (last made, first gone). [the thread that uses the display] */
class XErrorTrap
{
public:
    /** Syncs first: errors of earlier requests still belong to the handler in place. */
    explicit XErrorTrap (Display* display);
    /** Syncs, so that the errors of every call made meanwhile are swallowed here. */
    ~XErrorTrap();

    /** Syncs and returns the errors this trap swallowed so far. */
    int sync();

    /** Every error any trap of this process swallowed. [any thread] */
    static int64_t totalSwallowed() noexcept;

    XErrorTrap (const XErrorTrap&) = delete;
    XErrorTrap& operator= (const XErrorTrap&) = delete;

private:
    Display* display;
    XErrorTrap* outer;
    void* previousHandler;
    int errors = 0;

    friend int swallowTrappedXError (Display*, const void*);
};
} // namespace platform
