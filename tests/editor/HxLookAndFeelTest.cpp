/*
 * Draws buttons, popup menu items and linear sliders with the look-and-feel into images, then
 * checks single pixels, ink bounds or whole-image differences. Button backgrounds and texts are
 * drawn by calling the look-and-feel directly, while sliders are rendered as components. The
 * variants are chosen through named component properties such as "seg", "icon" or "field",
 * together with the toggle and enabled states. These persist on the component, so within a test
 * each step builds on the settings left by the one before. Pixel positions are tied to the
 * component sizes that the tests set.
 */
#include "editor/HxLookAndFeel.h"
#include "editor/Palette.h"
#include "editor/UiFonts.h"

#include "RenderSupport.h"

#include <gtest/gtest.h>

namespace
{
using editortest::channelDistance;

// Holds one look-and-feel and one 100 x 30 button that uses it. Coordinates such as (50, 15) for
// the centre or x = 98 for the right edge assume that size, unless a test resizes the button. The
// destructor detaches the button first, since JUCE expects no component to be using a
// look-and-feel when it is destroyed.
class HxLookAndFeelTest : public ::testing::Test
{
protected:
    HxLookAndFeelTest()
    {
        button.setLookAndFeel (&lookAndFeel);
        button.setSize (100, 30);
    }
    ~HxLookAndFeelTest() override { button.setLookAndFeel (nullptr); }

    // Hover and press are passed as arguments, so no mouse is needed. The colour passed is the
    // untoggled one even for a toggled button, so the accent fill seen in the toggled tests is
    // chosen inside drawButtonBackground.
    juce::Image background (bool highlighted = false, bool down = false)
    {
        return editortest::drawImage (button.getWidth(), button.getHeight(), [&] (juce::Graphics& g)
            { lookAndFeel.drawButtonBackground (g, button, button.findColour (juce::TextButton::buttonColourId), highlighted, down); });
    }

    // Draws the text layer alone on a clear image, so that any alpha found in the result is ink
    // from drawButtonText.
    juce::Image text()
    {
        return editortest::drawImage (button.getWidth(), button.getHeight(), [&] (juce::Graphics& g)
            { lookAndFeel.drawButtonText (g, button, false, false); });
    }

