// What the editor draws on a tick where only the levels moved: sixteen cards and the meters
// repaint thirty times a second, so their moving parts are copies of cached images rather than
// shapes, and their numbers change only as often as a user can read them.
#include "CountingContext.h"
#include "EditorTestRig.h"
#include "RenderSupport.h"

#include <gtest/gtest.h>

namespace
{
using EditorRepaint = editortest::EditorRig;

/** Paints only what the component itself draws (no children) within clip, counting. */
struct CountedPaint
{
    juce::Image image;
    int paths = 0;
};

CountedPaint paintCounted (juce::Component& c, juce::Rectangle<int> clip)
{
    CountedPaint result{juce::Image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true, juce::SoftwareImageType())};
    editortest::CountingContext context (result.image);
    {
        juce::Graphics g (context);
        g.reduceClipRegion (clip);
        c.paint (g);
    }
    result.paths = context.paths;
    return result;
}

TEST_F (EditorRepaint, MovingLevelsRepaintCardsAndTheStripWithoutShapes)
{
    install (QVTESTGAIN_BUNDLE, 0);
    install (QVTESTGAIN_BUNDLE, 1);
    auto& ed = openEditor (1400, 860);
    ASSERT_FALSE (ed.getLayoutRects().levelStripArea.isEmpty());
    playSine (-30.0f, 0.3);
    ed.runTimerTick();
    auto& card = ed.getCard (1);
    const auto strip = ed.getLayoutRects().levelStripArea.getSmallestIntegerContainer();
    // The first paints draw the images that later ones copy.
    paintCounted (card, card.getLocalBounds());
    paintCounted (ed, strip);

    playSine (-8.0f, 0.3);
    ed.runTimerTick();
    const auto bar = card.getLevelBarArea().getSmallestIntegerContainer().expanded (2);
    const auto cardPaint = paintCounted (card, bar);
    EXPECT_EQ (cardPaint.paths, 0);
    EXPECT_EQ (paintCounted (ed, strip).paths, 0);
}

// The numbers follow the levels on fewer ticks than the bars, but a card shows them from its
// first tick on, and after each change of what it shows.
TEST_F (EditorRepaint, CardsShowTheirDeltaAndSumFromTheirFirstTick)
{
    install (QVTESTGAIN_BUNDLE, 0);
    install (QVTESTGAIN_BUNDLE, 1);
    auto& ed = openEditor (1400, 860);
    playSine (-20.0f, 0.3);
    for (int ticks = 1; ticks <= 2; ++ticks)
    {
        SCOPED_TRACE (ticks);
        ed.runTimerTick();
        auto& card = ed.getCard (1);
        // Between the level bar and the gain control: the delta above, the sum below.
        const int x0 = (int) card.getLevelBarArea().getRight() + 4, x1 = card.gainSlider.getX() - 4;
        ASSERT_GT (x1, x0);
        const auto image = paintCounted (card, card.getLocalBounds()).image;
        const auto ink = editortest::inkBounds (image.getClippedImage ({x0, 0, x1 - x0, card.getHeight()}), [] (juce::Colour c)
            { return c.getBrightness() > 0.55f && c.getSaturation() < 0.2f; });
        EXPECT_GT (ink.getHeight(), card.getHeight() / 3);
    }
}

/** A pixel that a text's grey ink took or left: both colours grey, far apart, one of them light.
    The coloured bars, and the light hold mark that only tints as the bar moves under it, are not. */
bool isTextStroke (juce::Colour a, juce::Colour b)
{
    const auto grey = [] (juce::Colour c)
    { return juce::jmax (c.getRed(), c.getGreen(), c.getBlue()) - juce::jmin (c.getRed(), c.getGreen(), c.getBlue()) < 40; };
    const auto light = [] (juce::Colour c)
    { return juce::jmax (c.getRed(), c.getGreen(), c.getBlue()) > 110; };
    return grey (a) && grey (b) && (light (a) || light (b)) && editortest::channelDistance (a, b) > 40;
}

