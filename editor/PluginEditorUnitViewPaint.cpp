/*
 * Lays out and paints a unit card, either as a compact row or as a header above an embedded
 * plug-in editor. resized computes the child bounds and the areas that paint later draws into, so
 * it must run after each change of size, layout or expansion. paint draws the body first, from an
 * image that paintBody rebuilds only when its key changes, and then the levels and texts that
 * move. The lit part of the compact bar has its own cached image, made from the body image, so it
 * depends on paintBody having run before it.
 */
#include "editor/PluginEditor.h"

#include "editor/BoxedText.h"
#include "editor/CardColumns.h"
#include "editor/Formatters.h"
#include "editor/LevelBars.h"
#include "editor/Palette.h"
#include "editor/UiFonts.h"

namespace
{
// Position and size are rounded separately, so the right edge can differ from the rounded sum: x
// 10.4 and w 20.4 end at 10 + 20 = 30, although 30.8 rounds to 31.
juce::Rectangle<int> roundRect (float x, float y, float w, float h)
{
    return {juce::roundToInt (x), juce::roundToInt (y), juce::roundToInt (w), juce::roundToInt (h)};
}

// Largest area, in pixels, that drawBodyImage copies with a tiled fill: 100 by 40 still is, 100 by
// 41 is not.
constexpr int tiledCopyMaxPixels = 4000;

juce::Colour stripeColour (int rackStage, int type)
{
    // A card outside a rack takes the accent colour whatever type is passed.
    if (rackStage < 0)
        return Palette::accent;
    switch (type)
    {
        case 1:
            return juce::Colour (0xff7fcf6e);
        case 3:
            return juce::Colour (0xff6aa8ff);
        case 2:
            return juce::Colour (0xffb98cff);
        default:
            return juce::Colour (0xffdc8ab4);
    }
}
} // namespace