    HxLookAndFeel lookAndFeel;
    juce::TextButton button{"Texte"};
};

TEST_F (HxLookAndFeelTest, RegistersItsColourTable)
{
    // The pairs tie JUCE colour IDs to the palette. The IDs are printed in hexadecimal on failure,
    // which is how JUCE's headers write them.
    const std::pair<int, juce::Colour> table[] = {
        {juce::TooltipWindow::backgroundColourId, Palette::button},
        {juce::TooltipWindow::textColourId, Palette::text},
        {juce::TooltipWindow::outlineColourId, Palette::outline},
        {juce::TextButton::buttonColourId, Palette::button},
        {juce::TextButton::buttonOnColourId, Palette::accent},
        {juce::TextButton::textColourOffId, Palette::text},
        {juce::TextButton::textColourOnId, juce::Colour (0xff08201c)},
        {juce::ComboBox::backgroundColourId, Palette::control},
        {juce::ComboBox::outlineColourId, Palette::outline},
        {juce::ComboBox::textColourId, Palette::textDim},
        {juce::ComboBox::arrowColourId, Palette::textDim},
        {juce::PopupMenu::backgroundColourId, juce::Colour (0xfc25282d)},
        {juce::PopupMenu::textColourId, Palette::text},
        {juce::PopupMenu::highlightedBackgroundColourId, Palette::button},
        {juce::PopupMenu::highlightedTextColourId, Palette::accent},
    };
    for (const auto& [id, colour] : table)
        EXPECT_EQ (lookAndFeel.findColour (id), colour) << std::hex << id;
    // Menu windows must not be opaque, so that their rounded corners stay transparent.
    EXPECT_FALSE (lookAndFeel.findColour (juce::PopupMenu::backgroundColourId).isOpaque());
}

TEST_F (HxLookAndFeelTest, SlideButtonDrawsOnlyAHoverVeil)
{
    button.getProperties().set ("slide", true);
    EXPECT_TRUE (editortest::isBlank (background (false, false)));
    EXPECT_FALSE (editortest::isBlank (background (true, false)));
    // A single veil over a clear image keeps its own alpha, so a hover at 0.06 reads as 15 of 255
    // (15.3 rounded). Pressing raises it to 0.1.
    EXPECT_EQ (background (true, false).getPixelAt (50, 15).getAlpha(), juce::roundToInt (255 * 0.06f));
    EXPECT_EQ (background (true, true).getPixelAt (50, 15).getAlpha(), juce::roundToInt (255 * 0.1f));

    button.setToggleState (true, juce::dontSendNotification);
    EXPECT_TRUE (editortest::isBlank (background (true, false)));

    // The toggle is cleared before the button is disabled. Otherwise the blank result could still
    // come from the toggled state and would say nothing about the disabled one.
    button.setToggleState (false, juce::dontSendNotification);
    button.setEnabled (false);
    EXPECT_TRUE (editortest::isBlank (background (true, false)));
}

struct SegCase
{
    const char* seg;
    bool leftRounded, rightRounded;
};

TEST_F (HxLookAndFeelTest, SegRoundsOnlyTheOuterCornersAndRunsTheSheenToTheSquareEdge)
{
    // An empty value rounds both ends, "l" only the left and "r" only the right, as for the two
    // ends of a joined row. "x" leaves both sides square, as for a button in the middle.
    const SegCase cases[] = {{"", true, true}, {"l", true, false}, {"r", false, true}, {"x", false, false}};
    button.setToggleState (true, juce::dontSendNotification); // the toggled sheen is the brighter one
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.seg);
        button.getProperties().set ("seg", c.seg);
        const auto image = background();
        // A rounded corner leaves its corner pixel clear; a square one fills it.
        EXPECT_EQ (image.getPixelAt (1, 1).getAlpha() < 128, c.leftRounded);
        EXPECT_EQ (image.getPixelAt (98, 1).getAlpha() < 128, c.rightRounded);
        EXPECT_EQ (image.getPixelAt (1, 28).getAlpha() < 128, c.leftRounded);
        EXPECT_EQ (image.getPixelAt (98, 28).getAlpha() < 128, c.rightRounded);
        // The sheen (row 2) reaches the edge only on a square side.
        // The white sheen lifts the accent's low red channel (0x38) by about 44.
        const auto sheenAt = [&] (int x)
        { return image.getPixelAt (x, 2).getRed() - image.getPixelAt (x, 5).getRed() > 20; };
        // Each probe compares row 2 with row 5 of the same column, so the plain fill cancels out,
        // and the limit of 20 is about half the expected lift. Columns 3 and 96 lie close to the
        // edges, where the sheen is present only if that side is square. Column 50 shows that the
        // sheen is there at all.
        EXPECT_EQ (sheenAt (96), ! c.rightRounded);
        EXPECT_EQ (sheenAt (3), ! c.leftRounded);
        EXPECT_TRUE (sheenAt (50));
    }
}

TEST_F (HxLookAndFeelTest, DisabledToggledButtonKeeps40PercentFillAnd45PercentText)
{
    button.setToggleState (true, juce::dontSendNotification);
    button.setEnabled (false);
    const auto centre = background().getPixelAt (50, 15);
    // 0.4 of 255 is 102. The colour is compared separately with its alpha forced to full, and with
    // a wider tolerance, because getting the colour back from a translucent premultiplied pixel
    // loses precision.
    EXPECT_NEAR (centre.getAlpha(), 0.4 * 255, 2);
    EXPECT_LE (channelDistance (centre.withAlpha (1.0f), Palette::accent), 12);

    // The disabled text is measured against the same text when enabled, not against 255, since
    // thin antialiased strokes need not reach full alpha. If the enabled maximum were 255, the
    // disabled one would be about 115.
    const auto disabledAlpha = editortest::maxAlpha (text());
    button.setEnabled (true);
    EXPECT_NEAR (disabledAlpha, 0.45 * editortest::maxAlpha (text()), 3);
}

TEST_F (HxLookAndFeelTest, AbSwitchLightsTheActiveSide)
{
    // A width of 90 splits into three squares of 30 px. Thirds 0 and 2 hold the two sides, and the
    // middle third must never show accent ink.
    button.setSize (90, 30);
    // Requires strong alpha and green well above red, so that faint edges and neutral greys do not
    // count as lit.
    const auto accentInk = [] (juce::Colour c)
    { return c.getAlpha() > 150 && c.getGreen() - c.getRed() > 80; };
    const auto sideLit = [&] (const juce::Image& image, int third)
    { return ! editortest::inkBounds (image.getClippedImage ({third * 30, 0, 30, 30}), accentInk).isEmpty(); };

    // A value of 2 matches neither side and lights none. The text "x" behaves like 0, which is
    // what a juce::var holding such a string gives when read as an integer.
    const std::pair<juce::var, std::pair<bool, bool>> cases[] = {
        {0, {true, false}}, {1, {false, true}}, {2, {false, false}}, {"x", {true, false}}};
    for (const auto& [value, lit] : cases)
    {
        SCOPED_TRACE (value.toString());
        button.getProperties().set ("abActive", value);
        const auto image = text();
        EXPECT_EQ (sideLit (image, 0), lit.first);
        EXPECT_FALSE (sideLit (image, 1));
        EXPECT_EQ (sideLit (image, 2), lit.second);
    }
}