TEST_F (EditorRepaint, LevelNumbersChangeOnOneTickOutOfThreeWhileTheBarsFollowEveryTick)
{
    install (QVTESTGAIN_BUNDLE, 0);
    auto& ed = openEditor (1400, 860);
    const auto strip = ed.getLayoutRects().levelStripArea;
    ASSERT_FALSE (strip.isEmpty());
    // The rows of the chain's levels fill the strip's left part; its right column (status, info,
    // loudness) is left out, since the CPU figure there follows the clock.
    const auto rows = strip.withWidth (0.55f * strip.getWidth()).getSmallestIntegerContainer();
    // A loud start sets the peak hold, which then stays put while the level falls.
    playSine (-6.0f, 0.5);
    ed.runTimerTick();
    auto previous = paintCounted (ed, rows).image;
    int ticks = 0, ticksWithNewNumbers = 0, ticksWithNewPixels = 0;
    for (float dB = -12.0f; dB > -30.0f; dB -= 2.0f)
    {
        playSine (dB, 1.0 / 30.0);
        ed.runTimerTick();
        const auto now = paintCounted (ed, rows).image;
        bool numbers = false, pixels = false;
        for (int y = rows.getY(); y < rows.getBottom(); ++y)
            for (int x = rows.getX(); x < rows.getRight(); ++x)
            {
                const auto a = previous.getPixelAt (x, y), b = now.getPixelAt (x, y);
                if (a == b)
                    continue;
                pixels = true;
                numbers = numbers || isTextStroke (a, b);
            }
        ++ticks;
        ticksWithNewNumbers += numbers ? 1 : 0;
        ticksWithNewPixels += pixels ? 1 : 0;
        previous = now;
    }
    ASSERT_EQ (ticks, 9);
    EXPECT_EQ (ticksWithNewPixels, ticks);
    EXPECT_GE (ticksWithNewNumbers, 2);
    EXPECT_LE (ticksWithNewNumbers, 3);
}
} // namespace

namespace
{
/** Whether every pixel that differs between a and b lies within one of areas. */
::testing::AssertionResult changesLieWithin (const juce::Image& a, const juce::Image& b, const std::vector<juce::Rectangle<int>>& areas)
{
    const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly), db (b, juce::Image::BitmapData::readOnly);
    int outside = 0;
    juce::Point<int> first;
    for (int y = 0; y < da.height; ++y)
        for (int x = 0; x < da.width; ++x)
            if (da.getPixelColour (x, y) != db.getPixelColour (x, y)
                && std::none_of (areas.begin(), areas.end(), [x, y] (auto r)
                    { return r.contains (x, y); }))
                if (outside++ == 0)
                    first = {x, y};
    if (outside == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << outside << " changed pixels outside the repaints, the first at " << first.toString();
}
} // namespace

// The window clears, paints and sends each rectangle of a frame's region on its own: the bars of
// a column of cards and the connectors between them go as one rectangle, and whatever a tick
// changes lies within what it repaints.
TEST_F (EditorRepaint, MovingLevelsRepaintAColumnOfCardsAsOneRectangleHoldingEveryChange)
{
    for (int slot = 0; slot < 8; ++slot)
        install (QVTESTGAIN_BUNDLE, slot);
    auto& ed = openEditor (1400, 860);
    playSine (-30.0f, 0.5);
    ed.runTimerTick();
    auto before = editortest::renderComponent (ed);
    const auto strip = ed.getLayoutRects().levelStripArea.getSmallestIntegerContainer();
    juce::Rectangle<int> column;
    for (int slot = 0; slot < 8; ++slot)
        column = column.getUnion (ed.getCard (slot).getBounds());
    for (const float dB : {-18.0f, -10.0f, -24.0f, -14.0f})
    {
        SCOPED_TRACE (dB);
        playSine (dB, 0.2);
        ed.runTimerTick();
        const auto after = editortest::renderComponent (ed);
        const auto& areas = ed.getLastLevelRepaints();
        EXPECT_TRUE (changesLieWithin (before, after, areas));
        const auto inColumn = std::count_if (areas.begin(), areas.end(), [column] (auto r)
            { return r.intersects (column); });
        EXPECT_EQ (inColumn, 1);
        // Nothing else moves than the cards and the strip's meters.
        for (const auto r : areas)
            EXPECT_TRUE (r.intersects (column) || r.intersects (strip)) << r.toString();
        before = after;
    }
}

