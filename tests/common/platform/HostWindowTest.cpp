/*
 * Builds a host window with a second native window embedded in it, then checks that the top-level
 * window can be found from the inner one and that its bounds can be read and changed through its
 * native handle.
 */
#include "common/platform/HostWindow.h"
#include "editor/XErrorTolerance.h"
#include "support/MessagePump.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

namespace
{
uint64_t nativeOf (juce::Component& c)
{
    // Needs a component already on the desktop: before that getPeer() is null.
    return (uint64_t) (juce::pointer_sized_uint) c.getPeer()->getNativeHandle();
}

TEST (HostWindow, AnEmbeddedWindowFindsTheTopLevelWindowAroundItAndThatOneMovesAndResizes)
{
    ASSERT_TRUE (editortest::tolerateXErrors());
    juce::Component host, embedded;
    host.setBounds (40, 60, 500, 400);
    host.addToDesktop (0);
    host.setVisible (true);
    // As a host embeds an editor: a native window of its own inside the host's window.
    embedded.setBounds (10, 20, 200, 100);
    embedded.addToDesktop (0, host.getPeer()->getNativeHandle());
    embedded.setVisible (true);
    testsupport::pumpMessages (100);

    const auto top = platform::findTopLevelWindow (nativeOf (embedded));
    EXPECT_EQ (top, nativeOf (host));
    EXPECT_EQ (platform::findTopLevelWindow (nativeOf (host)), nativeOf (host));
    EXPECT_EQ (platform::findTopLevelWindow (0), 0u);

    platform::WindowBounds b;
    ASSERT_TRUE (platform::getWindowBounds (nativeOf (embedded), b));
    // Bounds are in screen coordinates: the embedded position (10, 20) is added to the host's (40,
    // 60), giving (50, 80).
    EXPECT_EQ (juce::Rectangle<int> (b.x, b.y, b.width, b.height).toString(), juce::Rectangle<int> (50, 80, 200, 100).toString());

    struct Case
    {
        platform::WindowBounds set;
        bool moveOnly;
        juce::Rectangle<int> expected;
    };
    // The order matters: the second case passes a size of 10 x 10, which moveOnly must ignore, so
    // the 640 x 480 set by the first case has to remain.
    for (const auto& c : {Case{{100, 120, 640, 480}, false, {100, 120, 640, 480}}, Case{{70, 90, 10, 10}, true, {70, 90, 640, 480}}})
    {
        ASSERT_TRUE (platform::setWindowBounds (top, c.set, c.moveOnly));
        ASSERT_TRUE (platform::getWindowBounds (top, b));
        EXPECT_EQ (juce::Rectangle<int> (b.x, b.y, b.width, b.height).toString(), c.expected.toString());
    }
    embedded.removeFromDesktop();
}
} // namespace