void PluginEditor::UnitView::resized()
{
    const float W = (float) getWidth(), H = (float) getHeight(), s = scale();
    // Each layout fills only some of these areas, so all are emptied first; otherwise one left by
    // the other layout could still be drawn into or grabbed.
    gripArea = meterArea = deltaArea = inputBarArea = outputBarArea = learnLabelArea = {};

    if (! showsEmbeddedEditor())
    {
        showEditorButton.setBounds ({});
        // The row's controls leave 14 % of the height free above and below: with H = 100 they
        // start at y = 14 and are 72 high.
        const float m = 0.14f * H;
        const int y = juce::roundToInt (m), h = juce::roundToInt (H - 2.0f * m);
        // The grip's share of the width has a floor of 5 %. At scale 1 outside a rack, a card 800
        // wide gets 52 / 800 = 0.065, and one 1300 wide gets 0.05 instead of 0.04.
        const float f = juce::jmax ((inRack ? 20.0f : 52.0f) * s / juce::jmax (W, 1.0f), 0.05f);
        gripFraction = f;
        gripArea = {0.0f, 0.0f, f * W, H};
        const auto c = getCardColumns (W < 900.0f * s, W, W < 500.0f);
        // Below 500 pixels paint leaves the level bar out, so the name runs on to just before the
        // right end of the bar's column.
        const float e = W < 500.0f ? c[1] - 0.01f : c[13];
        nameButton.setBounds (juce::roundToInt (f * W), y, juce::roundToInt ((e - f) * W), h);
        meterArea = juce::Rectangle<int> (juce::roundToInt (c[0] * W), y, juce::roundToInt ((c[1] - c[0]) * W), h).toFloat();
        deltaArea = juce::Rectangle<int> (juce::roundToInt (c[2] * W), y, juce::roundToInt ((c[3] - c[2]) * W), h).toFloat();
        gainSlider.setBounds (juce::roundToInt (c[4] * W), y, juce::roundToInt ((c[5] - c[4]) * W), h);
        // The toggle is a square of at most 24 pixels, centred in its column: in a column 40 wide
        // it starts 8 pixels in.
        const int q = juce::jmin (h, 24);
        learnToggle.setBounds (juce::roundToInt (c[6] * W) + (juce::roundToInt ((c[7] - c[6]) * W) - q) / 2, y + (h - q) / 2, q, q);
        bypassButton.setBounds (juce::roundToInt (c[8] * W), y, juce::roundToInt ((c[9] - c[8]) * W), h);
        removeButton.setBounds (juce::roundToInt (c[10] * W), y, juce::roundToInt ((c[11] - c[10]) * W), h);
        rackButton.setBounds (juce::roundToInt (c[12] * W), y, juce::roundToInt ((c[11] - c[12]) * W), h);
        return;
    }

    // The header grows with the expansion: at scale 1 it is 48 high at 0.5 and 96 when fully open.
    const float hh = 96.0f * s * expansion, R = W - 12.0f * s;
    if (expansion < 0.999f)
    {
        // While the header is still moving, its controls get empty bounds, as they would not fit
        // in it, and paint leaves its content out too. The hosted editor follows the header's
        // lower edge. gripArea stays empty, so no drag can start from it.
        for (juce::Component* comp : {(juce::Component*) &removeButton, (juce::Component*) &bypassButton, (juce::Component*) &nameButton,
                 (juce::Component*) &learnToggle, (juce::Component*) &gainSlider, (juce::Component*) &showEditorButton})
            comp->setBounds ({});
        placeHostedEditor (hh);
        return;
    }
    placeHostedEditor (hh);
    gripFraction = juce::jmax (52.0f * s / juce::jmax (W, 1.0f), 0.05f);
    gripArea = {0.0f, 0.0f, 52.0f * s, hh};
    inputBarArea = {60.0f * s, 12.0f * s, 14.0f * s, hh - 24.0f * s - 14.0f * s};
    outputBarArea = {82.0f * s, 12.0f * s, 14.0f * s, hh - 24.0f * s - 14.0f * s};
    removeButton.setBounds (roundRect (R - 34.0f * s, 12.0f * s, 34.0f * s, 30.0f * s));
    // The top row is placed from the right edge inwards. At scale 1 and W = 1000, R is 988, the
    // remove button starts at 954 and the bypass button at 876; the name takes 118 to 868, which
    // leaves a gap of 8.
    const float xb = R - 34.0f * s - 8.0f * s - 70.0f * s;
    bypassButton.setBounds (roundRect (xb, 12.0f * s, 70.0f * s, 30.0f * s));
    nameButton.setBounds (roundRect (118.0f * s, 12.0f * s, juce::jmax (xb - 8.0f * s - 118.0f * s, 40.0f * s), 30.0f * s));
    learnToggle.setBounds (roundRect (118.0f * s, 54.0f * s, 28.0f * s, 28.0f * s));
    learnLabelArea = {150.0f * s, 54.0f * s, 60.0f * s, 28.0f * s};
    // The slider takes what the delta text needs not, between 80 and 420 at scale 1. With R = 988,
    // 988 - 216 - 120 = 652 is cut to 420, so deltaArea starts at 650 and the editor button at
    // 762.
    const float g = juce::jmin (juce::jmax (R - 216.0f * s - 120.0f * s, 80.0f * s), 420.0f * s);
    gainSlider.setBounds (roundRect (216.0f * s, 54.0f * s, g, 28.0f * s));
    deltaArea = {216.0f * s + g + 14.0f * s, 54.0f * s, 104.0f * s, 28.0f * s};
    const float xs = deltaArea.getX() + 104.0f * s + 8.0f * s;
    showEditorButton.setBounds (roundRect (xs, 54.0f * s, juce::jmax (juce::jmin (R - xs, 210.0f * s), 60.0f * s), 28.0f * s));
}