TEST_F (HxLookAndFeelTest, CapitalTextUsesTheLabelFontAndLeftAlignedTheSemiBoldFace)
{
    // Draws the button's text with an explicit font, area and justification as a reference. The
    // comparisons allow no differing pixel, so a change of face, height, margin or alignment in
    // drawButtonText shows up here.
    const auto expected = [&] (const juce::Font& font, juce::Rectangle<int> area, juce::Justification j, float scale)
    {
        return editortest::drawImage (100, 30, [&] (juce::Graphics& g)
            {
                g.setColour (Palette::text);
                g.setFont (font);
                g.drawFittedText (button.getButtonText(), area, j, 1, scale); });
    };

    // An all-capital text takes the label font and mixed case takes the semi-bold UI font, both
    // centred with a margin of 2 px on each side.
    button.setButtonText ("PLUS");
    EXPECT_EQ (editortest::countDifferentPixels (text(), expected (makeLabelFont (12.0f), {2, 0, 96, 30}, juce::Justification::centred, 0.0f), 0), 0);

    button.setButtonText ("Ouvrir");
    EXPECT_EQ (editortest::countDifferentPixels (text(), expected (makeUiFont (12.0f, true), {2, 0, 96, 30}, juce::Justification::centred, 0.0f), 0), 0);

    button.setButtonText ("PLUS");
    // The text is in capitals again, which shows that "leftAligned" takes precedence over the
    // label font.
    button.getProperties().set ("leftAligned", true);
    juce::Font semiBold (getEmbeddedTypeface (1));
    // The height follows the button: 0.72 of 30 is 21.6, which the cap then brings down to 20. The
    // margins grow to 9 px a side, and a long text may be squeezed to 60 % of its width before it
    // is shortened.
    semiBold.setHeight (0.72f * 30.0f);
    semiBold.setHeight (juce::jmin (semiBold.getHeight(), 20.0f));
    EXPECT_EQ (editortest::countDifferentPixels (text(), expected (semiBold, {9, 0, 82, 30}, juce::Justification::centredLeft, 0.6f), 0), 0);
}

TEST_F (HxLookAndFeelTest, ChevronTakesTheRightEndOfTheButton)
{
    button.setButtonText ("PLUS");
    const auto plain = text();
    button.getProperties().set ("chevron", true);
    const auto withChevron = text();
    // The triangle below the middle line, 9 to 17 px from the right.
    EXPECT_GT (withChevron.getPixelAt (87, 14).getAlpha(), 200);
    // x = 87 is 13 px from the right edge, the middle of the triangle's span, and has to be empty
    // when the property is not set.
    EXPECT_EQ (plain.getPixelAt (87, 14).getAlpha(), 0);
    // The text moves left, centred in the narrower area.
    const auto ink = [] (juce::Colour c)
    { return c.getAlpha() > 100; };
    // The strip is cut at 80 px to keep the triangle, which starts at about x = 83, out of the
    // measured text bounds.
    EXPECT_LT (editortest::inkBounds (withChevron.getClippedImage ({0, 0, 80, 30}), ink).getCentreX(),
        editortest::inkBounds (plain, ink).getCentreX());
}

TEST_F (HxLookAndFeelTest, RedoIconMirrorsUndo)
{
    button.setSize (32, 32);
    button.getProperties().set ("icon", "undo");
    const auto undo = text();
    button.getProperties().set ("icon", "redo");
    const auto redo = text();
    // Scaling by -1 maps the icon to negative x, and the shift by 32 brings it back into the
    // image.
    const auto mirrored = editortest::drawImage (32, 32, [&] (juce::Graphics& g)
        { g.drawImageTransformed (undo, juce::AffineTransform::scale (-1.0f, 1.0f).translated (32.0f, 0.0f)); });

    EXPECT_GT (editortest::maxAlpha (undo), 200);
    // The icons must differ from each other and not be blank, or the mirror comparison below would
    // pass without proving anything. That one tolerates up to 4 pixels, as antialiased edges need
    // not mirror exactly.
    EXPECT_GT (editortest::countDifferentPixels (undo, redo, 64), 20);
    EXPECT_LE (editortest::countDifferentPixels (mirrored, redo, 64), 4);
}

