#include <gtest/gtest.h>

#include "hosting/HostedEditorWindow.h"

#include "common/platform/XErrorTrap.h"
#include "editor/XErrorTolerance.h"
#include "support/MessagePump.h"
#include "support/XTestWindows.h"

#include <X11/keysym.h>

namespace
{
// The focus would be in the plug-in's own X window inside the editor window, whose keys JUCE
// never sees: only a grab on the window sends the space key on to the host. Checked on the
// shared display without driving the keyboard: a passive grab that another client holds
// already is refused to the test (BadAccess).
TEST (HostedEditorWindowSpace, TheWindowTakesTheSpaceKeyWhileSpaceToHostIsOn)
{
    ASSERT_TRUE (editortest::tolerateXErrors());
    testsupport::XTestWindows x;
    ASSERT_NE (x.display, nullptr) << "the test needs an X display";

    std::atomic<bool> spaceToHost { true };
    auto* content = new juce::Component();
    content->setSize (300, 200);
    auto window = std::make_unique<HostedEditorWindow> (content, "plug-in", juce::Rectangle<int> { 0, 0, 800, 600 }, [] {}, &spaceToHost);
    ASSERT_TRUE (testsupport::pumpUntil ([&] { return window->getPeer() != nullptr && window->isShowing(); }, 2000));
    const auto top = (Window) (uintptr_t) window->getPeer()->getNativeHandle();

    const auto space = XKeysymToKeycode (x.display, XK_space);
    const auto takenElsewhere = [&] {
        platform::XErrorTrap trap (x.display);
        XGrabKey (x.display, space, 0, top, False, GrabModeAsync, GrabModeAsync);
        const bool refused = trap.sync() > 0;
        XUngrabKey (x.display, space, 0, top);
        return refused;
    };

    for (const bool on : { true, false, true })
    {
        SCOPED_TRACE (on ? "on" : "off");
        spaceToHost = on;
        // The window looks at the flag four times a second.
        ASSERT_TRUE (testsupport::pumpUntil ([&] { return (window->getSpaceGrabWindow() != 0) == on; }, 2000));
        EXPECT_EQ (window->getSpaceGrabWindow(), on ? (uint64_t) top : 0u);
        EXPECT_EQ (takenElsewhere(), on);
    }
    window = nullptr;
}
} // namespace
