/*
 * Checks that nested platform::XErrorTrap objects on two X connections each count their own
 * display's errors and hand the others on, down to the handler installed before them.
 */
#include <gtest/gtest.h>

#include "common/platform/XErrorTrap.h"

#include <X11/Xlib.h>

namespace
{
int seenBefore = 0;
int countError (Display*, XErrorEvent*)
{
    ++seenBefore;
    return 0;
}

// Xlib only queues the request, so the error shows up at a later sync, not here.
void failOn (Display* d)
{
    XMapWindow (d, (Window) 0x1fffff); // no such window
}

TEST (XErrorTrap, SwallowsTheErrorsOfItsDisplayAndPassesOnTheOthers)
{
    Display* ours = XOpenDisplay (nullptr);
    Display* theirs = XOpenDisplay (nullptr);
    ASSERT_TRUE (ours != nullptr && theirs != nullptr) << "the test needs an X display";
    seenBefore = 0;
    const auto previous = XSetErrorHandler (countError);
    {
        platform::XErrorTrap outer (ours);
        {
            platform::XErrorTrap inner (theirs);
            failOn (ours);
            failOn (theirs);
            EXPECT_EQ (inner.sync(), 1);
        }
        failOn (theirs);
        // With the inner trap gone, this error passes through the outer one to countError.
        XSync (theirs, False);
        EXPECT_EQ (outer.sync(), 1);
        EXPECT_EQ (seenBefore, 1) << "an error of another connection reaches the handler in place";
    }
    // Gone, the traps leave the handler they found.
    failOn (ours);
    XSync (ours, False);
    EXPECT_EQ (seenBefore, 2);
    XSetErrorHandler (previous);
    XCloseDisplay (theirs);
    XCloseDisplay (ours);
}
} // namespace
