#include <gtest/gtest.h>

#include "hosting/HostedEditorWindow.h"

#include "editor/XErrorTolerance.h"
#include "support/MessagePump.h"
#include "support/XTestWindows.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace
{
// The focus is in the plug-in's own X window inside the editor window: JUCE never sees its
// keys, so only the window's grab can send the space key on to the host.
TEST (HostedEditorWindowSpace, TheSpaceKeyIsTakenFromThePluginsWindowWhileSpaceToHostIsOn)
{
    ASSERT_TRUE (editortest::tolerateXErrors());
    testsupport::XTestWindows x;
    ASSERT_NE (x.display, nullptr) << "the test needs an X display";

    std::atomic<bool> spaceToHost { true };
    auto* content = new juce::Component();
    content->setSize (300, 200);
    HostedEditorWindow window (content, "plug-in", { 0, 0, 800, 600 }, [] {}, &spaceToHost);
    ASSERT_TRUE (testsupport::pumpUntil ([&] { return window.getPeer() != nullptr && window.isShowing(); }, 2000));
    const auto top = (Window) (uintptr_t) window.getPeer()->getNativeHandle();
    const auto plugin = x.make (top, 0, 0, 300, 200);
    XSelectInput (x.display, plugin, KeyPressMask);

    const auto space = XKeysymToKeycode (x.display, XK_space);
    const auto pressSpace = [&] {
        XSetInputFocus (x.display, plugin, RevertToParent, CurrentTime);
        XTestFakeKeyEvent (x.display, space, True, CurrentTime);
        XTestFakeKeyEvent (x.display, space, False, CurrentTime);
        XSync (x.display, False);
        testsupport::pumpMessages (50);
        XEvent e;
        bool reached = false;
        while (XCheckWindowEvent (x.display, plugin, KeyPressMask, &e))
            reached = true;
        return reached;
    };

    for (const bool on : { true, false, true })
    {
        SCOPED_TRACE (on ? "on" : "off");
        spaceToHost = on;
        // The window looks at the flag four times a second.
        ASSERT_TRUE (testsupport::pumpUntil ([&] { return (window.getSpaceGrabWindow() != 0) == on; }, 2000));
        EXPECT_EQ (window.getSpaceGrabWindow(), on ? (uint64_t) top : 0u);
        EXPECT_EQ (pressSpace(), ! on);
    }
}
} // namespace