TEST_F (HxLookAndFeelTest, UnknownIconDrawsTheEnlargeCorners)
{
    button.setSize (32, 32);
    button.getProperties().set ("icon", "full");
    const auto full = text();
    button.getProperties().set ("icon", "mystery");
    EXPECT_EQ (editortest::countDifferentPixels (full, text(), 0), 0);
    // A known icon has to look different from "full", otherwise the match above could simply mean
    // that the property is ignored.
    button.getProperties().set ("icon", "small");
    EXPECT_GT (editortest::countDifferentPixels (full, text(), 64), 20);
}

TEST_F (HxLookAndFeelTest, PopupMenuSizes)
{
    int w = 0, h = 0;
    // A separator ignores both its text and the standard height of 40 passed in, and comes out 50
    // wide and 9 high.
    lookAndFeel.getIdealPopupMenuItemSize ("x", true, 40, w, h);
    EXPECT_EQ (w, 50);
    EXPECT_EQ (h, 9);

    lookAndFeel.getIdealPopupMenuItemSize ("Remettre les gains à 0", false, 0, w, h);
    EXPECT_EQ (h, 28);
    // The width is the text at 13.5 px, rounded up so that it is not cut, plus fixed room of 28
    // and 40 px.
    EXPECT_EQ (w, 28 + 40 + (int) std::ceil (makeUiFont (13.5f).getStringWidthFloat ("Remettre les gains à 0")));

    // The requested height counts only above the minimum of 28: 0 and 20 both give 28, while 34 is
    // kept.
    lookAndFeel.getIdealPopupMenuItemSize ("x", false, 20, w, h);
    EXPECT_EQ (h, 28);
    lookAndFeel.getIdealPopupMenuItemSize ("x", false, 34, w, h);
    EXPECT_EQ (h, 34);

    EXPECT_EQ (lookAndFeel.getPopupMenuBorderSize(), 6);
}

TEST_F (HxLookAndFeelTest, PopupMenuItemStates)
{
    // Draws one row of 200 x 28 on a clear image. The short text ends well before x = 190, so a
    // pixel there shows only the row's background.
    const auto item = [&] (bool active, bool highlighted, bool ticked)
    {
        return editortest::drawImage (200, 28, [&] (juce::Graphics& g)
            { lookAndFeel.drawPopupMenuItem (g, {0, 0, 200, 28}, false, active, highlighted, ticked, false, "Élément", {}, nullptr, nullptr); });
    };
    // Highlighted and active: the accent veil at 0.18 behind the text.
    EXPECT_EQ (item (true, true, false).getPixelAt (190, 14).getAlpha(), juce::roundToInt (255 * 0.18f));
    // An inactive item gets no veil even under the mouse.
    EXPECT_EQ (item (false, true, false).getPixelAt (190, 14).getAlpha(), 0);

    // Inactive text is dim at 55 %, whatever the highlight.
    EXPECT_NEAR (editortest::maxAlpha (item (false, true, false)), 0.55 * editortest::maxAlpha (item (true, false, false)), 3);
    // The most opaque pixel is used because antialiased edges carry little alpha, and a colour
    // recovered from them is inexact.
    EXPECT_LE (channelDistance (editortest::mostOpaquePixel (item (false, true, false)).withAlpha (1.0f), Palette::textDim), 3);

    // The tick sits in the first 20 px of the column (which starts at 11), in the accent colour.
    const auto ticked = item (true, false, true);
    // The 31 px are the column's start at 11 plus the 20 px of the tick. The last check finds the
    // same strip empty in an unticked row, so the ink measured here is the tick and not the start
    // of the text.
    const auto tickArea = ticked.getClippedImage ({0, 0, 31, 28});
    EXPECT_GT (editortest::maxAlpha (tickArea), 200);
    EXPECT_LE (channelDistance (editortest::mostOpaquePixel (tickArea).withAlpha (1.0f), Palette::accent), 3);
    EXPECT_EQ (editortest::maxAlpha (item (true, false, false).getClippedImage ({0, 0, 31, 28})), 0);
}

juce::Image renderSlider (juce::Slider& slider)
{
    return editortest::renderComponent (slider);
}

