/*
 * Exercises four editor widgets by calling their methods with made-up events and reading back
 * their state or rendered pixels: a highlight that slides between buttons, a gain slider, a
 * viewport that hands its wheel on and a fold arrow. Most slide tests feed their own times to
 * advanceTo, and one lets the message loop's timer do the work. The fixtures place parents and
 * children first, because the expected numbers follow from those bounds.
 */
#include "editor/FoldChevron.h"
#include "editor/GainSlider.h"
#include "editor/HxLookAndFeel.h"
#include "editor/Palette.h"
#include "editor/ScrollWatchViewport.h"
#include "editor/SlidingSegments.h"

#include "RenderSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
//==============================================================================
class SlidingSegmentsTest : public ::testing::Test
{
protected:
    // The buttons need their parent and bounds before fitToButtons, which takes its own bounds
    // from them.
    SlidingSegmentsTest()
    {
        parent.setSize (800, 40);
        for (int i = 0; i < 3; ++i)
        {
            parent.addAndMakeVisible (buttons[i]);
            buttons[i].setBounds (10 + 300 * i, 5, 100, 30); // x 10, 310, 610
        }
        segments.setSegments (parent, {&buttons[0], &buttons[1], &buttons[2]});
        segments.fitToButtons();
    }

    // An index outside 0 to 2, such as -1, clears all three. No notification is sent, so the
    // highlight follows only when syncToSelection is called.
    void select (int index)
    {
        for (int i = 0; i < 3; ++i)
            buttons[i].setToggleState (i == index, juce::dontSendNotification);
    }

    /** Starts a slide and returns the time it started at (just before, within microseconds). */
    double slideTo (int index)
    {
        select (index);
        const auto now = juce::Time::getMillisecondCounterHiRes();
        segments.syncToSelection (true);
        return now;
    }

    // The expected share of the way after a given time: a cubic ease-out over 150 ms. At 50 ms it
    // is 1 - (2/3)^3, about 0.704, and at 75 ms 0.875; times outside the slide are clamped to its
    // ends.
    static float eased (double elapsedMs) { return (float) (1.0 - std::pow (1.0 - juce::jlimit (0.0, 1.0, elapsedMs / 150.0), 3.0)); }

    // Members are destroyed in reverse order: the segments go before the buttons they refer to,
    // and the parent outlives all its children.
    juce::Component parent;
    juce::TextButton buttons[3];
    SlidingSegments segments;
};

TEST_F (SlidingSegmentsTest, SitsBehindItsButtonsWhichItMarksAsSlide)
{
    EXPECT_EQ (segments.getParentComponent(), &parent);
    EXPECT_EQ (parent.getIndexOfChildComponent (&segments), 0);
    EXPECT_TRUE (segments.isVisible());
    for (auto& b : buttons)
        EXPECT_TRUE ((bool) b.getProperties()["slide"]);
    // The union of the three buttons, from x 10 to 710.
    EXPECT_EQ (segments.getBounds(), juce::Rectangle<int> (10, 5, 700, 30));
    // Both start as true, so a false can only come from the call.
    bool clicksSelf = true, clicksChildren = true;
    segments.getInterceptsMouseClicks (clicksSelf, clicksChildren);
    EXPECT_FALSE (clicksSelf);
    EXPECT_FALSE (clicksChildren);
    EXPECT_FALSE (segments.isHighlightShown());
}

TEST_F (SlidingSegmentsTest, FitIgnoresZeroSizedSegmentsAndFollowsTheFirstOnesVisibility)
{
    buttons[2].setSize (0, 30);
    segments.fitToButtons();
    // Without the third button the union ends at 410, which makes it 400 wide.
    EXPECT_EQ (segments.getBounds(), juce::Rectangle<int> (10, 5, 400, 30));

    buttons[0].setVisible (false);
    segments.fitToButtons();
    EXPECT_FALSE (segments.isVisible());
}

TEST_F (SlidingSegmentsTest, FirstSelectionShowsTheHighlightInPlace)
{
    select (1);
    // Animation is asked for, but with no highlight shown yet there is no place to slide from.
    segments.syncToSelection (true);
    EXPECT_TRUE (segments.isHighlightShown());
    EXPECT_FALSE (segments.isSliding());
    // Highlight bounds are relative to the segments, whose left edge is at 10: the button at 310
    // gives 300.
    EXPECT_EQ (segments.getHighlightBounds(), juce::Rectangle<float> (300.0f, 0.0f, 100.0f, 30.0f));
}

