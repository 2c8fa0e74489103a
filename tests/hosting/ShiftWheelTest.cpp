#include <gtest/gtest.h>

#include "hosting/NativeEmbedHost.h"

#include "common/platform/ShiftWheelGrab.h"
#include "common/platform/XErrorTrap.h"
#include "support/MessagePump.h"
#include "support/PrivateDisplay.h"
#include "support/ScopedEnvironment.h"
#include "support/XTestWindows.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace
{
using testsupport::XTestWindows;

/** An editor's top-level window at (100, 100) holding one embedded editor: the host window
    JUCE makes for it and, inside, the plug-in's own window, which listens to the mouse. The
    pointer and the keyboard are driven on a display of the test's own. */
struct ShiftWheelFixture : ::testing::Test
{
    testsupport::PrivateDisplay server;
    testsupport::ScopedEnvironment onIt { "DISPLAY", server.name.toRawUTF8() };
    XTestWindows x;
    Window parent = 0, hostWindow = 0, pluginWindow = 0;
    const int editor = 0; // stands in for an open editor

    void SetUp() override
    {
        ASSERT_NE (x.display, nullptr) << "no display server of the test's own could be started";
        int event = 0, error = 0, major = 0, minor = 0;
        ASSERT_TRUE (XTestQueryExtension (x.display, &event, &error, &major, &minor)) << "the display lacks XTest";
        parent = x.makeTopLevel (100, 100, 600, 400);
        hostWindow = x.make (parent, 20, 100, 300, 200);
        pluginWindow = x.make (hostWindow, 0, 0, 300, 200);
        XSelectInput (x.display, pluginWindow, ButtonPressMask | ButtonReleaseMask);
        XTestFakeMotionEvent (x.display, -1, 250, 300, CurrentTime);
        XSync (x.display, False);
        platform::shiftwheel::takeAmount();
    }

    void TearDown() override { platform::shiftwheel::removeEditor (&editor); }

    void embed()
    {
        platform::shiftwheel::addEditor (&editor);
        platform::shiftwheel::takeFrom ({ (uint64_t) hostWindow });
    }

    void tap (KeySym key)
    {
        const auto code = XKeysymToKeycode (x.display, key);
        XTestFakeKeyEvent (x.display, code, True, CurrentTime);
        XTestFakeKeyEvent (x.display, code, False, CurrentTime);
    }

    /** Turns one wheel notch with the given keys held; true when the plug-in's window got it. */
    bool wheel (unsigned int button, bool shift, bool capsLock = false, bool expectTaken = true)
    {
        const auto shiftKey = XKeysymToKeycode (x.display, XK_Shift_L);
        if (capsLock)
            tap (XK_Caps_Lock);
        if (shift)
            XTestFakeKeyEvent (x.display, shiftKey, True, CurrentTime);
        XTestFakeButtonEvent (x.display, button, True, CurrentTime);
        XTestFakeButtonEvent (x.display, button, False, CurrentTime);
        if (shift)
            XTestFakeKeyEvent (x.display, shiftKey, False, CurrentTime);
        if (capsLock)
            tap (XK_Caps_Lock);
        XSync (x.display, False);

        const auto before = platform::shiftwheel::eventCount();
        // A taken notch comes in through the message loop; a plain one has nothing to wait for.
        testsupport::pumpUntil ([&] { return platform::shiftwheel::eventCount() != before; }, shift && expectTaken ? 2000 : 100);
        XSync (x.display, False);
        XEvent e;
        bool reached = false;
        while (XCheckWindowEvent (x.display, pluginWindow, ButtonPressMask, &e))
            reached = reached || e.xbutton.button == button;
        return reached;
    }
};

TEST_F (ShiftWheelFixture, ShiftWheelOverAnEmbeddedEditorIsTakenAndAPlainWheelReachesThePlugin)
{
    embed();
    struct Case
    {
        const char* name;
        unsigned int button;
        bool shift, capsLock;
        int32_t amount;
        bool reachesPlugin;
    };
    const Case cases[] = {
        { "Shift, up", Button4, true, false, 120, false },
        { "Shift, down", Button5, true, false, -120, false },
        { "Shift with Caps Lock on", Button4, true, true, 120, false },
        { "no Shift", Button4, false, false, 0, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (wheel (c.button, c.shift, c.capsLock), c.reachesPlugin);
        EXPECT_EQ (platform::shiftwheel::takeAmount(), c.amount);
    }
}

TEST_F (ShiftWheelFixture, TheLastEditorToLeaveGivesTheWheelBack)
{
    embed();
    ASSERT_FALSE (wheel (Button4, true));
    ASSERT_EQ (platform::shiftwheel::takeAmount(), 120);
    platform::shiftwheel::removeEditor (&editor);
    EXPECT_TRUE (wheel (Button4, true, false, false));
    EXPECT_EQ (platform::shiftwheel::takeAmount(), 0);
}

TEST_F (ShiftWheelFixture, AWindowThatGoesAwayIsForgotten)
{
    embed();
    const auto before = platform::XErrorTrap::totalSwallowed();
    x.destroy (pluginWindow);
    x.destroy (hostWindow);
    // The window's end comes in through the message loop; leaving then touches no window.
    testsupport::pumpMessages (100);
    platform::shiftwheel::removeEditor (&editor);
    EXPECT_EQ (platform::XErrorTrap::totalSwallowed(), before);
}

// On the shared display, without driving any input: a passive grab that another client holds
// already is refused to the test (BadAccess).
TEST (ShiftWheelEmbedding, TheEmbedHostTakesShiftWheelFromTheWindowsItMatchedToCards)
{
    XTestWindows x;
    ASSERT_NE (x.display, nullptr) << "the test needs an X display";
    const auto parent = x.makeTopLevel (100, 100, 600, 400);
    const auto matched = x.make (parent, 20, 100, 300, 200);
    const auto unclaimed = x.make (parent, 400, 10, 50, 50);
    const int editor = 0;
    platform::shiftwheel::addEditor (&editor);

    embed::Request r;
    r.editorBounds = { 100, 100, 600, 400 };
    r.viewportBounds = r.editorBounds;
    r.items[0] = { true, { 120, 200, 300, 200 }, 1.0f };
    hx::createNativeEmbedHost()->update ((uint64_t) parent, r, {});

    const auto grabbedElsewhere = [&] (Window w) {
        platform::XErrorTrap trap (x.display);
        XGrabButton (x.display, Button4, ShiftMask, w, False, ButtonPressMask, GrabModeAsync, GrabModeAsync, None, None);
        const bool refused = trap.sync() > 0;
        XUngrabButton (x.display, Button4, ShiftMask, w);
        return refused;
    };
    EXPECT_TRUE (grabbedElsewhere (matched));
    EXPECT_FALSE (grabbedElsewhere (unclaimed));
    platform::shiftwheel::removeEditor (&editor);
    EXPECT_FALSE (grabbedElsewhere (matched));
}
} // namespace