void PluginEditor::UnitView::paint (juce::Graphics& g)
{
    const float W = (float) getWidth(), H = (float) getHeight(), s = scale();
    const bool expandedLayout = showsEmbeddedEditor();
    const int rack = getRackStage();
    const bool active = rack >= 0 || unit().hasPlugin.load();
    const bool collapsing = expandedLayout && expansion < 0.999f;

    float m, bodyH, r, hh;
    if (expandedLayout)
    {
        m = 2.0f * s;
        bodyH = juce::jmax (H - 4.0f * s, 0.0f);
        r = 14.0f * s;
        // The header inside the body is 4 units shorter than the one in resized, and is held at 0
        // while the expansion is near its start.
        hh = juce::jmax (96.0f * s * expansion - 4.0f * s, 0.0f);
    }
    else
    {
        m = (inRack ? 0.02f : 0.045f) * H;
        bodyH = juce::jmax (H - 2.0f * m, 0.0f);
        r = bodyH * (inRack ? 0.1f : 0.18f);
        hh = bodyH;
    }

    // After a refresh the card paints the levels kept from it, so they agree with the kept texts;
    // before the first one they are read here.
    float in = shownIn, out = shownOut;
    if (! levelsRead)
        readLevels (in, out);
    const bool byp = bypassButton.getToggleState();

    // The compact bar's lit part is copied with the body under it from one opaque image, so
    // that no pixel of it is drawn twice.
    const bool litFromCache = active && ! expandedLayout && getWidth() > 499 && std::abs (g.getInternalContext().getPhysicalPixelScaleFactor() - 1.0f) < 0.001f;
    const auto lit = litFromCache ? getHorizontalLevelBarLitArea (getCompactBar(), out).getIntersection (getLocalBounds()) : juce::Rectangle<int>();
    {
        juce::Graphics::ScopedSaveState save (g);
        // The area cut out here is filled by paintLitBarFromCache further down. Both depend on
        // litFromCache, and if only one of them ran, the area would stay unpainted or be painted
        // twice.
        if (! lit.isEmpty())
            g.excludeClipRegion (lit);
        paintBody (g, m, bodyH, r, hh, active, collapsing);
    }

    if (! active)
        return;
    // A level at or below -99 counts as no signal, and the difference is then 0. With -18 in and
    // -12 out it is +6.
    const float delta = (in > -99.0f && out > -99.0f) ? out - in : 0.0f;

    if (expandedLayout)
    {
        if (! collapsing)
            paintExpandedHeader (g, in, out, byp);
        return;
    }

    const auto area = meterArea;
    const float b = 0.42f * area.getHeight();
    const auto bar = getCompactBar();
    if (getWidth() > 499)
    {
        if (litFromCache)
            paintLitBarFromCache (g, lit, byp);
        else
            drawHorizontalLevelBarLitPart (g, bar, out, byp, true);
        if (in > -99.0f)
        {
            // The bar shows the output level; this mark, 2 pixels wide and centred on its level,
            // shows the input on the same scale.
            g.setColour (Palette::text.withAlpha (byp ? 0.4f : 0.95f));
            g.fillRect (juce::Rectangle<float> (area.getX() + levelBarProportion (in) * area.getWidth() - 1.0f,
                bar.getY() - 0.35f * b, 2.0f, 1.7f * b));
        }
    }

    const bool sumLine = topLevel && ! inRack && ! byp;
    // With a sum line below it, the delta text keeps the upper 70 % of its area: of 72 pixels,
    // 50.4 go to the delta and 21.6 to the sum.
    const auto deltaBox = sumLine ? deltaArea.withHeight (0.7f * deltaArea.getHeight()) : deltaArea;
    g.setColour (byp ? Palette::textDim : Palette::text);
    g.setFont (makeUiFont (0.4f * deltaArea.getHeight()));
    drawBoxedText (g, shownDeltaText (delta), deltaBox.toNearestInt().toFloat(), juce::Justification::centred, 0.6f);
    if (sumLine)
    {
        // The sum compares this card's output with the processor's input meter, not with the
        // card's own input: -11 out against a reference of -14 gives a change of 3.
        const float reference = levelsRead ? shownReference : readMeter (editor.getProcessor().inputMeter, editor.getMeterModeIndex());
        auto sum = (out > -99.0f && reference > -99.0f) ? formatLevelChange (out - reference, true) : juce::String::fromUTF8 ("–");
        // The kept text marks a missing value with a lone hyphen, which is replaced so that it
        // looks the same as the dash of the live path.
        if (levelsRead)
            sum = shownLevels.sum[0] == '-' && shownLevels.sum[1] == 0 ? juce::String::fromUTF8 ("–") : juce::String (shownLevels.sum.data());
        g.setColour (Palette::textDim);
        g.setFont (makeUiFont (juce::jmax (0.22f * deltaArea.getHeight(), 12.0f)));
        const auto box = deltaArea.withTrimmedTop (0.7f * deltaArea.getHeight());
        drawBoxedText (g, juce::String::fromUTF8 ("Σ ") + sum, box.toNearestInt().toFloat(), juce::Justification::centred, 0.6f);
    }

    if (rack >= 0 && getWidth() > 499)
    {
        auto& p = editor.getProcessor();
        // A rate of 0 or less would spoil the division, so 48000 stands in for it. At that rate
        // 480 samples read as 10.0 ms.
        const double rate = p.getPreparedSampleRate() > 0.0 ? p.getPreparedSampleRate() : 48000.0;
        g.setColour (Palette::textDim);
        g.setFont (makeUiFont (11.0f));
        drawBoxedText (g, "Latence " + formatFixed (p.getStages()[rack].latency.load() * 1000.0 / rate, 1) + " ms", juce::Rectangle<float> (area.getX(), bar.getBottom() + 1.0f, area.getWidth(), 14.0f), juce::Justification::centredLeft);
    }
}