TEST_F (SlidingSegmentsTest, ReselectingMidSlideContinuesFromTheCurrentPlace)
{
    // Places the highlight on the first button without animation, as a known start for the slide.
    select (0);
    segments.syncToSelection (false);

    const auto firstStart = slideTo (1);
    ASSERT_TRUE (segments.isSliding());
    segments.advanceTo (firstStart + 50.0);
    const auto midway = segments.getHighlightBounds();
    // 300 * 0.704 is about 211. The highlight moves some 2.7 pixels per millisecond here, so the
    // tolerance allows for a slide that began up to about 0.2 ms after the time returned.
    EXPECT_NEAR (midway.getX(), 300.0f * eased (50.0), 0.5f);

    const auto secondStart = slideTo (2);
    EXPECT_EQ (segments.getHighlightBounds(), midway); // no jump
    segments.advanceTo (secondStart + 75.0);
    // The new slide covers only the distance left: 211 + (600 - 211) * 0.875 is about 551.
    EXPECT_NEAR (segments.getHighlightBounds().getX(), midway.getX() + (600.0f - midway.getX()) * eased (75.0), 0.5f);

    segments.advanceTo (secondStart + 151.0); // the slide started a moment after secondStart
    EXPECT_EQ (segments.getHighlightBounds(), juce::Rectangle<float> (600.0f, 0.0f, 100.0f, 30.0f));
    EXPECT_FALSE (segments.isSliding());
}

TEST_F (SlidingSegmentsTest, SameSelectionTwiceStartsNoNewSlide)
{
    select (0);
    segments.syncToSelection (false);
    const auto start = slideTo (1);
    segments.advanceTo (start + 100.0);
    const auto before = segments.getHighlightBounds();

    // At 100 ms the highlight is at about 288.9. A restarted slide would cover 96 % of the
    // remaining 11.1 pixels by the same time and stand near 299.6, so the exact comparison would
    // catch it.
    segments.syncToSelection (true);
    segments.advanceTo (start + 100.0);
    EXPECT_EQ (segments.getHighlightBounds(), before); // the slide's clock did not restart
}

TEST_F (SlidingSegmentsTest, NoSelectionHidesAtOnceAndTheNextShowsInPlace)
{
    select (0);
    segments.syncToSelection (false);
    slideTo (2);
    // The selection goes away in the middle of a slide, which must stop it as well as hide the
    // highlight.
    select (-1);
    segments.syncToSelection (true);
    EXPECT_FALSE (segments.isHighlightShown());
    EXPECT_FALSE (segments.isSliding());

    // The place where the highlight vanished must not serve as the start of a new slide.
    select (1);
    segments.syncToSelection (true);
    EXPECT_FALSE (segments.isSliding());
    EXPECT_EQ (segments.getHighlightBounds(), juce::Rectangle<float> (300.0f, 0.0f, 100.0f, 30.0f));
}

TEST_F (SlidingSegmentsTest, SlideRunsOnTheMessageLoopTimer)
{
    select (0);
    segments.syncToSelection (false);
    slideTo (2);
    // Leaves the 150 ms slide ample time, as no call to advanceTo drives it here.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (400);
    EXPECT_FALSE (segments.isSliding());
    EXPECT_EQ (segments.getHighlightBounds().getX(), 600.0f);
}

TEST_F (SlidingSegmentsTest, PaintsTheAccentHighlightUnderTheSelectedButton)
{
    select (1);
    segments.syncToSelection (false);
    const auto image = editortest::renderComponent (segments);
    // The image uses the segments' own coordinates: x 350 is the middle of the highlight from 300
    // to 400, and x 50 lies at the unselected first button, where only the track is painted.
    EXPECT_LE (editortest::channelDistance (image.getPixelAt (350, 15), Palette::accent), 12);
    EXPECT_LE (editortest::channelDistance (image.getPixelAt (50, 15), Palette::background.brighter (0.06f)), 2);
}

//==============================================================================
juce::MouseEvent mouseEvent (juce::Component& c, juce::Point<float> at, juce::ModifierKeys mods, int clicks = 1)
{
    // The press position and time equal the event's own and the drag flag is false, so a gesture
    // exists only through the order in which the handlers are called.
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at, mods, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
        &c, &c, now, at, now, clicks, false);
}

