/*
 * Paints the editor's buttons, popup menus, linear sliders, tooltips and call-out boxes from
 * shapes worked out from the given size at paint time. Variants are chosen by properties read from
 * the component during the paint, so a changed property shows at the next repaint. Button fills
 * and labels take their base colours from the table that the constructor fills, while the menu,
 * slider and tooltip painters read Palette directly. The functions that report sizes for menu
 * items and tooltips rely on the same fonts and margins as the ones that draw them, so both sides
 * have to change together.
 */
#include "editor/HxLookAndFeel.h"

#include "editor/BoxedText.h"
#include "editor/Palette.h"
#include "editor/TooltipLayout.h"
#include "editor/UiFonts.h"

#include <cmath>

namespace
{
// Dark, because a button that is on is filled with the accent colour.
const juce::Colour toggledText{0xff08201c};
// Used for measuring a tooltip and for drawing it. With two different widths the lines would break
// differently and the text would no longer match its box.
constexpr float tooltipMaxWidth = 320.0f;

bool hasFlag (const juce::Component& c, const char* name)
{
    // A name that is not set yields an empty var, which converts to false, so a control sets just
    // the flags it wants.
    return (bool) c.getProperties()[name];
}

// Which corners of a button's body are rounded. left() and right() look at the top corner alone,
// which is enough as long as both corners of a side have the same value, as cornersFor makes them.
struct Corners
{
    bool topLeft = true, topRight = true, bottomLeft = true, bottomRight = true;
    bool left() const noexcept { return topLeft; }
    bool right() const noexcept { return topRight; }
};

// The half "l" keeps its left corners round and gets square ones on the right, where its partner
// joins; "r" is the mirror image. Any other non-empty value makes all four corners square.
Corners cornersFor (const juce::Component& c)
{
    const auto seg = c.getProperties()["seg"].toString();
    if (seg.isEmpty())
        return {};
    const bool l = seg == "l", r = seg == "r";
    return {l, r, l, r};
}

// Icons are drawn around the centre of the button in units of s.
struct IconFrame
{
    // s is the length of one icon unit in pixels, while thickness is in pixels already. With cx =
    // 20 and s = 5, at() puts x = -0.55 at 17.25.
    float cx, cy, s, thickness;
    juce::Point<float> at (float x, float y) const noexcept { return {cx + x * s, cy + y * s}; }
};

void drawUndoRedoIcon (juce::Graphics& g, const IconFrame& f, bool undo)
{
    // Mirrors every x coordinate, so redo is undo flipped about the vertical axis: the arrow's tip
    // is at -1.15 for undo and at 1.15 for redo.
    const float d = undo ? 1.0f : -1.0f;
    juce::Path curve;
    curve.startNewSubPath (f.at (-0.55f * d, -0.55f));
    curve.cubicTo (f.at (0.9f * d, -0.9f), f.at (1.05f * d, 0.95f), f.at (-0.1f * d, 0.75f));
    g.strokePath (curve, juce::PathStrokeType (f.thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    juce::Path head;
    // The base of the head is at 0.35 and the curve starts at 0.55, inside the head, so no gap
    // opens between the two.
    head.addTriangle (f.at (-1.15f * d, -0.55f), f.at (-0.35f * d, -1.15f), f.at (-0.35f * d, 0.05f));
    g.fillPath (head);
}

void drawExportIcon (juce::Graphics& g, const IconFrame& f)
{
    // Shaft, arrow head and open tray are separate subpaths of one path. Each startNewSubPath
    // lifts the pen; without it a line would join the parts.
    juce::Path p;
    p.startNewSubPath (f.at (0.0f, -1.0f));
    p.lineTo (f.at (0.0f, 0.55f));
    p.startNewSubPath (f.at (-0.6f, 0.0f));
    p.lineTo (f.at (0.0f, 0.6f));
    p.lineTo (f.at (0.6f, 0.0f));
    p.startNewSubPath (f.at (-1.0f, 0.55f));
    p.lineTo (f.at (-1.0f, 1.0f));
    p.lineTo (f.at (1.0f, 1.0f));
    p.lineTo (f.at (1.0f, 0.55f));
    g.strokePath (p, juce::PathStrokeType (f.thickness, juce::PathStrokeType::mitered, juce::PathStrokeType::rounded));
}

/** Corner marks: "small" points them outwards from an inner square, "full" inwards from the corners. */
void drawCornerMarksIcon (juce::Graphics& g, const IconFrame& f, bool outwards)
{
    juce::Path p;
    for (const float i : {-1.0f, 1.0f})
    {
        for (const float j : {-1.0f, 1.0f})
        {
            // For i = 1 the outward mark has its corner at 0.35 and its leg ends at 0.9; the
            // inward one has its corner at 1 and its leg ends at 0.45. Both stay within one unit
            // of the centre.
            const float px = outwards ? 0.35f * i : i, py = outwards ? 0.35f * j : j;
            const float leg = outwards ? 0.55f : -0.55f;
            p.startNewSubPath (f.at (px + leg * i, py));
            p.lineTo (f.at (px, py));
            p.lineTo (f.at (px, py + leg * j));
        }
    }
    g.strokePath (p, juce::PathStrokeType (f.thickness, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}

void drawIcon (juce::Graphics& g, const juce::String& icon, float w, float h)
{
    // The shorter side sets the unit, so a wide button does not stretch its icon. At 24 px s is
    // 6.24, and a fifth of that would be a 1.25 px line, so the minimum of 1.6 px applies; it
    // stops mattering at about 31 px.
    const auto s = 0.26f * juce::jmin (w, h);
    const IconFrame frame{w / 2.0f, h / 2.0f, s, juce::jmax (0.2f * s, 1.6f)};
    if (icon == "undo" || icon == "redo")
        drawUndoRedoIcon (g, frame, icon == "undo");
    else if (icon == "export")
        drawExportIcon (g, frame);
    else
        drawCornerMarksIcon (g, frame, icon == "small");
}

// Splits the button into three equal cells, so the letters keep their places whichever is active.
// A value other than 0 or 1 leaves both letters dim.
void drawAbSwitch (juce::Graphics& g, int active, float w, float h)
{
    g.setFont (makeUiFont (juce::jmax (0.42f * h, 12.0f), true));
    const auto third = w / 3.0f;
    g.setColour (active == 0 ? Palette::accent : Palette::textDim);
    g.drawText ("A", juce::Rectangle<float> (0.0f, 0.0f, third, h), juce::Justification::centred, false);
    g.setColour (Palette::textDim.withAlpha (0.6f));
    g.drawText ("/", juce::Rectangle<float> (third, 0.0f, third, h), juce::Justification::centred, false);
    g.setColour (active == 1 ? Palette::accent : Palette::textDim);
    g.drawText ("B", juce::Rectangle<float> (2.0f * third, 0.0f, third, h), juce::Justification::centred, false);
}
} // namespace

HxLookAndFeel::HxLookAndFeel()
{
    setDefaultSansSerifTypeface (getEmbeddedTypeface (0));

    setColour (juce::TooltipWindow::backgroundColourId, Palette::button);
    setColour (juce::TooltipWindow::textColourId, Palette::text);
    setColour (juce::TooltipWindow::outlineColourId, Palette::outline);
    setColour (juce::TextButton::buttonColourId, Palette::button);
    setColour (juce::TextButton::buttonOnColourId, Palette::accent);
    setColour (juce::TextButton::textColourOffId, Palette::text);
    setColour (juce::TextButton::textColourOnId, toggledText);
    setColour (juce::ComboBox::backgroundColourId, Palette::control);
    setColour (juce::ComboBox::outlineColourId, Palette::outline);
    setColour (juce::ComboBox::textColourId, Palette::textDim);
    setColour (juce::ComboBox::arrowColourId, Palette::textDim);
    // Not opaque, so that menu windows are transparent outside their rounded background.
    setColour (juce::PopupMenu::backgroundColourId, Palette::control.withAlpha ((juce::uint8) 252));
    setColour (juce::PopupMenu::textColourId, Palette::text);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, Palette::button);
    setColour (juce::PopupMenu::highlightedTextColourId, Palette::accent);
}

void HxLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
    bool highlighted, bool down)
{
    const auto w = (float) button.getWidth(), h = (float) button.getHeight();
    const bool toggled = button.getToggleState(), enabled = button.isEnabled();

    // The early return leaves the body unpainted, so that what lies behind the segment stays
    // visible. A segment that is on or disabled paints nothing here.
    if (hasFlag (button, "slide"))
    {
        if (highlighted && ! toggled && enabled)
        {
            g.setColour (Palette::white.withAlpha (down ? 0.1f : 0.06f));
            g.fillRoundedRectangle (2.0f, 2.0f, juce::jmax (w - 4.0f, 0.0f), juce::jmax (h - 4.0f, 0.0f), 0.22f * h);
        }
        return;
    }

    // The body is one pixel smaller than the button and starts at 0.5, so the 1 px outline centred
    // on its edge stays inside the bounds. The lower limit of 0 keeps an empty button from
    // producing negative sizes.
    const auto w1 = juce::jmax (w - 1.0f, 0.0f), h1 = juce::jmax (h - 1.0f, 0.0f);
    const auto r = 0.28f * h1;

    auto base = toggled ? button.findColour (juce::TextButton::buttonOnColourId) : backgroundColour;
    // The states add up in this order: hovering brightens, pressing darkens the result, and
    // disabling fades whatever came out. The gradient below starts from the final base.
    if (highlighted)
        base = base.brighter (0.12f);
    if (down)
        base = base.darker (0.15f);
    if (! enabled)
        base = base.withMultipliedAlpha (0.4f);

    const auto corners = cornersFor (button);
    juce::Path body;
    body.addRoundedRectangle (0.5f, 0.5f, w1, h1, r, r, corners.topLeft, corners.topRight, corners.bottomLeft, corners.bottomRight);

    g.setGradientFill (juce::ColourGradient::vertical (base.brighter (0.1f), 0.5f, base.darker (0.1f), h1 + 0.5f));
    g.fillPath (body);

    // The sheen stops where a rounded corner begins. A 101 x 26 button has r = 7, so the line runs
    // from 7.5 to 93.5, or up to 100.5 when the right side is square.
    const auto sheenStart = 0.5f + (corners.left() ? r : 0.0f);
    const auto sheenEnd = w1 + 0.5f - (corners.right() ? r : 0.0f);
    // A button narrower than its two corner radii has no straight stretch left and gets no sheen.
    if (sheenEnd > sheenStart)
    {
        g.setColour (Palette::white.withAlpha (toggled ? 0.22f : 0.06f));
        g.fillRect (juce::Rectangle<float> (sheenStart, 2.0f, sheenEnd - sheenStart, 1.0f));
    }

    g.setColour (toggled ? base.darker (0.3f) : Palette::outline);
    g.strokePath (body, juce::PathStrokeType (1.0f));
}

void HxLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    const auto w = (float) button.getWidth(), h = (float) button.getHeight();
    auto colour = button.findColour (button.getToggleState() ? juce::TextButton::textColourOnId : juce::TextButton::textColourOffId);
    if (! button.isEnabled())
        colour = colour.withMultipliedAlpha (0.45f);
    g.setColour (colour);

    const auto& properties = button.getProperties();
    // Tests for presence and not for the value, because 0 is a meaningful setting: it marks A as
    // active. The switch is looked for before the icon, and the icon before the text, so the first
    // one found wins.
    if (properties.contains ("abActive"))
    {
        drawAbSwitch (g, (int) properties["abActive"], w, h);
        return;
    }

    const auto icon = properties["icon"].toString();
    if (icon.isNotEmpty())
    {
        drawIcon (g, icon, w, h);
        return;
    }

    const auto text = button.getButtonText();
    const bool leftAligned = hasFlag (button, "leftAligned");
    if (leftAligned)
    {
        juce::Font font (getEmbeddedTypeface (1));
        // A 24 px button gets 17.28 px text; from about 28 px upwards the limit of 20 px holds.
        font.setHeight (juce::jlimit (12.0f, 20.0f, (h < 46.0f ? 0.72f : 0.44f) * h));
        g.setFont (font);
    }
    else if (text == text.toUpperCase())
    {
        // Text without lower-case letters counts as upper case, so a label of digits or signs,
        // such as "1/2", takes this font too.
        g.setFont (makeLabelFont (juce::jmax (0.36f * h, 10.5f)));
    }
    else
    {
        g.setFont (makeUiFont (juce::jlimit (12.0f, 40.0f, 0.4f * h), true));
    }

    // Applied on both sides: a left-aligned label in a 40 px high button loses 12 px at either
    // end.
    const int inset = leftAligned ? (int) (0.3f * h) : 2;
    juce::Rectangle<int> area (inset, 0, juce::jmax (button.getWidth() - 2 * inset, 0), juce::jmax (button.getHeight(), 0));

    if (hasFlag (button, "chevron"))
    {
        juce::Path chevron;
        // The arrow spans 17 to 9 px from the right edge. With the inset of 2, taking 16 px off
        // the text area ends it 18 px from that edge, just clear of the arrow. The inner minimum
        // stops the width from going below 0.
        chevron.addTriangle (w - 17.0f, h / 2.0f - 2.0f, w - 9.0f, h / 2.0f - 2.0f, w - 13.0f, h / 2.0f + 3.0f);
        g.fillPath (chevron);
        area.setWidth (area.getWidth() - juce::jmin (area.getWidth(), 16));
    }

    // Through drawBoxedText, so that a check sees a label its button cuts.
    if (leftAligned)
        drawBoxedText (g, text, area.toFloat(), juce::Justification::centredLeft, 0.6f);
    else
        drawBoxedText (g, text, area.toFloat(), juce::Justification::centred, juce::Font::getDefaultMinimumHorizontalScaleFactor());
}

void HxLookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    // Starting at 0.5 and one pixel smaller than the window, so that the outline is not cut at the
    // window's edge.
    const juce::Rectangle<float> area (0.5f, 0.5f, (float) juce::jmax (width - 1, 0), (float) juce::jmax (height - 1, 0));
    g.setColour (Palette::control);
    g.fillRoundedRectangle (area, 10.0f);
    g.setColour (Palette::outline);
    g.drawRoundedRectangle (area, 10.0f, 1.0f);
}

