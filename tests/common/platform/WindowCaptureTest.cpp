/*
 * Shows a two-coloured window on the real display and reads its pixels back through
 * platform::captureWindow(), then checks that a removed window and handle 0 both fail with cleared
 * outputs.
 */
#include "common/platform/WindowCapture.h"

#include "editor/XErrorTolerance.h"
#include "support/MessagePump.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

namespace
{
struct Plain final : juce::Component
{
    void paint (juce::Graphics& g) override
    {
        g.fillAll (juce::Colour (0xff3366cc));
        g.setColour (juce::Colour (0xffcc6633));
        g.fillRect (getLocalBounds().removeFromRight (getWidth() / 2));
    }
};

TEST (WindowCapture, ReadsWhatAWindowShows)
{
    ASSERT_TRUE (editortest::tolerateXErrors());
    Plain window;
    window.setOpaque (true);
    window.setBounds (100, 100, 200, 120);
    window.addToDesktop (0);
    window.setVisible (true);
    // Taken while the window has a peer; the handle is used again after removal.
    const auto handle = (uint64_t) (uintptr_t) window.getPeer()->getNativeHandle();

    int w = 0, h = 0;
    std::vector<uint32_t> pixels;
    // Painting happens while messages are pumped, so early captures may fail or show other
    // content. Index 60 * 200 + 10 is x 10, y 60, in the left half.
    ASSERT_TRUE (testsupport::pumpUntil ([&]
        { return platform::captureWindow (handle, w, h, pixels) && pixels[(size_t) (60 * w + 10)] == 0xff3366ccu; },
        3000));
    EXPECT_EQ (w, 200);
    EXPECT_EQ (h, 120);
    EXPECT_EQ (pixels.size(), (size_t) (w * h));
    // x 190 lies in the right half, which starts at 100.
    EXPECT_EQ (pixels[(size_t) (60 * w + 190)], 0xffcc6633u);

    // A window that is gone, or none at all, reads as nothing.
    window.removeFromDesktop();
    testsupport::pumpMessages (50);
    for (const uint64_t gone : {handle, (uint64_t) 0})
    {
        EXPECT_FALSE (platform::captureWindow (gone, w, h, pixels));
        EXPECT_TRUE (pixels.empty());
        EXPECT_EQ (w, 0);
    }
}
} // namespace