TEST_F (HxLookAndFeelTest, LinearSliderValueBarZeroMarkAndField)
{
    juce::Slider slider (juce::Slider::LinearBar, juce::Slider::NoTextBox);
    slider.setLookAndFeel (&lookAndFeel);
    // 40 units over 200 px make 5 px per unit, so 0 lies at x = 50 and 20 at x = 150. The bar is
    // probed on row 4, well above the middle of the slider where the value text is drawn.
    slider.setRange (-10.0, 30.0, 0.1);
    slider.setSize (200, 24);
    const auto trackAt = [] (const juce::Image& image, int x)
    { return image.getPixelAt (x, 4); };
    // The bar is the accent at 0.38 over the background, so the expected colour is the blend of
    // the two.
    const auto barColour = Palette::background.overlaidWith (Palette::accent.withAlpha (0.38f));

    slider.setValue (0.0, juce::dontSendNotification); // at its origin, x = 50
    auto image = renderSlider (slider);
    EXPECT_EQ (trackAt (image, 30), Palette::background);
    EXPECT_EQ (trackAt (image, 75), Palette::background);
    // With the value at its origin the bar has no length, and the brighter pixel at x = 50 can
    // only be the zero mark.
    EXPECT_GT (image.getPixelAt (50, 12).getBrightness(), Palette::background.getBrightness() + 0.15f);

    slider.setValue (20.0, juce::dontSendNotification); // bar from 50 to 150
    image = renderSlider (slider);
    EXPECT_LE (channelDistance (trackAt (image, 140), barColour), 3);
    EXPECT_EQ (trackAt (image, 160), Palette::background);
    EXPECT_EQ (trackAt (image, 40), Palette::background);

    slider.getProperties().set ("fromLeft", true); // bar from the left end, no zero mark
    image = renderSlider (slider);
    EXPECT_LE (channelDistance (trackAt (image, 20), barColour), 3);
    // At the minimum a bar from the left end is empty as well, which leaves x = 50 free to show
    // that the zero mark is gone.
    slider.setValue (-10.0, juce::dontSendNotification);
    image = renderSlider (slider);
    EXPECT_EQ (image.getPixelAt (50, 12), Palette::background);
    EXPECT_EQ (trackAt (image, 20), Palette::background);

    // Removed first, so that what follows depends on "field" alone.
    slider.getProperties().remove ("fromLeft");
    slider.getProperties().set ("field", true); // no bar, no value text, two arrow heads
    slider.setValue (20.0, juce::dontSendNotification);
    image = renderSlider (slider);
    EXPECT_EQ (trackAt (image, 140), Palette::background);
    EXPECT_EQ (image.getPixelAt (100, 12), Palette::background);
    EXPECT_LE (channelDistance (image.getPixelAt (12, 12), Palette::textDim), 40);
    // Column 187 mirrors column 12 in a slider 200 px wide (199 - 12). The wide tolerance allows
    // for the antialiased edges of the arrow heads.
    EXPECT_LE (channelDistance (image.getPixelAt (187, 12), Palette::textDim), 40);

    slider.setLookAndFeel (nullptr);
}

TEST_F (HxLookAndFeelTest, LinearSliderValueTextFitsItsPill)
{
    juce::Slider slider (juce::Slider::LinearBar, juce::Slider::NoTextBox);
    slider.setLookAndFeel (&lookAndFeel);
    slider.setRange (-24.0, 24.0, 0.1);
    slider.setTextValueSuffix (" dB");
    slider.setValue (-12.3, juce::dontSendNotification);
    slider.setSize (160, 26);
    // Inside the 1-pixel frame that juce::Slider itself draws around a bar without a text box.
    const auto image = renderSlider (slider).getClippedImage ({2, 2, 156, 22});
    // Only bright, nearly opaque pixels count as text, so the darker track and pill stay out of
    // the bounds.
    const auto textInk = editortest::inkBounds (image, [] (juce::Colour c)
        { return c.getAlpha() > 200 && c.getBrightness() > 0.5f; });
    // The reference width uses a font height of 0.42 x 25 = 10.5 px.
    const auto width = makeUiFont (0.42f * 25.0f).getStringWidthFloat (slider.getTextFromValue (slider.getValue()));
    ASSERT_FALSE (textInk.isEmpty());
    // Adding 2 undoes the offset of the clipped image, so the centre is compared with 80, half of
    // the slider's width.
    EXPECT_NEAR (textInk.getCentreX() + 2, 80, 2);
    EXPECT_LE (textInk.getWidth(), width + 2);
    // A lower limit as well, so that a text that was cut short or squeezed hard also fails.
    EXPECT_GT (textInk.getWidth(), width * 0.7f);
    slider.setLookAndFeel (nullptr);
}
} // namespace