// The drawable is unnamed because no item icon is painted; the column on the left holds the tick
// alone.
void HxLookAndFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
    bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text, const juce::String& shortcutKeyText,
    const juce::Drawable*, const juce::Colour* textColour)
{
    if (isSeparator)
    {
        g.setColour (Palette::outline);
        g.fillRect (juce::Rectangle<float> ((float) area.getX() + 10.0f, (float) area.getY() + (float) (area.getHeight() / 2) - 0.5f,
            (float) area.getWidth() - 20.0f, 1.0f));
        return;
    }

    const juce::Rectangle<float> item ((float) area.getX() + 3.0f, (float) area.getY() + 1.0f,
        (float) juce::jmax (area.getWidth() - 6, 0), (float) juce::jmax (area.getHeight() - 2, 0));

    // Hovering alone is not enough: an inactive item gets no highlight, so it does not look as if
    // it could be chosen.
    if (isHighlighted && isActive)
    {
        g.setColour (Palette::accent.withAlpha (0.18f));
        g.fillRoundedRectangle (item, 6.0f);
    }

    // A colour supplied by the caller takes precedence over the highlight colour, but an inactive
    // item is dimmed whatever colour was picked here.
    auto colour = textColour != nullptr ? *textColour : (isHighlighted && isActive ? Palette::accent : Palette::text);
    if (! isActive)
        colour = Palette::textDim.withAlpha (0.55f);

    // In a row 200 px wide the item is 194, inner 178 and the text column 158, starting at 31. The
    // 20 px for the tick are set aside whether or not the item is ticked, so the texts of a menu
    // line up; the minimum shrinks that column in a very narrow row.
    const auto inner = juce::jmax (item.getWidth() - 16.0f, 0.0f);
    const auto tickWidth = juce::jmin (inner, 20.0f);
    auto textColumn = juce::Rectangle<float> (item.getX() + 8.0f + tickWidth, item.getY(), inner - tickWidth, item.getHeight());
    const auto cy = item.getCentreY();

    if (isTicked)
    {
        const auto m = item.getX() + 8.0f + tickWidth / 2.0f;
        juce::Path tick;
        tick.startNewSubPath (m - 4.0f, cy);
        tick.lineTo (m - 1.0f, cy + 3.5f);
        tick.lineTo (m + 4.5f, cy - 3.5f);
        g.setColour (Palette::accent);
        g.strokePath (tick, juce::PathStrokeType (1.8f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    if (hasSubMenu)
    {
        const auto q = juce::jmin (textColumn.getWidth(), 12.0f);
        const auto n = textColumn.getRight() - q / 2.0f;
        juce::Path arrow;
        arrow.addTriangle (n - 2.5f, cy - 4.0f, n - 2.5f, cy + 4.0f, n + 3.0f, cy);
        g.setColour (colour.withAlpha (0.8f));
        g.fillPath (arrow);
        // Has to come before the shortcut and the text are drawn, since both use what remains of
        // the column and would otherwise run under the arrow.
        textColumn.removeFromRight (q);
    }

    if (shortcutKeyText.isNotEmpty())
    {
        g.setColour (Palette::textDim);
        g.setFont (makeUiFont (12.0f));
        g.drawText (shortcutKeyText, textColumn, juce::Justification::centredRight, true);
    }

    g.setColour (colour);
    g.setFont (makeUiFont (13.5f));
    g.drawFittedText (text, textColumn.toNearestInt(), juce::Justification::centredLeft, 1);
}

juce::Font HxLookAndFeel::getPopupMenuFont()
{
    return makeUiFont (13.5f);
}

void HxLookAndFeel::getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator, int standardMenuItemHeight,
    int& idealWidth, int& idealHeight)
{
    if (isSeparator)
    {
        idealWidth = 50;
        idealHeight = 9;
        return;
    }
    // A missing standard height (0 or less) becomes 28, and smaller positive ones are raised to 28
    // as well.
    idealHeight = standardMenuItemHeight <= 0 ? 28 : juce::jmax (standardMenuItemHeight, 28);
    // A 60 px text in a 28 px row asks for 128 px. Drawing such a row takes 42 px for margins and
    // tick and 12 more for a submenu arrow, which leaves 74 px for the text. The font has to be
    // the one drawPopupMenuItem uses, or this sum is off.
    idealWidth = idealHeight + 40 + (int) std::ceil (makeUiFont (13.5f).getStringWidthFloat (text));
}

int HxLookAndFeel::getPopupMenuBorderSize()
{
    // Keeps the rows clear of the rounded background: a point 6 px in from two edges is about 6.4
    // px from the centre of the corner's arc, well within its radius of 10.
    return 6;
}

// The two unnamed positions belong to sliders with several thumbs; the drawing here knows a single
// value.
void HxLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float, float,
    juce::Slider::SliderStyle, juce::Slider& slider)
{
    const auto x0 = (float) x + 0.5f, y0 = (float) y + 0.5f;
    const auto w1 = (float) juce::jmax (width - 1, 0), h1 = (float) juce::jmax (height - 1, 0);
    const auto r = 0.28f * h1;
    const juce::Rectangle<float> track (x0, y0, w1, h1);
    const bool fromLeft = hasFlag (slider, "fromLeft"), field = hasFlag (slider, "field");
    const bool enabled = slider.isEnabled();

    g.setColour (Palette::background);
    g.fillRoundedRectangle (track, r);

    // The bar grows from the place of the value 0 on the slider's own scale, not from its middle.
    // With a linear range of -24 to 24 over 200 px that place is 100, and a range of -60 to 20
    // moves it to 150.
    const auto origin = fromLeft ? (float) x : (float) x + (float) width * (float) slider.valueToProportionOfLength (0.0);

    // The minimum and the absolute difference let the bar extend to either side of the origin.
    // Half a pixel or less is left out, so a slider resting at 0 shows no sliver.
    if (! field && std::abs (sliderPos - origin) > 0.5f)
    {
        // Restores the clip region at the end of this block; otherwise the zero mark and the
        // outline drawn later would be clipped as well.
        juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (track.toNearestInt());
        g.setColour ((enabled ? Palette::accent : Palette::textDim).withAlpha (0.38f));
        g.fillRect (juce::Rectangle<float> (juce::jmin (sliderPos, origin), y0, std::abs (sliderPos - origin), h1));
    }

    if (! fromLeft)
    {
        g.setColour (Palette::textDim.withAlpha (0.8f));
        // Covers 64 % of the height with 18 % free above and below, and comes after the bar so
        // that it stays visible at the bar's end.
        g.fillRect (juce::Rectangle<float> (origin - 0.5f, y0 + 0.18f * h1, 1.0f, 0.64f * h1));
    }

    g.setColour (field ? Palette::textDim.withAlpha (0.6f) : Palette::outline);
    g.drawRoundedRectangle (track, r, 1.0f);

    // A value field ends here with its two outward-pointing arrows, whose tips are 9 px from the
    // ends; its value text is not painted by this function.
    if (field)
    {
        const auto a = 0.16f * h1, cy = y0 + h1 / 2.0f;
        juce::Path arrows;
        arrows.addTriangle (x0 + 9.0f, cy, x0 + 9.0f + a, cy - a, x0 + 9.0f + a, cy + a);
        arrows.addTriangle (x0 + w1 - 9.0f, cy, x0 + w1 - 9.0f - a, cy - a, x0 + w1 - 9.0f - a, cy + a);
        g.setColour (Palette::textDim);
        g.fillPath (arrows);
        return;
    }

    // Asks the slider for the text, so that its own conversion decides on decimals and units.
    const auto text = slider.getTextFromValue (slider.getValue());
    const auto font = makeUiFont (0.42f * h1);
    // The plate is 5 px wider than the text on either side. It is drawn over the bar and the zero
    // mark and under the text, which keeps the number readable where they cross.
    const auto pw = font.getStringWidthFloat (text) + 10.0f, ph = 0.64f * h1;
    g.setColour (Palette::background.withAlpha (0.88f));
    g.fillRoundedRectangle (x0 + w1 / 2.0f - pw / 2.0f, y0 + h1 / 2.0f - ph / 2.0f, pw, ph, 0.2f * h1);

    g.setFont (font);
    g.setColour (enabled ? Palette::text : Palette::text.withAlpha (0.7f));
    g.drawText (text, track.toNearestInt(), juce::Justification::centred, false);
}

juce::Rectangle<int> HxLookAndFeel::getTooltipBounds (const juce::String& tipText, juce::Point<int> mouse, juce::Rectangle<int> parentArea)
{
    const auto layout = makeTooltipLayout (tipText, tooltipMaxWidth);
    // The 24 and 16 px are twice the margins of 12 and 8 px that drawTooltip leaves around the
    // text. Rounding up keeps a fractional width from cutting the last letter.
    const auto bw = (int) std::ceil (layout.getWidth()) + 24;
    const auto bh = (int) std::ceil (layout.getHeight()) + 16;
    // The tip goes to the roomier side of the pointer. In an area from 0 to 1000 a 200 px tip
    // starts at 124 for a pointer at 100, and at 688 for one at 900.
    const auto x = mouse.x > parentArea.getCentreX() ? mouse.x - bw - 12 : mouse.x + 24;
    const auto y = mouse.y > parentArea.getCentreY() ? mouse.y - bh - 6 : mouse.y + 6;
    // Moves a tip that would still stick out back into the area.
    return juce::Rectangle<int> (x, y, bw, bh).constrainedWithin (parentArea);
}

void HxLookAndFeel::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    const juce::Rectangle<float> box (0.5f, 0.5f, (float) juce::jmax (width - 1, 0), (float) juce::jmax (height - 1, 0));
    g.setColour (Palette::panel.brighter (0.05f));
    g.fillRoundedRectangle (box, 8.0f);
    g.setColour (Palette::outline);
    g.drawRoundedRectangle (box, 8.0f, 1.0f);

    // The layout is built again from the text, as nothing is kept from getTooltipBounds; the
    // height and width passed in merely set the area it is drawn into.
    makeTooltipLayout (text, tooltipMaxWidth)
        .draw (g, juce::Rectangle<float> (12.0f, 8.0f, (float) juce::jmax (width - 24, 0), (float) juce::jmax (height - 16, 0)));
}

// The path is the complete outline of the box, so one fill and one stroke are enough. The image
// JUCE offers as a cache is left untouched, and the shape is painted anew at each call.
void HxLookAndFeel::drawCallOutBoxBackground (juce::CallOutBox&, juce::Graphics& g, const juce::Path& path, juce::Image&)
{
    g.setColour (Palette::control);
    g.fillPath (path);
    g.setColour (Palette::outline);
    g.strokePath (path, juce::PathStrokeType (1.0f));
}
