/*
 * Paints the header logo from vector shapes at the scale the layout passes. drawBrandLogo turns
 * that scale into sizes and positions, then draws the mark, the wordmark and the maker line. The
 * mark and the wordmark use fixed unit grids (120 by 120, and 458 by 60) under a transform that is
 * undone when they return, while the maker line works directly in the caller's coordinates. The
 * stroke and polygon helpers use the current colour, but the ring and glow helpers change it, so a
 * full accent has to be set again after them.
 */
#include "editor/BrandLogo.h"

#include "editor/Palette.h"

#include <cmath>

namespace
{
using Cap = juce::PathStrokeType::EndCapStyle;

const juce::Colour makerGrey{0xffc9ced6};
constexpr float stroke = 8.0f; // main strokes of the wordmark

void strokeLogoPath (juce::Graphics& g, const juce::Path& path, float thickness, juce::PathStrokeType::JointStyle joint, Cap cap)
{
    g.strokePath (path, juce::PathStrokeType (thickness, joint, cap));
}

// Builds one path from all the points, so that the corners get mitred joints; separate lines would
// leave notches there.
void strokePolyline (juce::Graphics& g, std::initializer_list<juce::Point<float>> points, float thickness, Cap cap)
{
    juce::Path path;
    bool first = true;
    for (const auto& p : points)
    {
        if (first)
            path.startNewSubPath (p);
        else
            path.lineTo (p);
        first = false;
    }
    strokeLogoPath (g, path, thickness, juce::PathStrokeType::mitered, cap);
}

// JUCE measures these angles clockwise from twelve o'clock: 0 is the top, half pi the right, pi
// the bottom.
void strokeArc (juce::Graphics& g, float cx, float cy, float r, float fromRadians, float toRadians, float thickness)
{
    juce::Path arc;
    arc.addCentredArc (cx, cy, r, r, 0.0f, fromRadians, toRadians, true);
    strokeLogoPath (g, arc, thickness, juce::PathStrokeType::curved, Cap::butt);
}

// Letters of the wordmark, each in its own span of the 458-unit line; vertical strokes run
// from −2 to 62 so that the clip cuts them flush with the cap height.
void drawQ (juce::Graphics& g)
{
    g.setColour (Palette::text);
    // The stroke is centred on the outline, so a circle from 4 to 56 with a stroke of 8 covers 0
    // to 60, the full cap height.
    g.drawEllipse (4.0f, 4.0f, 52.0f, 52.0f, stroke);
    g.setColour (Palette::accent);
    strokeLogoLine (g, 38.0f, 40.0f, 62.0f, 64.0f, stroke, Cap::butt);
}

void drawU (juce::Graphics& g)
{
    g.setColour (Palette::text);
    strokeLogoLine (g, 74.0f, -2.0f, 74.0f, 38.0f, stroke, Cap::butt);
    strokeLogoLine (g, 110.0f, -2.0f, 110.0f, 38.0f, stroke, Cap::butt);
    // Runs from the right stem through the bottom to the left one: 92 ± 18 gives the stems' 110
    // and 74, and 38 + 18 plus half the stroke ends at 60.
    strokeArc (g, 92.0f, 38.0f, 18.0f, juce::MathConstants<float>::halfPi, 1.5f * juce::MathConstants<float>::pi, stroke);
}

/** The round letter, a small target echoing the mark. */
void drawTargetO (juce::Graphics& g)
{
    constexpr float cx = 154.0f, cy = 30.0f, r = 26.0f;
    g.setColour (Palette::accent);
    // A quarter of the circle is about 40.8 long, split into a dash of 31.8 and a gap of 9.
    // Starting half a dash in centres the four dashes on the axes and leaves the gaps on the
    // diagonals.
    const auto quarter = juce::MathConstants<float>::halfPi * r;
    const auto dash = quarter - 9.0f;
    drawDashedRing (g, cx, cy, r, stroke, dash, quarter - dash, -dash / 2.0f);
    drawLogoRing (g, cx, cy, 15.0f, 2.0f, 1.0f);
    // Four short spokes, one for each direction, from 5 to 10 units off the centre, inside the
    // thin ring of radius 15.
    for (const auto& d : {juce::Point<float> (0.0f, -1.0f), {1.0f, 0.0f}, {0.0f, 1.0f}, {-1.0f, 0.0f}})
        strokeLogoLine (g, cx + 5.0f * d.x, cy + 5.0f * d.y, cx + 10.0f * d.x, cy + 10.0f * d.y, 3.0f, Cap::rounded);
}

void drawR (juce::Graphics& g)
{
    g.setColour (Palette::text);
    strokeLogoLine (g, 198.0f, -2.0f, 198.0f, 62.0f, stroke, Cap::butt);
    strokeLogoLine (g, 198.0f, 4.0f, 218.0f, 4.0f, stroke, Cap::butt);
    // The right half of a circle from (218, 4) to (218, 30), where the two horizontal strokes of
    // the bowl meet it.
    strokeArc (g, 218.0f, 17.0f, 13.0f, 0.0f, juce::MathConstants<float>::pi, stroke);
    strokeLogoLine (g, 218.0f, 30.0f, 198.0f, 30.0f, stroke, Cap::butt);
    strokeLogoLine (g, 214.0f, 30.0f, 237.0f, 64.0f, stroke, Cap::butt);
}

void drawV (juce::Graphics& g)
{
    g.setColour (Palette::text);
    // The mitred tip reaches below 60 and the wordmark's clip cuts it flat on the baseline.
    strokePolyline (g, {{252.0f, -2.0f}, {272.0f, 60.0f}, {292.0f, -2.0f}}, stroke, Cap::butt);
}

void drawA (juce::Graphics& g)
{
    g.setColour (Palette::text);
    strokePolyline (g, {{310.0f, 62.0f}, {330.0f, 0.0f}, {350.0f, 62.0f}}, stroke, Cap::butt);
    // At height 42 the legs' centre lines are at about 316.5 and 343.5, so the bar's ends are
    // hidden inside their strokes.
    strokeLogoLine (g, 318.0f, 42.0f, 342.0f, 42.0f, 6.0f, Cap::butt);
}

void drawN (juce::Graphics& g)
{
    g.setColour (Palette::text);
    strokeLogoLine (g, 368.0f, -2.0f, 368.0f, 62.0f, stroke, Cap::butt);
    strokeLogoLine (g, 404.0f, -2.0f, 404.0f, 62.0f, stroke, Cap::butt);
    strokeLogoLine (g, 368.0f, -2.0f, 404.0f, 62.0f, stroke, Cap::butt);
}

void drawE (juce::Graphics& g)
{
    g.setColour (Palette::text);
    strokeLogoLine (g, 422.0f, -2.0f, 422.0f, 62.0f, stroke, Cap::butt);
    // The arms start at 418, the stem's left edge, to fill its corners. The accent bar below
    // starts at 426, the right edge, so that it does not colour the stem.
    strokeLogoLine (g, 418.0f, 4.0f, 458.0f, 4.0f, stroke, Cap::butt);
    strokeLogoLine (g, 418.0f, 56.0f, 458.0f, 56.0f, stroke, Cap::butt);
    g.setColour (Palette::accent);
    strokeLogoLine (g, 426.0f, 30.0f, 452.0f, 30.0f, stroke, Cap::butt);
}
} // namespace

