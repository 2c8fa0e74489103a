/*
 * Renders the logo's parts into off-screen images and judges them by which pixels carry ink. Two
 * colour predicates tell accent ink from other ink, and the tests compare the bounds of that ink
 * with positions worked out from the layout in units of e. The Logo struct holds the area, scale
 * and font shared by the tests of the complete logo; the maker line, the dashed ring and the mark
 * are also drawn on their own.
 */
#include "editor/BrandLogo.h"
#include "editor/Palette.h"
#include "editor/UiFonts.h"

#include "RenderSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
bool isInk (juce::Colour c)
{
    // Half coverage is the limit, so faint antialiased fringes do not widen the measured bounds;
    // the tolerances of about a pixel absorb the rest.
    return c.getAlpha() > 128;
}

bool isAccentInk (juce::Colour c)
{
    // The accent has far more green than red, while grey text has nearly equal channels, so a gap
    // above 60 picks out the accent parts alone.
    return c.getAlpha() > 128 && c.getGreen() - c.getRed() > 60;
}

struct Logo
{
    // One layout unit is two pixels here, so the area is 600 by 68 pixels and its middle line lies
    // at y = 54.
    static constexpr float e = 2.0f;
    juce::Rectangle<float> area{10.0f, 20.0f, 300.0f * e, 34.0f * e};
    float yc() const { return area.getCentreY(); }

    // The image is larger than the area on every side, so ink that strays outside the area still
    // shows up in the bounds.
    juce::Image draw (float fold, bool showMaker) const
    {
        return editortest::drawImage (640, 120, [&] (juce::Graphics& g)
            { drawBrandLogo (g, area, e, fold, makeUiFont (8.5f * e, true), showMaker); });
    }

    /** The part of the image at rows from y0 to y1 (absolute). */
    static juce::Image rows (const juce::Image& image, int x0, int x1, int y0, int y1)
    {
        // The clipped image has its own origin, so bounds measured in it are relative to (x0, y0)
        // and must be moved back before they are compared with absolute positions.
        return image.getClippedImage ({x0, y0, x1 - x0, y1 - y0});
    }
};

TEST (BrandLogo, FoldingFromHalfwayDropsTheMarkAndTheMakerLine)
{
    const Logo logo;
    const auto yc = (int) logo.yc();
    // Above the wordmark (which is 17 e high around the middle) only the mark draws.
    const auto markBand = [&] (const juce::Image& image)
    { return Logo::rows (image, 0, 100, yc - 34, yc - 20); };
    // Below the wordmark only the maker line draws.
    const auto makerBand = [&] (const juce::Image& image)
    { return Logo::rows (image, 0, 640, yc + 20, 120); };

    // 0.49 and 0.5 lie on either side of the switch, which pins the limit itself as belonging to
    // the folded state.
    const auto open = logo.draw (0.49f, true);
    EXPECT_FALSE (editortest::inkBounds (markBand (open), isAccentInk).isEmpty());
    EXPECT_FALSE (editortest::inkBounds (makerBand (open), isInk).isEmpty());

    const auto folded = logo.draw (0.5f, true);
    // Ink of any colour counts here, which is stricter than the accent test used for the open
    // logo.
    EXPECT_TRUE (editortest::inkBounds (markBand (folded), isInk).isEmpty());
    EXPECT_TRUE (editortest::inkBounds (makerBand (folded), isInk).isEmpty());
}

TEST (BrandLogo, WordmarkIsCentredOnTheMiddleLineUnlessTheMakerLineLiftsIt)
{
    const Logo logo;
    // The wordmark is designed 60 units high and drawn 17 e high, so one unit is 34 / 60, about
    // 0.567 pixels.
    const auto u = Logo::e * 17.0f / 60.0f;
    // The first letter starts after 34 e, a gap of 10 e and 16 units of its own: 10 + 68 + 20 +
    // 9.07 gives about 107.1.
    const auto x0 = logo.area.getX() + 34.0f * Logo::e + 10.0f * Logo::e + 16.0f * u;
    // Starting two pixels before the wordmark, at 105, cuts the mark off but would still show a
    // wordmark that begins slightly too early.
    const auto clipX = (int) x0 - 2;
    // The strip ends at row 72, just under the unlifted wordmark's bottom at 71, which keeps the
    // maker line out of the bounds. The translation undoes the horizontal clip.
    const auto wordmarkInk = [&] (const juce::Image& image)
    { return editortest::inkBounds (Logo::rows (image, clipX, 640, 0, (int) logo.yc() + 18), isInk).toFloat().translated ((float) clipX, 0.0f); };

    const auto alone = wordmarkInk (logo.draw (0.0f, false));
    EXPECT_NEAR (alone.getCentreY(), logo.yc(), 1.0f);
    EXPECT_NEAR (alone.getHeight(), 60.0f * u, 1.5f);
    // 458 units wide, so that its centre is the maker line's 229.
    EXPECT_NEAR (alone.getX(), x0, 1.0f);
    EXPECT_NEAR (alone.getWidth(), 458.0f * u, 1.5f);

    const auto lifted = wordmarkInk (logo.draw (0.0f, true));
    // Making room for the maker line moves the wordmark up by 3 e, from y = 54 to y = 48.
    EXPECT_NEAR (lifted.getCentreY(), logo.yc() - 3.0f * Logo::e, 1.0f);
}

