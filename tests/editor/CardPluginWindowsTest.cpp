// The test plug-in's real editor inside the real editor's cards, as the X server shows it.
#include "support/XTestWindows.h"

#include "EditorTestRig.h"
#include "RenderSupport.h"
#include "XErrorTolerance.h"

#include "common/platform/WindowCapture.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using editortest::EditorRig;

namespace
{
// Fixture whose helpers ask the X server about geometry, mapping and shape instead of trusting the
// components, so a native window that lags behind its component shows up as a mismatch. The
// helpers that take the editor go through its peer, which exists only once openOnDesktop has put
// it on the desktop.
class CardPluginWindows : public EditorRig
{
protected:
    void SetUp() override
    {
        EditorRig::SetUp();
        // A fatal failure in SetUp keeps gtest from running the test body, so the tests can use
        // x.display without checking it again.
        ASSERT_TRUE (editortest::tolerateXErrors());
        ASSERT_NE (x.display, nullptr) << "the test needs an X display";
    }

    PluginEditor& openOnDesktop (int mode, int slots, int w, int h)
    {
        // Slots 0 to slots - 1 are filled and the view mode is set before the editor is created,
        // so it opens with its cards already in that state.
        for (int slot = 0; slot < slots; ++slot)
            install (QVTESTEDITOR_BUNDLE, slot);
        processor.viewMode = mode;
        auto& ed = openEditor (w, h);
        ed.setTopLeftPosition (0, 0);
        ed.addToDesktop (0);
        ed.setVisible (true);
        return ed;
    }

    /** Until every shown editor has faded in and the windows had their settle pass. */
    static bool settle (PluginEditor& ed, int shown)
    {
        // The predicate fails while a shown editor is still fading and then wants exactly the
        // given count, so one editor too many times out just like one too few.
        const bool done = testsupport::pumpUntil ([&ed, shown]
            {
                int n = 0;
                for (int i = 0; i < numTopLevelSlots; ++i)
                {
                    if (! ed.getCard (i).isHostedEditorShown())
                        continue;
                    if (ed.getHostedEditorFade (i) < 1.0f)
                        return false;
                    ++n;
                }
                return n == shown; },
            5000);
        // Runs after a timeout too; the result returned is the one from before this extra wait.
        testsupport::pumpMessages (300);
        return done;
    }

    /** The native window that shows the card's plug-in: a child of the editor's window at the
        component's screen place. */
    Window windowOfCard (PluginEditor& ed, int card)
    {
        // The card must already have a hosted editor, since the pointer is used unchecked; callers
        // settle first.
        const auto want = ed.getCard (card).getHostedEditor()->getScreenBounds();
        const auto parent = (Window) (uintptr_t) ed.getPeer()->getNativeHandle();
        Window root = 0, up = 0, *kids = nullptr;
        unsigned count = 0;
        Window found = 0;
        if (XQueryTree (x.display, parent, &root, &up, &kids, &count) == 0)
            return 0;
        for (unsigned k = 0; k < count && found == 0; ++k)
        {
            const auto a = x.attributes (kids[k]);
            int sx = 0, sy = 0;
            Window child = 0;
            XTranslateCoordinates (x.display, kids[k], root, 0, 0, &sx, &sy, &child);
            // Size and position must match exactly, which takes component units and X pixels to be
            // the same. IsViewable also demands that the ancestors are mapped, so a hidden window
            // of the right size is passed over.
            if (a.map_state == IsViewable && a.width == want.getWidth() && a.height == want.getHeight() && sx == want.getX() && sy == want.getY())
                found = kids[k];
        }
        if (kids != nullptr)
            XFree (kids);
        return found;
    }

    /** What of a window shows, in its own pixels. */
    juce::Rectangle<int> visiblePart (Window w)
    {
        const auto a = x.attributes (w);
        // An unshaped window shows whole. For a shaped one the result is the bounding box of its
        // shape rectangles, so a gap between them would go unnoticed; with no rectangles it stays
        // empty.
        if (! x.isShaped (w))
            return {0, 0, a.width, a.height};
        juce::Rectangle<int> part;
        for (const auto& r : x.shape (w))
            part = part.getUnion ({r.x, r.y, r.width, r.height});
        // A shape may reach beyond its window, where nothing is drawn, so the excess is cut off.
        return part.getIntersection ({0, 0, a.width, a.height});
    }

    /** The mapped windows directly inside the editor's window. */
    int mappedChildren (PluginEditor& ed)
    {
        Window root = 0, up = 0, *kids = nullptr;
        unsigned count = 0;
        // -1 tells a failed query from a window without children; the caller asserts that its
        // baseline is not negative.
        if (XQueryTree (x.display, (Window) (uintptr_t) ed.getPeer()->getNativeHandle(), &root, &up, &kids, &count) == 0)
            return -1;
        int mapped = 0;
        // Counts whatever is not unmapped, including windows that are mapped but not viewable, so
        // a leftover one is still found.
        for (unsigned k = 0; k < count; ++k)
            mapped += x.attributes (kids[k]).map_state != IsUnmapped ? 1 : 0;
        if (kids != nullptr)
            XFree (kids);
        return mapped;
    }

