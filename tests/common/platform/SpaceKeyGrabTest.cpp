#include <gtest/gtest.h>

#include "common/platform/SpaceKeyGrab.h"
#include "support/MessagePump.h"
#include "support/PrivateDisplay.h"
#include "support/ScopedEnvironment.h"
#include "support/XTestWindows.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace
{
using testsupport::XTestWindows;

/** A top-level window with, inside it, a window of another connection that has the focus,
    as a plug-in's own window inside a hosted editor's window has. The focus and the keyboard
    are driven on a display of the test's own. */
struct SpaceKeyGrabFixture : ::testing::Test
{
    testsupport::PrivateDisplay server;
    testsupport::ScopedEnvironment onIt { "DISPLAY", server.name.toRawUTF8() };
    XTestWindows x;
    Window top = 0, inner = 0;
    std::vector<bool> handed; // what onSpace got: true for a press
    platform::SpaceKeyGrab grab { [this] (bool isPress) { handed.push_back (isPress); } };

    void SetUp() override
    {
        ASSERT_NE (x.display, nullptr) << "no display server of the test's own could be started";
        top = x.makeTopLevel (100, 100, 400, 300);
        inner = x.make (top, 10, 10, 200, 100);
        XSelectInput (x.display, inner, KeyPressMask | KeyReleaseMask);
        XSetInputFocus (x.display, inner, RevertToParent, CurrentTime);
        XSync (x.display, False);
    }

    // The server's default delay before a held key repeats is 660 ms.
    static constexpr int repeatAfterMs = 660;

    void key (KeySym k, bool down) { XTestFakeKeyEvent (x.display, XKeysymToKeycode (x.display, k), down, CurrentTime); }

    /** Holds space long enough for the server to repeat it, then lets it go, with a key
        held. True when the inner window got a space press. */
    bool pressSpace (KeySym heldKey, bool expectHanded)
    {
        if (heldKey != NoSymbol)
            key (heldKey, true);
        key (XK_space, true);
        XSync (x.display, False);
        testsupport::pumpMessages (repeatAfterMs + 200);
        key (XK_space, false);
        if (heldKey != NoSymbol)
            key (heldKey, false);
        XSync (x.display, False);
        testsupport::pumpUntil ([&] { return handed.size() >= 2; }, expectHanded ? 2000 : 100);
        XSync (x.display, False);
        bool reached = false;
        XEvent e;
        while (XCheckWindowEvent (x.display, inner, KeyPressMask, &e))
            reached = reached || XLookupKeysym (&e.xkey, 0) == XK_space;
        return reached;
    }
};

TEST_F (SpaceKeyGrabFixture, SpaceIsTakenFromThePluginsWindowOnceWithoutCtrlOrAlt)
{
    grab.setWindow (top);
    struct Case
    {
        const char* name;
        KeySym held;
        bool numLock, taken;
    };
    const Case cases[] = {
        { "alone", NoSymbol, false, true },
        { "with Num Lock on", NoSymbol, true, true },
        { "Shift+Space", XK_Shift_L, false, true },
        { "Ctrl+Space", XK_Control_L, false, false },
        { "Alt+Space", XK_Alt_L, false, false },
    };
    const auto toggleNumLock = [this] { key (XK_Num_Lock, true), key (XK_Num_Lock, false); };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        handed.clear();
        if (c.numLock)
            toggleNumLock();
        const bool reached = pressSpace (c.held, c.taken);
        if (c.numLock)
            toggleNumLock();
        EXPECT_EQ (reached, ! c.taken);
        const std::vector<bool> pressAndRelease { true, false };
        EXPECT_EQ (handed, c.taken ? pressAndRelease : std::vector<bool>());
    }
}

TEST_F (SpaceKeyGrabFixture, NoWindowGivesSpaceBack)
{
    grab.setWindow (top);
    ASSERT_FALSE (pressSpace (NoSymbol, true));
    grab.setWindow (0);
    handed.clear();
    EXPECT_TRUE (pressSpace (NoSymbol, false));
    EXPECT_TRUE (handed.empty());
}
} // namespace