TEST (BrandLogo, MakerLineIsSymmetricAboutItsCentre)
{
    for (const float height : {12.0f, 17.0f, 26.0f})
    {
        SCOPED_TRACE (height);
        const auto image = editortest::drawImage (400, 60, [&] (juce::Graphics& g)
            { drawMakerLine (g, makeUiFont (height, true), 200.0f, 30.0f, 1.5f); });
        // These bounds run from the left end of one rule to the right end of the other, so their
        // centre is off as soon as one rule is longer or further out.
        const auto rules = editortest::inkBounds (image, isAccentInk).toFloat();
        ASSERT_FALSE (rules.isEmpty());
        EXPECT_NEAR (rules.getCentreX(), 200.0f, 1.0f);
        // The text itself sits between the rules (its trailing letter spacing shifts its ink a little left).
        const auto grey = editortest::inkBounds (image, [] (juce::Colour c)
            { return c.getAlpha() > 128 && std::abs (c.getGreen() - c.getRed()) < 20; });
        ASSERT_FALSE (grey.isEmpty());
        EXPECT_LT (rules.getX(), grey.getX());
        EXPECT_GT (rules.getRight(), grey.getRight());
    }
}

TEST (BrandLogo, DashedRingPatternStartsAtThreeOClockShiftedByThePhase)
{
    // The circle is about 245 units long and the pattern repeats every 50 + 14.6 = 64.6 units.
    constexpr float cx = 60.0f, cy = 60.0f, r = 39.0f;
    const auto ring = [&] (float phase)
    {
        return editortest::drawImage (120, 120, [&] (juce::Graphics& g)
            {
                g.setColour (Palette::accent);
                drawDashedRing (g, cx, cy, r, 3.4f, 50.0f, 14.6f, phase); });
    };
    // A point g units along the circle, clockwise from three o'clock.
    const auto litAt = [&] (const juce::Image& image, float g)
    {
        // Arc length over radius is the angle in radians. Image y grows downwards, so a positive
        // angle turns clockwise.
        const auto angle = g / r;
        return image.getPixelAt ((int) std::floor (cx + r * std::cos (angle)), (int) std::floor (cy + r * std::sin (angle))).getAlpha() > 128;
    };

    // A point g reads the pattern at g minus the phase. With -7.3, 46 reads 53.3, in the gap, and
    // 60 reads 67.3, which wraps to 2.7, in a dash. With +7.3, 3 reads -4.3, which wraps to 60.3,
    // in the gap.
    const auto zero = ring (0.0f), negative = ring (-7.3f), positive = ring (7.3f);
    EXPECT_TRUE (litAt (zero, 3.0f));
    EXPECT_TRUE (litAt (zero, 46.0f));
    EXPECT_FALSE (litAt (zero, 57.0f));
    // −7.3: the first dash starts 7.3 units into the pattern, so it is cut short.
    EXPECT_TRUE (litAt (negative, 3.0f));
    EXPECT_FALSE (litAt (negative, 46.0f));
    EXPECT_TRUE (litAt (negative, 60.0f));
    // +7.3: the circle starts in a gap.
    EXPECT_FALSE (litAt (positive, 3.0f));
    EXPECT_TRUE (litAt (positive, 10.0f));
}

TEST (BrandLogo, MarkFillsItsSquareAndIsDrawnInTheAccent)
{
    const auto image = editortest::drawImage (140, 140, [] (juce::Graphics& g)
        { drawLogoMark (g, 10.0f, 10.0f, 120.0f); });
    const auto ink = editortest::inkBounds (image, isInk);
    // The ink keeps 3 pixels clear of each side of the 120 pixel square, so it runs from 13 to 127
    // both ways.
    EXPECT_NEAR (ink.getX(), 10 + 3, 1);
    EXPECT_NEAR (ink.getRight(), 130 - 3, 1);
    EXPECT_NEAR (ink.getY(), 10 + 3, 1);
    EXPECT_NEAR (ink.getBottom(), 130 - 3, 1);
    EXPECT_LE (editortest::channelDistance (image.getPixelAt (70, 70), Palette::accent), 2); // centre dot
    EXPECT_LE (editortest::channelDistance (image.getPixelAt (70, 35), Palette::accent), 2); // crosshair tick
}
} // namespace