void strokeLogoLine (juce::Graphics& g, float x1, float y1, float x2, float y2, float thickness, Cap endCap)
{
    juce::Path line;
    line.startNewSubPath (x1, y1);
    line.lineTo (x2, y2);
    strokeLogoPath (g, line, thickness, juce::PathStrokeType::mitered, endCap);
}

void fillLogoPolygon (juce::Graphics& g, std::initializer_list<juce::Point<float>> points)
{
    // An empty list has no first point to read below.
    if (points.size() == 0)
        return;
    juce::Path polygon;
    polygon.startNewSubPath (*points.begin());
    for (auto p = points.begin() + 1; p != points.end(); ++p)
        polygon.lineTo (*p);
    polygon.closeSubPath();
    g.fillPath (polygon);
}

void drawLogoRing (juce::Graphics& g, float cx, float cy, float r, float thickness, float alpha)
{
    g.setColour (Palette::accent.withAlpha (alpha));
    g.drawEllipse (cx - r, cy - r, 2.0f * r, 2.0f * r, thickness);
}

void fillGlowDisc (juce::Graphics& g, float r, float alpha)
{
    g.setColour (Palette::accent.withAlpha (alpha));
    g.fillEllipse (60.0f - r, 60.0f - r, 2.0f * r, 2.0f * r);
}

// Walks along the circumference and strokes an arc for each dash; gaps only advance the position.
// Arc length divided by r is the angle, and the added half pi moves the start from twelve to three
// o'clock.
void drawDashedRing (juce::Graphics& g, float cx, float cy, float r, float thickness, float dash, float gap, float phase)
{
    const auto length = juce::MathConstants<float>::twoPi * r;
    const auto period = dash + gap;
    // Written as negated comparisons so that NaN is refused too. An infinite length would keep the
    // loop from ending.
    if (! (r > 0.0f) || ! (period > 0.0f) || ! std::isfinite (length))
        return;

    float position = 0.0f;
    while (position < length)
    {
        // The place within the current dash and gap. With dash 50, gap 14.6 and phase -7.3,
        // position 0 gives 7.3, so the first arc is the remaining 42.7 of a dash.
        auto m = std::fmod (position - phase, period);
        // fmod keeps the sign of its first operand, so a positive phase gives negative values near
        // the start.
        if (m < 0.0f)
            m += period;
        const bool inDash = m < dash;
        // The small minimum keeps the walk moving when rounding puts m right at an edge.
        const auto step = juce::jmax ((inDash ? dash : period) - m, 0.001f);
        const auto next = juce::jmin (position + step, length);
        if (inDash)
            strokeArc (g, cx, cy, r, position / r + juce::MathConstants<float>::halfPi, next / r + juce::MathConstants<float>::halfPi, thickness);
        position = next;
    }
}