// Stands in as the slider's parent, to catch wheel events that are passed up to it.
struct WheelRecorder : public juce::Component
{
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& w) override { deltas.push_back (w.deltaY); }
    std::vector<float> deltas;
};

class GainSliderTest : public ::testing::Test
{
protected:
    GainSliderTest()
    {
        parent.setSize (300, 40);
        parent.addAndMakeVisible (slider);
        slider.setSliderStyle (juce::Slider::LinearBar);
        slider.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
        slider.setRange (-36.0, 36.0, 0.1);
        slider.setDoubleClickReturnValue (true, 0.0);
        slider.setBounds (0, 0, 300, 24);
        // Neither 0 nor an end of the range, so a reset or an unwanted move shows in the value.
        slider.setValue (6.0, juce::dontSendNotification);
    }

    // Plays a whole gesture: press, one move, release, all with the same modifiers.
    void drag (juce::ModifierKeys mods, float fromX, float toX)
    {
        slider.mouseDown (mouseEvent (slider, {fromX, 12.0f}, mods));
        slider.mouseDrag (mouseEvent (slider, {toX, 12.0f}, mods));
        slider.mouseUp (mouseEvent (slider, {toX, 12.0f}, mods));
    }

    WheelRecorder parent;
    GainSlider slider;
};

const juce::ModifierKeys leftButton (juce::ModifierKeys::leftButtonModifier);
const juce::ModifierKeys rightButton (juce::ModifierKeys::rightButtonModifier);

TEST_F (GainSliderTest, RightPressCallsBackAndNeverMovesTheValue)
{
    int calls = 0;
    slider.onRightClick = [&] (const juce::MouseEvent& e)
    {
        ++calls;
        EXPECT_TRUE (e.mods.isRightButtonDown());
    };

    // Leaves the slider with the state of a finished drag, on which a mishandled right press could
    // build.
    drag (leftButton, 150.0f, 200.0f); // an ordinary drag first: the right press must not continue it
    const auto afterLeftDrag = slider.getValue();
    EXPECT_NE (afterLeftDrag, 6.0);

    // A move from 200 to 20 would lower the value clearly if it counted as a drag. Only the press
    // may call back, hence one call for the whole gesture.
    drag (rightButton, 200.0f, 20.0f);
    EXPECT_EQ (calls, 1);
    EXPECT_EQ (slider.getValue(), afterLeftDrag);
}

TEST_F (GainSliderTest, DoubleClickReturnsOnlyWhenEnabledAndWithTheLeftButton)
{
    slider.mouseDoubleClick (mouseEvent (slider, {10.0f, 12.0f}, rightButton, 2));
    EXPECT_EQ (slider.getValue(), 6.0);

    // A component counts as enabled only if its parents are, so this disables the slider without
    // touching it.
    parent.setEnabled (false);
    slider.mouseDoubleClick (mouseEvent (slider, {10.0f, 12.0f}, leftButton, 2));
    EXPECT_EQ (slider.getValue(), 6.0);

    parent.setEnabled (true);
    slider.mouseDoubleClick (mouseEvent (slider, {10.0f, 12.0f}, leftButton, 2));
    EXPECT_EQ (slider.getValue(), 0.0);
}

TEST_F (GainSliderTest, WheelGoesToTheParentAndLeavesTheGain)
{
    juce::MouseWheelDetails wheel{};
    wheel.deltaY = 0.25f;
    slider.mouseWheelMove (mouseEvent (slider, {100.0f, 12.0f}, {}), wheel);
    EXPECT_EQ (slider.getValue(), 6.0);
    ASSERT_EQ (parent.deltas.size(), 1u);
    EXPECT_EQ (parent.deltas[0], 0.25f);
}