    juce::Point<int> screenPosition (Window w)
    {
        int sx = 0, sy = 0;
        Window child = 0;
        XTranslateCoordinates (x.display, w, DefaultRootWindow (x.display), 0, 0, &sx, &sy, &child);
        return {sx, sy};
    }

    juce::Image screenshot (PluginEditor& ed)
    {
        int w = 0, h = 0;
        std::vector<uint32_t> pixels;
        // A failed capture gives an invalid image, which the caller must check before reading
        // pixels.
        if (! platform::captureWindow ((uint64_t) (uintptr_t) ed.getPeer()->getNativeHandle(), w, h, pixels))
            return {};
        juce::Image image (juce::Image::RGB, w, h, false, juce::SoftwareImageType());
        for (int y = 0; y < h; ++y)
            for (int xx = 0; xx < w; ++xx)
                image.setPixelAt (xx, y, juce::Colour (pixels[(size_t) (y * w + xx)]));
        return image;
    }

    testsupport::XTestWindows x;
};
} // namespace

TEST_F (CardPluginWindows, ThePluginsWindowFollowsItsCardAndIsClippedByTheViewport)
{
    auto& ed = openOnDesktop (3, 4, 1000, 600);
    ASSERT_TRUE (settle (ed, 4));
    auto& card = ed.getCard (0);
    auto* component = card.getHostedEditor();
    const Window window = windowOfCard (ed, 0);
    ASSERT_NE (window, 0u);
    const int h = component->getHeight(), w = component->getWidth();
    EXPECT_EQ (visiblePart (window), juce::Rectangle<int> (0, 0, w, h));

    struct Case
    {
        const char* name;
        int hiddenRows; // rows of the plug-in's window scrolled above the viewport
        juce::Rectangle<int> expected;
    };
    // The halves are split so that an odd height loses no row: with h = 201, 100 rows are hidden
    // and the expected part starts at row 100 and is 101 high. The second case scrolls 8 rows past
    // the window's bottom edge.
    const Case cases[] = {
        {"half out", h / 2, {0, h / 2, w, h - h / 2}},
        {"fully out", h + 8, {}},
        {"back in", 0, {0, 0, w, h}},
    };
    const int editorTop = card.getY() + component->getY();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Puts the component's row number hiddenRows at the viewport's top edge.
        ed.getCardViewport().setViewPosition (0, editorTop + c.hiddenRows);
        testsupport::pumpMessages (300);
        // A viewport limits its position to what its content allows; had it stopped short, the
        // expected parts below would not apply.
        ASSERT_EQ (ed.getCardViewport().getViewPositionY(), editorTop + c.hiddenRows);
        // The window moved with its card (one that shows nothing is left where it was), and
        // shows only what lies inside the viewport.
        if (! c.expected.isEmpty())
            EXPECT_EQ (screenPosition (window), component->getScreenPosition());
        const auto part = visiblePart (window);
        EXPECT_EQ (part.isEmpty(), c.expected.isEmpty());
        if (! c.expected.isEmpty())
            EXPECT_EQ (part, c.expected);
    }
}

TEST_F (CardPluginWindows, ShowingAndClosingTwentyTimesLeavesNoEditorNorWindowBehind)
{
    auto& ed = openOnDesktop (0, 2, 1180, 860);
    testsupport::pumpMessages (200);
    // Taken before any plug-in editor is shown, so it holds just the windows the editor has
    // anyway.
    const int baseline = mappedChildren (ed);
    ASSERT_GE (baseline, 0);
    auto* first = processor.getStages()[0].unit.instance.get();
    for (int round = 0; round < 20; ++round)
    {
        SCOPED_TRACE (round);
        editortest::click (ed.rackButton);
        // The wait is on the second card, while the editor count read next comes from the plug-in
        // in slot 0.
        ASSERT_TRUE (testsupport::pumpUntil ([&ed]
            { return ed.getCard (1).isHostedEditorShown(); },
            2000));
        EXPECT_EQ (testsupport::PluginHost::getStateXml (*first)->getIntAttribute ("editors"), 1);
        editortest::click (ed.compactButton);
        // No messages are pumped after the click, so the plug-in's editor has to be gone by the
        // time the click returns.
        EXPECT_EQ (testsupport::PluginHost::getStateXml (*first)->getIntAttribute ("editors"), 0);
    }
    testsupport::pumpMessages (200);
    EXPECT_EQ (mappedChildren (ed), baseline);
}