void PluginEditor::UnitView::paintBody (juce::Graphics& g, float m, float bodyH, float r, float hh, bool active, bool collapsing)
{
    const float W = (float) getWidth(), H = (float) getHeight(), s = scale();
    const int rack = getRackStage();
    const int type = rack >= 0 ? editor.getProcessor().getStages()[rack].type.load() : 0;
    // The lower limit keeps the image size and the later 1 / k usable.
    const float k = juce::jmax (0.01f, g.getInternalContext().getPhysicalPixelScaleFactor());
    // An opaque card carries the editor's background under it, so that a repaint of its levels
    // copies one image instead of blending the card over the background. In the chain's
    // columns the background is in the image; in the scrolling card list it moves under the
    // card, so only the rows the body leaves uncovered get it live.
    const bool opaque = isOpaque();
    const bool carriesBackground = opaque && getParentComponent() == &editor;
    const bool overList = opaque && ! carriesBackground;
    // Around the plug-in's window the card takes on the window's own edge colours.
    const bool edges = active && showsEmbeddedEditor() && edgeColours.valid && hostedEditorShown && hostedEditor != nullptr;
    // A change in any of these values rebuilds the image, so each step of a hover or press
    // animation does. A negative x tells the two cases without a carried background apart. The
    // editor's size is packed into one number: 1200 by 800 gives 1200 * 4096 + 800 = 4916000. That
    // is unique and exact in a float as long as both sides stay below 4096.
    const std::array<float, 15> key{W, H, s, k, hoverAmount, pressAmount, (float) rack, (float) type, active ? 1.0f : 0.0f,
        collapsing ? 1.0f : 0.0f, m, hh, carriesBackground ? (float) getX() : (overList ? -2.0f : -1.0f), (float) getY(), carriesBackground ? (float) (editor.getWidth() * 4096 + editor.getHeight()) : 0.0f};
    // Colours are compared as whole integers, since a float cannot hold every 32-bit value
    // exactly.
    const std::array<juce::uint32, 3> edgeKey{edges ? 1u : 0u, edges ? edgeColours.left.getARGB() : 0u, edges ? edgeColours.right.getARGB() : 0u};
    if (bodyCache.isNull() || key != bodyCacheKey || edgeKey != bodyCacheEdgeKey)
    {
        bodyCacheKey = key;
        bodyCacheEdgeKey = edgeKey;
        // Rounded up so that a part pixel at the edge still has room: 333 wide at k = 1.5 is 499.5
        // and gets 500 pixels.
        const int iw = juce::jmax (1, (int) std::ceil (W * k)), ih = juce::jmax (1, (int) std::ceil (H * k));
        // With the background drawn in, no pixel needs alpha, so RGB is enough. Otherwise ARGB
        // keeps what lies outside the rounded corners transparent.
        bodyCache = juce::Image (carriesBackground ? juce::Image::RGB : juce::Image::ARGB, iw, ih, true, juce::SoftwareImageType());
        {
            juce::Graphics cg (bodyCache);
            cg.addTransform (juce::AffineTransform::scale (k));
            if (carriesBackground)
                editor.paintBackground (cg, getPosition());
            paintBodyDirect (cg, m, bodyH, r, hh, active, collapsing);
            if (edges)
            {
                // The edge colours fill the body from the header's lower edge down, running from
                // the left colour to the right one. Only the lower corners are rounded, to follow
                // the body's outline.
                const float top = m + hh;
                const auto below = juce::Rectangle<float> (0.0f, top, W, juce::jmax (m + bodyH - top, 0.0f));
                if (! below.isEmpty())
                {
                    cg.setGradientFill (juce::ColourGradient (edgeColours.left, below.getX(), 0.0f, edgeColours.right, below.getRight(), 0.0f, false));
                    juce::Path p;
                    p.addRoundedRectangle (below.getX(), below.getY(), below.getWidth(), below.getHeight(), r, r, false, false, true, true);
                    cg.fillPath (p);
                }
            }
        }
        // The parts belong to the image just replaced. They are found again only at scale 1, where
        // a pixel of the image is also a unit of the card's coordinates.
        bodyOpaque = {};
        opaqueParts.clear();
        if (overList && std::abs (k - 1.0f) < 0.001f)
            keepOpaqueParts();
    }

    {
        juce::Graphics::ScopedSaveState save (g);
        // The solid parts are cut out first, so the live background and the blended image are
        // drawn only in what remains, chiefly the margins and corners. The loop after this block
        // fills the parts themselves.
        for (const auto& part : opaqueParts)
            g.excludeClipRegion (part);
        if (overList && ! g.isClipEmpty())
            editor.paintBackground (g, editor.getLocalPoint (this, juce::Point<int>()));
        drawBodyImage (g, k);
    }
    for (const auto& area : opaqueParts)
    {
        const auto part = g.getClipBounds().getIntersection (area);
        if (! part.isEmpty())
            g.drawImageAt (bodyOpaque.getClippedImage (part), part.getX(), part.getY());
    }
}