//==============================================================================
TEST (ScrollWatchViewport, VerticalWheelGoesToTheOwnerScaled)
{
    juce::Component content;
    // Much taller than the viewport, so a vertical scroll has room to show.
    content.setSize (400, 2000);
    ScrollWatchViewport viewport;
    // The false keeps ownership here: the content is a local object that the viewport must not
    // delete.
    viewport.setViewedComponent (&content, false);
    viewport.setSize (200, 300);

    std::vector<float> wheels;
    viewport.onWheel = [&] (float d)
    { wheels.push_back (d); };

    juce::MouseWheelDetails vertical{};
    vertical.deltaY = -0.15f;
    viewport.mouseWheelMove (mouseEvent (viewport, {50.0f, 50.0f}, {}), vertical);
    ASSERT_EQ (wheels.size(), 1u);
    // The scaling gives -0.15 * 32 / 15 = -0.32, with the sign kept.
    EXPECT_FLOAT_EQ (wheels[0], -0.15f * 32.0f / 15.0f);
    EXPECT_EQ (viewport.getViewPositionY(), 0); // the owner scrolls, not the viewport

    juce::MouseWheelDetails horizontal{};
    horizontal.deltaX = 0.5f;
    viewport.mouseWheelMove (mouseEvent (viewport, {50.0f, 50.0f}, {}), horizontal);
    // A purely horizontal wheel is not reported to the owner, so the count stays at one.
    EXPECT_EQ (wheels.size(), 1u);

    viewport.onWheel = nullptr; // without an owner the viewport scrolls itself
    viewport.mouseWheelMove (mouseEvent (viewport, {50.0f, 50.0f}, {}), vertical);
    // A negative deltaY scrolls down, which raises the view position.
    EXPECT_GT (viewport.getViewPositionY(), 0);
}

TEST (ScrollWatchViewport, ReportsVisibleAreaChanges)
{
    juce::Component content;
    content.setSize (400, 2000);
    ScrollWatchViewport viewport;
    std::vector<juce::Rectangle<int>> areas;
    // Set before the content and size, so the changes they cause may be recorded too; for that
    // reason only the last entry is checked.
    viewport.onVisibleAreaChanged = [&] (const juce::Rectangle<int>& r)
    { areas.push_back (r); };
    viewport.setViewedComponent (&content, false);
    viewport.setSize (200, 300);
    viewport.setViewPosition (0, 500);
    ASSERT_FALSE (areas.empty());
    EXPECT_EQ (areas.back().getY(), 500);
    // Not compared with 300: the content is wider than the view, so a horizontal scroll bar can
    // take some of the height.
    EXPECT_EQ (areas.back().getHeight(), viewport.getViewHeight());
}

//==============================================================================
TEST (FoldChevron, PointsUpUnfoldedAndDownFolded)
{
    FoldChevron chevron ("fold");
    chevron.setSize (40, 24);
    // Renders the arrow at a given fold and scale, and returns the image with the bounds of its
    // ink. The alpha limit of 60 leaves out the faintest edge pixels.
    const auto inkBounds = [&] (float fold, float scale)
    {
        chevron.setFoldAmount (fold);
        chevron.setScale (scale);
        const auto image = editortest::renderComponent (chevron);
        return std::pair{image, editortest::inkBounds (image, [] (juce::Colour c)
                                    { return c.getAlpha() > 60; })};
    };

    // Unfolded the apex (centre column) is the top of the ink; folded it is the bottom.
    const auto [up, upInk] = inkBounds (0.0f, 1.0f);
    const auto [down, downInk] = inkBounds (1.0f, 1.0f);
    // Looks at a strip one pixel wide at x 20, the middle of the 40. The strip keeps the full
    // height, so its rows compare directly with those of the whole ink.
    const auto apexRow = [] (const juce::Image& image)
    { return editortest::inkBounds (image.getClippedImage ({20, 0, 1, 24}), [] (juce::Colour c)
          { return c.getAlpha() > 60; }); };
    EXPECT_EQ (apexRow (up).getY(), upInk.getY());
    EXPECT_EQ (apexRow (down).getBottom(), downInk.getBottom());
    EXPECT_NEAR (upInk.getHeight(), 9 + 2, 2);

    // Halfway it lies flat; the scale widens it.
    EXPECT_LE (inkBounds (0.5f, 1.0f).second.getHeight(), 3);
    // Accepts a width from 28 to 32, since antialiased edges may add or lose a pixel.
    EXPECT_NEAR (inkBounds (0.0f, 1.5f).second.getWidth(), 27 + 3, 2);
    EXPECT_EQ (inkBounds (2.0f, 1.0f).second, downInk); // clamped

    // Idle at 55 % alpha of the accent.
    EXPECT_NEAR (editortest::maxAlpha (up), 0.55 * 255, 3);
}
} // namespace