void drawLogoMark (juce::Graphics& g, float x, float y, float side)
{
    juce::Graphics::ScopedSaveState state (g);
    // Scaling comes before the translation, so x and y stay in the caller's units while the
    // drawing below uses 0 to 120.
    g.addTransform (juce::AffineTransform::scale (side / 120.0f).translated (x, y));

    // The translucent discs overlap, so the glow grows stronger towards the centre.
    fillGlowDisc (g, 56.0f, 0.035f);
    fillGlowDisc (g, 44.0f, 0.05f);
    fillGlowDisc (g, 30.0f, 0.06f);

    g.setColour (Palette::accent);
    strokePolyline (g, {{4, 20}, {4, 4}, {20, 4}}, 2.4f, Cap::square);
    strokePolyline (g, {{100, 4}, {116, 4}, {116, 20}}, 2.4f, Cap::square);
    strokePolyline (g, {{116, 100}, {116, 116}, {100, 116}}, 2.4f, Cap::square);
    strokePolyline (g, {{20, 116}, {4, 116}, {4, 100}}, 2.4f, Cap::square);

    // The squares are 2.4 wide, so 108.6 mirrors 9: 120 - 9 - 2.4 = 108.6.
    for (const auto& corner : {juce::Point<float> (9.0f, 9.0f), {9.0f, 108.6f}, {108.6f, 9.0f}, {108.6f, 108.6f}})
        g.fillRect (juce::Rectangle<float> (corner.x, corner.y, 2.4f, 2.4f));

    drawLogoRing (g, 60.0f, 60.0f, 52.0f, 1.0f, 0.4f);

    g.setColour (Palette::accent);
    // The diagonal ticks start on the ring of radius 52, since 60 - 23.2 = 36.8 on both axes is
    // about 52 from the centre, and point inwards.
    strokeLogoLine (g, 23.2f, 23.2f, 27.0f, 27.0f, 1.8f, Cap::rounded);
    strokeLogoLine (g, 96.8f, 23.2f, 93.0f, 27.0f, 1.8f, Cap::rounded);
    strokeLogoLine (g, 96.8f, 96.8f, 93.0f, 93.0f, 1.8f, Cap::rounded);
    strokeLogoLine (g, 23.2f, 96.8f, 27.0f, 93.0f, 1.8f, Cap::rounded);

    fillLogoPolygon (g, {{55.5f, 5.0f}, {64.5f, 5.0f}, {60.0f, 13.0f}});
    fillLogoPolygon (g, {{55.5f, 115.0f}, {64.5f, 115.0f}, {60.0f, 107.0f}});
    fillLogoPolygon (g, {{5.0f, 55.5f}, {5.0f, 64.5f}, {13.0f, 60.0f}});
    fillLogoPolygon (g, {{115.0f, 55.5f}, {115.0f, 64.5f}, {107.0f, 60.0f}});

    drawLogoRing (g, 60.0f, 60.0f, 44.5f, 1.0f, 0.55f);

    g.setColour (Palette::accent);
    drawDashedRing (g, 60.0f, 60.0f, 39.0f, 3.4f, 50.0f, 14.6f, -7.3f);
    g.setColour (Palette::accent.withAlpha ((juce::uint8) 0x99));
    // The circumference is about 201 and the period 3.35, which makes about 60 fine marks.
    drawDashedRing (g, 60.0f, 60.0f, 32.0f, 1.0f, 1.0f, 2.35f, 0.0f);

    g.setColour (Palette::accent);
    strokeLogoLine (g, 60, 21, 60, 33, 2.8f, Cap::rounded);
    strokeLogoLine (g, 60, 87, 60, 99, 2.8f, Cap::rounded);
    strokeLogoLine (g, 21, 60, 33, 60, 2.8f, Cap::rounded);
    strokeLogoLine (g, 87, 60, 99, 60, 2.8f, Cap::rounded);

    // The hairlines stop 8 units from the centre, just outside the ring of radius 7 drawn below.
    strokeLogoLine (g, 60, 35, 60, 52, 1.2f, Cap::butt);
    strokeLogoLine (g, 60, 68, 60, 85, 1.2f, Cap::butt);
    strokeLogoLine (g, 35, 60, 52, 60, 1.2f, Cap::butt);
    strokeLogoLine (g, 68, 60, 85, 60, 1.2f, Cap::butt);

    // Cross marks on the hairlines: 6 units wide at 18 from the centre, 4 wide at 12, repeated on
    // each of the four arms.
    strokeLogoLine (g, 57, 42, 63, 42, 1.2f, Cap::butt);
    strokeLogoLine (g, 58, 48, 62, 48, 1.2f, Cap::butt);
    strokeLogoLine (g, 57, 78, 63, 78, 1.2f, Cap::butt);
    strokeLogoLine (g, 58, 72, 62, 72, 1.2f, Cap::butt);
    strokeLogoLine (g, 42, 57, 42, 63, 1.2f, Cap::butt);
    strokeLogoLine (g, 48, 58, 48, 62, 1.2f, Cap::butt);
    strokeLogoLine (g, 78, 57, 78, 63, 1.2f, Cap::butt);
    strokeLogoLine (g, 72, 58, 72, 62, 1.2f, Cap::butt);

    drawLogoRing (g, 60.0f, 60.0f, 7.0f, 1.2f, 1.0f);
    g.setColour (Palette::accent);
    g.fillEllipse (57.2f, 57.2f, 5.6f, 5.6f);
}