void PluginEditor::UnitView::keepOpaqueParts()
{
    // What the body covers is copied as it is, with no blending and no background under it:
    // the rows it covers whole, and between the rounded corners the rows above and below.
    const juce::Image::BitmapData data (bodyCache, juce::Image::BitmapData::readOnly);
    // Reading a pixel as PixelARGB relies on the image being ARGB, which holds because paintBody
    // calls this only when the card carries no background.
    const auto solid = [&data] (int x, int y)
    { return reinterpret_cast<const juce::PixelARGB*> (data.getPixelPointer (x, y))->getAlpha() == 255; };
    const auto solidRow = [&] (int y)
    {
        for (int x = 0; x < data.width; ++x)
            if (! solid (x, y))
                return false;
        return true;
    };
    // Finds the first unbroken run of rows that are solid over the full width. bottom is one past
    // the last of them, so rows 13 to 86 give 13 and 87, a height of 74.
    int top = -1, bottom = -1;
    for (int y = 0; y < data.height; ++y)
    {
        if (solidRow (y))
        {
            top = top < 0 ? y : top;
            bottom = y + 1;
        }
        else if (top >= 0)
            break;
    }
    if (top < 0)
        return;
    opaqueParts.add ({0, top, data.width, bottom - top});

    // Going away from the band, the solid span around the centre narrows at the corners.
    const int centre = data.width / 2;
    // The first pass goes up from the band, the second down, each until the centre pixel is no
    // longer solid.
    for (const int step : {-1, 1})
    {
        int left = 0, right = data.width, rows = 0;
        for (int y = step < 0 ? top - 1 : bottom; y >= 0 && y < data.height && solid (centre, y); y += step, ++rows)
        {
            // The span grows outwards from the centre but stops at the limits of the row before,
            // so it can only narrow. The last span is therefore solid in every row passed, and one
            // rectangle covers them all: spans 5 to 95 and then 10 to 90 give two rows of 10 to
            // 90. The pixels left at the sides go through the blended drawing.
            int l = centre, r = centre + 1;
            while (l > left && solid (l - 1, y))
                --l;
            while (r < right && solid (r, y))
                ++r;
            left = l;
            right = r;
        }
        // Upwards the rectangle starts at the last row reached: with top = 13 and 9 rows it starts
        // at y = 4.
        if (rows > 0)
            opaqueParts.add ({left, step < 0 ? top - rows : bottom, right - left, rows});
    }
    // A copy without alpha can be drawn with no blending. Its see-through pixels end up over
    // black, which does not show, as paintBody takes only the solid parts from it.
    bodyOpaque = juce::Image (juce::Image::RGB, data.width, data.height, true, juce::SoftwareImageType());
    juce::Graphics og (bodyOpaque);
    og.drawImageAt (bodyCache, 0, 0);
}