TEST_F (CardPluginWindows, SnapshotsShowThePluginInsideItsCard)
{
    struct Shot
    {
        const char* name;
        int mode, slots;
    };
    for (const auto shot : {Shot{"editor_focus_with_plugin", 2, 2}, Shot{"editor_rack_with_plugins", 3, 2}})
    {
        SCOPED_TRACE (shot.name);
        auto& ed = openOnDesktop (shot.mode, shot.slots, 1180, 860);
        // Mode 2 shows one plug-in editor however many slots are filled, hence the count of 1
        // passed to settle; the tick and the click on the first card's name come before that wait.
        if (shot.mode == 2)
        {
            ed.runTimerTick();
            editortest::click (ed.getCard (0).nameButton);
        }
        ASSERT_TRUE (settle (ed, shot.mode == 2 ? 1 : shot.slots));
        const auto image = screenshot (ed);
        ASSERT_TRUE (image.isValid());
        EXPECT_TRUE (editortest::writeSnapshot (image, shot.name));
        // The plug-in paints its own gradient from this blue at its top.
        const auto inside = ed.getLocalPoint (ed.getCard (0).getHostedEditor(), juce::Point<int> (4, 2));
        EXPECT_LT (editortest::channelDistance (image.getPixelAt (inside.x, inside.y), juce::Colour (0xff2a6f97)), 12);
        // The editor goes before the stages are cleared, so no hosted editor outlives its plug-in.
        // The reference ed dangles from here on; the next shot opens a new editor on emptied
        // slots.
        editor.reset();
        for (int slot = 0; slot < shot.slots; ++slot)
            processor.clearStage (slot);
    }
}

TEST_F (CardPluginWindows, ShiftWheelOverThePluginScrollsTheCardsAndAPlainWheelDoesNot)
{
    int event = 0, error = 0, major = 0, minor = 0;
    ASSERT_TRUE (XTestQueryExtension (x.display, &event, &error, &major, &minor)) << "the display lacks XTest";
    auto& ed = openOnDesktop (3, 6, 1000, 600);
    ASSERT_TRUE (settle (ed, 6));
    auto& bar = ed.getCardViewport().getVerticalScrollBar();
    const double step = bar.getSingleStepSize();
    const auto centre = ed.getCard (0).getHostedEditor()->getScreenBounds().getCentre();
    // The pointer has to be over the plug-in first, because the faked button events carry no
    // position and land wherever it is. Screen -1 means the one the pointer is on.
    XTestFakeMotionEvent (x.display, -1, centre.x, centre.y, CurrentTime);
    XSync (x.display, False);
    testsupport::pumpMessages (100);

    const auto shiftKey = XKeysymToKeycode (x.display, XK_Shift_L);
    const auto turn = [this, shiftKey] (unsigned button, bool shift)
    {
        if (shift)
            XTestFakeKeyEvent (x.display, shiftKey, True, CurrentTime);
        // X reports a wheel notch as a press and release of a button: Button4 for up, Button5 for
        // down.
        XTestFakeButtonEvent (x.display, button, True, CurrentTime);
        XTestFakeButtonEvent (x.display, button, False, CurrentTime);
        // Shift is released again, or the server would hold it down for the later turn that must
        // be plain.
        if (shift)
            XTestFakeKeyEvent (x.display, shiftKey, False, CurrentTime);
        XSync (x.display, False);
    };

    // One notch down scrolls as far as a notch over the card list: 4.6875 steps.
    const double before = bar.getCurrentRangeStart();
    turn (Button5, true);
    ASSERT_TRUE (testsupport::pumpUntil ([&]
        { return bar.getCurrentRangeStart() != before; },
        2000));
    // The wait above ends at the first movement; this lets any further scrolling arrive before the
    // distance is measured. With a step of 16, a notch comes to 75.
    testsupport::pumpMessages (100);
    EXPECT_NEAR (bar.getCurrentRangeStart() - before, 4.6875 * step, 1.0);

    // Without Shift the wheel is the plug-in's: the cards stay.
    const double after = bar.getCurrentRangeStart();
    // Below the plug-in's controls, over its own background.
    const auto pluginArea = ed.getCard (0).getHostedEditor()->getScreenBounds();
    // The scroll moved the plug-in on the screen, so the pointer's target is worked out from its
    // new bounds.
    const auto inView = juce::Point<int> (pluginArea.getCentreX(), pluginArea.getBottom() - 12);
    XTestFakeMotionEvent (x.display, -1, inView.x, inView.y, CurrentTime);
    // Upwards, since the cards were just scrolled down and have room to move back: a wheel event
    // that leaked through would show.
    turn (Button4, false);
    // Nothing is expected to change, so there is no condition to wait for, just a fixed time in
    // which a wrong scroll could happen.
    testsupport::pumpMessages (300);
    EXPECT_EQ (bar.getCurrentRangeStart(), after);
}