// The strip's numbers and info line sit in places sized for their widest values: a text that
// changes repaints about the width of its old and new versions, not its whole place, and
// still all that changed.
TEST_F (EditorRepaint, StripTextsRepaintAboutTheirOwnWidthAndAllThatChanged)
{
    install (QVTESTGAIN_BUNDLE, 0);
    auto& ed = openEditor (1400, 860);
    const auto strip = ed.getLayoutRects().levelStripArea.getSmallestIntegerContainer();
    ASSERT_FALSE (strip.isEmpty());
    playSine (-30.0f, 1.0);
    ed.runTimerTick();
    auto before = editortest::renderComponent (ed);
    const auto lightGrey = [] (juce::Colour c)
    {
        return juce::jmax (c.getRed(), c.getGreen(), c.getBlue()) > 110 && juce::jmax (c.getRed(), c.getGreen(), c.getBlue()) - juce::jmin (c.getRed(), c.getGreen(), c.getBlue()) < 40;
    };
    const auto coloured = [] (juce::Colour c)
    { return c.getSaturation() > 0.4f && c.getBrightness() > 0.3f; };
    int numbers = 0;
    for (const float dB : {-18.0f, -22.0f, -12.0f, -26.0f, -16.0f, -20.0f})
    {
        playSine (dB, 0.4);
        // The CPU figure of the info line, which is shown anew twice a second.
        processor.cpuLoad.store (0.01f * (float) numbers + (dB < -20.0f ? 0.5f : 0.05f));
        juce::Thread::sleep (260);
        ed.runTimerTick();
        const auto after = editortest::renderComponent (ed);
        EXPECT_TRUE (changesLieWithin (before, after, ed.getLastLevelRepaints()));
        for (const auto r : ed.getLastLevelRepaints())
        {
            if (! strip.contains (r))
                continue;
            const auto a = before.getClippedImage (r), b = after.getClippedImage (r);
            // The bars' stretches hold their lit colours; a number's place only grey ink.
            if (! editortest::inkBounds (a, coloured).isEmpty() || ! editortest::inkBounds (b, coloured).isEmpty())
                continue;
            const auto ink = editortest::inkBounds (a, lightGrey).getUnion (editortest::inkBounds (b, lightGrey));
            if (ink.isEmpty())
                continue;
            ++numbers;
            // A few pixels beside the ink: the glyphs' sides and the rounding of the place.
            EXPECT_LE (r.getWidth(), ink.getWidth() + 16) << r.toString();
        }
        before = after;
    }
    EXPECT_GT (numbers, 0);
}

// A connector's bend is the one shape among its rectangles: filled over its own few rows, its
// edge table is not the height of the whole connector.
TEST_F (EditorRepaint, ConnectorBendsAreFilledOverTheirOwnRows)
{
    for (int slot = 0; slot < 4; ++slot)
        install (QVTESTGAIN_BUNDLE, slot);
    auto& ed = openEditor (1400, 860);
    playSine (-20.0f, 0.5);
    ed.runTimerTick();
    juce::Image image (juce::Image::ARGB, ed.getWidth(), ed.getHeight(), true, juce::SoftwareImageType());
    editortest::CountingContext context (image);
    {
        juce::Graphics g (context);
        static_cast<juce::Component&> (ed).paintOverChildren (g);
    }
    EXPECT_EQ (context.paths, 3);
    EXPECT_LE (context.tallestPathClip, juce::roundToInt (1.5f * ed.getUiScale()) + 3);
}

namespace
{
/** Counts, for every pixel, how many rectangle fills and image copies reach it. */
class LayerCountingContext : public editortest::CountingContext
{
public:
    explicit LayerCountingContext (const juce::Image& target)
        : CountingContext (target)
        , layers ((size_t) (target.getWidth() * target.getHeight()), 0)
        , width (target.getWidth())
    {
    }

    void fillRect (const juce::Rectangle<int>& r, bool replace) override
    {
        count (r);
        CountingContext::fillRect (r, replace);
    }

    void drawImage (const juce::Image& i, const juce::AffineTransform& t) override
    {
        count (i.getBounds().toFloat().transformedBy (t).getSmallestIntegerContainer());
        CountingContext::drawImage (i, t);
    }

    int layersAt (int x, int y) const { return layers[(size_t) (y * width + x)]; }

private:
    void count (juce::Rectangle<int> r)
    {
        const auto area = r.getIntersection (getClipBounds());
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (clipRegionIntersects ({x, y, 1, 1}))
                    ++layers[(size_t) (y * width + x)];
    }

    std::vector<int> layers;
    int width;
};
} // namespace

// A card's lit bar is copied together with the body under it, from one opaque image: no pixel
// of it is filled twice.
TEST_F (EditorRepaint, ACardsLitBarIsFilledOnce)
{
    install (QVTESTGAIN_BUNDLE, 0);
    auto& ed = openEditor (1400, 860);
    playSine (-12.0f, 0.5);
    ed.runTimerTick();
    auto& card = ed.getCard (0);
    const auto bar = card.getLevelBarArea();
    juce::Image image (juce::Image::ARGB, card.getWidth(), card.getHeight(), true, juce::SoftwareImageType());
    LayerCountingContext context (image);
    {
        juce::Graphics g (context);
        card.paint (g);
    }
    // The left half of the lit stretch, clear of the rounded start and of the input's mark.
    const int y = juce::roundToInt (bar.getCentreY());
    int checked = 0;
    for (int x = juce::roundToInt (bar.getX() + bar.getHeight()); x < juce::roundToInt (bar.getX() + 0.3f * bar.getWidth()); ++x, ++checked)
        ASSERT_EQ (context.layersAt (x, y), 1) << x;
    EXPECT_GT (checked, 20);
}