void PluginEditor::UnitView::drawBodyImage (juce::Graphics& g, float k)
{
    // At scale 1 image pixels and card units are the same, so a part can be cut out directly. At
    // any other scale the whole image is drawn back by 1 / k: at k = 2, an 800-pixel image covers
    // a card 400 wide.
    if (std::abs (k - 1.0f) < 0.001f)
    {
        // Only the part within the clip. An image is drawn as an edge table of its area cut
        // against the clip's rectangles (a card's bar change and the connectors crossing it);
        // a tiled fill copies the clip's rectangles straight, but looks every pixel up modulo
        // the image's width: the cheaper of the two for a small part, not for a large one.
        const auto part = g.getClipBounds().getIntersection (bodyCache.getBounds());
        if (part.isEmpty())
            return;
        if (part.getWidth() * part.getHeight() <= tiledCopyMaxPixels)
        {
            juce::Graphics::ScopedSaveState save (g);
            g.setTiledImageFill (bodyCache, 0, 0, 1.0f);
            g.fillRect (part);
        }
        else
            g.drawImageAt (bodyCache.getClippedImage (part), part.getX(), part.getY());
    }
    else
        g.drawImageTransformed (bodyCache, juce::AffineTransform::scale (1.0f / k));
}

void PluginEditor::UnitView::paintLitBarFromCache (juce::Graphics& g, juce::Rectangle<int> lit, bool dimmed)
{
    if (lit.isEmpty() || ! g.clipRegionIntersects (lit))
        return;
    // The cached image covers the whole bar and not just the lit part, so a change of level needs
    // no new image.
    const auto rows = getCompactBar().getSmallestIntegerContainer().getIntersection (getLocalBounds());
    // The body's key is part of the test because the body's pixels lie under the bar in this
    // image. paintBody must have brought both up to date earlier in the same paint.
    if (litBarCache.isNull() || litBarCacheArea != rows || litBarCacheDimmed != dimmed || bodyCacheKey != litBarCacheKey)
    {
        litBarCacheArea = rows;
        litBarCacheDimmed = dimmed;
        litBarCacheKey = bodyCacheKey;
        litBarCache = juce::Image (juce::Image::RGB, juce::jmax (1, rows.getWidth()), juce::jmax (1, rows.getHeight()), true, juce::SoftwareImageType());
        juce::Graphics cg (litBarCache);
        cg.drawImageAt (bodyCache.getClippedImage (rows), 0, 0);
        // Shifts the origin so that the bar, given in card coordinates, lands inside the smaller
        // image.
        cg.setOrigin (-rows.getPosition());
        // Drawn once for a level of 0; the clip to lit below then cuts it to the current level.
        drawHorizontalLevelBarLitPart (cg, getCompactBar(), 0.0f, dimmed, true);
    }
    juce::Graphics::ScopedSaveState save (g);
    g.reduceClipRegion (lit);
    // The tile starts at the bar's own position, so each pixel falls where it was drawn for.
    g.setTiledImageFill (litBarCache, rows.getX(), rows.getY(), 1.0f);
    g.fillRect (lit.getIntersection (rows));
}