void drawWordmark (juce::Graphics& g, float x, float y, float unit)
{
    juce::Graphics::ScopedSaveState state (g);
    g.addTransform (juce::AffineTransform::scale (unit).translated (x, y));
    // Set after the transform, so the clip is in letter units: the full 60 of height, with spare
    // width on both sides.
    g.reduceClipRegion (juce::Rectangle<int> (-10, 0, 520, 60));

    drawQ (g);
    drawU (g);
    drawTargetO (g);
    drawR (g);
    drawV (g);
    drawA (g);
    drawN (g);
    drawE (g);
}

void drawMakerLine (juce::Graphics& g, const juce::Font& font, float cx, float cy, float c)
{
    // The spacing is applied before measuring, so that w, which places the text and both rules,
    // includes it.
    const auto spaced = font.withExtraKerningFactor (0.28f);
    const juce::String text ("Dravik");
    const auto w = spaced.getStringWidthFloat (text), h = spaced.getHeight();

    g.setFont (spaced);
    g.setColour (makerGrey);
    g.drawText (text, juce::Rectangle<float> (cx - w / 2.0f - 4.0f * c, cy - h / 2.0f, w + 8.0f * c, h), juce::Justification::centred, false);

    // v mirrors the ornament: each rule starts 6 c beyond the text, runs 14 c outwards, and its
    // diamond is centred 5.4 c further on.
    for (const float v : {-1.0f, 1.0f})
    {
        const auto inner = cx + v * (6.0f * c + w / 2.0f);
        const auto outer = inner + v * 14.0f * c;
        g.setColour (Palette::accent.withAlpha ((juce::uint8) 0x8c));
        // The floor of 0.8 keeps the rule from fading away at small scales; it applies once c
        // drops below about 0.89.
        strokeLogoLine (g, inner, cy, outer, cy, juce::jmax (0.9f * c, 0.8f), Cap::butt);

        const auto dx = outer + v * 5.4f * c, d = 1.8f * c;
        g.setColour (Palette::accent);
        fillLogoPolygon (g, {{dx - d, cy}, {dx, cy - d}, {dx + d, cy}, {dx, cy + d}});
    }
}

void drawBrandLogo (juce::Graphics& g, juce::Rectangle<float> area, float e, float b, const juce::Font& makerFont, bool showMaker)
{
    const auto yc = area.getCentreY();
    // Makes the 60-unit capitals 17 e high: at e = 1, u is about 0.283 and the wordmark about 130
    // wide.
    const auto u = e * 17.0f / 60.0f;
    const bool folded = b >= 0.5f;

    float x0 = area.getX() + 16.0f * u;
    float lift = 0.0f;
    if (! folded)
    {
        const auto m = 34.0f * e;
        drawLogoMark (g, area.getX(), yc - m / 2.0f, m);
        // At e = 1 the wordmark starts 34 + 10 + 4.5 = 48.5 from the left edge, against 4.5 when
        // folded.
        x0 = area.getX() + m + 10.0f * e + 16.0f * u;
        lift = showMaker ? 3.0f * e : 0.0f;
    }

    drawWordmark (g, x0, yc - lift - 30.0f * u, u);

    // 229 u is half the wordmark's width. The line's centre lies 6 u + 6.5 e under the baseline,
    // and subtracting lift moves it up together with the letters.
    if (! folded && showMaker)
        drawMakerLine (g, makerFont, x0 + 229.0f * u, yc - lift + 36.0f * u + 6.5f * e, e);
}