void PluginEditor::UnitView::paintBodyDirect (juce::Graphics& g, float m, float bodyH, float r, float hh, bool active, bool collapsing)
{
    const float W = (float) getWidth(), s = scale();
    const int rack = getRackStage();
    if (active)
    {
        // The shadow goes first so that the body covers its middle. Its opacity is 0.28 at rest,
        // 0.40 under a full hover and 0.316 when that is also fully pressed; its offset grows from
        // 1.5 to 3 with the hover and returns to 1.5 with the press.
        g.setColour (Palette::black.withAlpha ((1.0f - 0.7f * pressAmount) * 0.12f * hoverAmount + 0.28f));
        const float e = 0.5f * hoverAmount + 0.5f;
        g.fillRoundedRectangle (-e, m + 1.5f + 1.5f * hoverAmount * (1.0f - pressAmount) - e, W + 2.0f * e, bodyH + 2.0f * e, r);
    }

    const float alpha = active ? 1.0f : 0.55f;
    // A larger divisor brings the top colour closer to white. At rest a channel of 55 becomes 255
    // - 200 / 1.07, or 68, and under a full hover, with 1.11, it becomes 75. The bottom colour is
    // darkened by a fixed 25 / 27, so 54 gives 50.
    const float divisor = 1.07f + 0.04f * hoverAmount - 0.03f * pressAmount;
    auto lift = [divisor] (juce::uint8 c)
    { return (juce::uint8) juce::jlimit (0, 255, juce::roundToInt (255.0f - (255.0f - (float) c) / divisor)); };
    auto darken = [] (juce::uint8 c)
    { return (juce::uint8) juce::roundToInt ((float) c * 25.0f / 27.0f); };
    const auto base = Palette::control;
    const auto topColour = juce::Colour (lift (base.getRed()), lift (base.getGreen()), lift (base.getBlue())).withAlpha (alpha);
    const auto bottomColour = juce::Colour (darken (base.getRed()), darken (base.getGreen()), darken (base.getBlue())).withAlpha (alpha);
    g.setGradientFill (juce::ColourGradient (topColour, 0.0f, m, bottomColour, 0.0f, m + bodyH, false));
    g.fillRoundedRectangle (0.0f, m, W, bodyH, r);

    g.setColour (Palette::outline.withAlpha ((juce::uint8) (active ? 255 : 128)));
    g.drawRoundedRectangle (0.5f, m + 0.5f, juce::jmax (W - 1.0f, 0.0f), juce::jmax (bodyH - 1.0f, 0.0f), r, 1.0f);
    if (hoverAmount > 0.01f)
    {
        g.setColour (Palette::accent.withAlpha (0.22f * hoverAmount));
        g.drawRoundedRectangle (0.5f, m + 0.5f, juce::jmax (W - 1.0f, 0.0f), juce::jmax (bodyH - 1.0f, 0.0f), r, 1.0f);
    }
    // The highlight runs between the rounded corners, and the test drops it when the radius leaves
    // no width for it.
    if (active && r < W - r)
    {
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 13));
        g.fillRect (juce::Rectangle<float> (r, (float) juce::roundToInt (m + 1.0f), W - 2.0f * r, 1.0f));
    }

    const float f = gripFraction;
    if (! inRack && ! collapsing)
    {
        g.setFont (makeUiFont (0.4f * hh, true));
        g.setColour (active ? Palette::text.withAlpha ((juce::uint8) 217) : Palette::textDim);
        // Stages count from 0 and are shown from 1. The number is centred between the grip lines
        // and the end of the grip's share of the width.
        drawBoxedText (g, juce::String (location.stage + 1), juce::Rectangle<float> (26.0f * s, m, juce::jmax (f * W - 26.0f * s, 0.0f), hh), juce::Justification::centred);
        if (active)
        {
            const int type = rack >= 0 ? editor.getProcessor().getStages()[rack].type.load() : 0;
            g.setColour (stripeColour (rack, type).withAlpha ((juce::uint8) 217));
            g.fillRoundedRectangle (5.0f * s, m + 0.22f * hh, 3.0f * s, 0.56f * hh, 1.5f * s);
        }
    }

    if (active && ! collapsing)
    {
        g.setColour (Palette::textDim.withAlpha ((juce::uint8) 166));
        // The grip's three lines keep a thickness of at least 1.5, so at scale 0.5 they do not
        // shrink to 1.
        const float t = juce::jmax (2.0f * s, 1.5f), cy = m + hh / 2.0f;
        for (float dy : {-3.5f * s, 0.0f, 3.5f * s})
            g.fillRoundedRectangle (11.0f * s, cy + dy - t / 2.0f, 10.0f * s, t, t / 2.0f);
    }

    // The compact layout's well does not move: only the bar's lit part is drawn on each repaint.
    if (active && ! showsEmbeddedEditor() && getWidth() > 499)
        drawHorizontalLevelBar (g, getCompactBar(), LoudnessMeter::silenceDb, false, true);

}

// Called only once the header is fully open, since resized sets the areas used here just in that
// state.
void PluginEditor::UnitView::paintExpandedHeader (juce::Graphics& g, float in, float out, bool bypassOn)
{
    const float s = scale();
    drawVerticalLevelBar (g, inputBarArea, in, bypassOn);
    drawVerticalLevelBar (g, outputBarArea, out, bypassOn);
    g.setColour (Palette::textDim);
    // The font sizes have a floor so that small scales stay readable: at scale 0.8, 8.8 is raised
    // to 10.
    g.setFont (makeUiFont (juce::jmax (11.0f * s, 10.0f)));
    drawBoxedText (g, "E", juce::Rectangle<float> (inputBarArea.getX(), inputBarArea.getBottom(), inputBarArea.getWidth(), 14.0f * s), juce::Justification::centred);
    drawBoxedText (g, "S", juce::Rectangle<float> (outputBarArea.getX(), outputBarArea.getBottom(), outputBarArea.getWidth(), 14.0f * s), juce::Justification::centred);
    g.setFont (makeUiFont (juce::jmax (12.0f * s, 11.0f)));
    drawBoxedText (g, "LEARN", learnLabelArea, juce::Justification::centredLeft);
    const float delta = (in > -99.0f && out > -99.0f) ? out - in : 0.0f;
    g.setColour (bypassOn ? Palette::textDim : Palette::text);
    g.setFont (makeUiFont (0.58f * deltaArea.getHeight()));
    drawBoxedText (g, juce::String::fromUTF8 ("Δ ") + shownDeltaText (delta) + " dB", deltaArea.toNearestInt().toFloat(), juce::Justification::centredLeft, 0.6f);
}

// The argument counts only until the first refresh; after that the kept text is returned whatever
// is passed.
juce::String PluginEditor::UnitView::shownDeltaText (float delta) const
{
    // The text of the last refresh, which decided what to repaint and holds it ten times a second.
    return levelsRead ? juce::String (shownLevels.delta.data()) : formatLevelChange (delta, true);
}
