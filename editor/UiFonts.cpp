#include "editor/UiFonts.h"

#include <QuorvaneFonts.h>

#include <array>

namespace
{
/** The outline and advance of a character of the face, in the face's units (height 1). */
bool readGlyph (juce::Typeface& face, juce::juce_wchar c, juce::Path& outline, float& advance)
{
    juce::Array<int> glyphs;
    juce::Array<float> offsets;
    face.getGlyphPositions (juce::String::charToString (c), glyphs, offsets);
    if (glyphs.isEmpty() || offsets.size() < 2)
        return false;
    advance = offsets[1];
    return face.getOutlineForGlyph (glyphs.getFirst(), outline);
}

/** A half-circle arrow over the x-height, its head at the left end (undo) or the right. */
juce::Path halfCircleArrow (float stem, bool headLeft)
{
    const float r = 0.2f, cx = 0.08f + r, cy = -0.2f;
    juce::Path arc;
    arc.addCentredArc (cx, cy, r, r, 0.0f, -juce::MathConstants<float>::halfPi, juce::MathConstants<float>::halfPi, true);
    juce::Path arrow;
    juce::PathStrokeType (stem, juce::PathStrokeType::curved, juce::PathStrokeType::butt).createStrokedPath (arrow, arc);
    const float x = headLeft ? cx - r : cx + r, half = 1.9f * stem;
    arrow.addTriangle (x - half, cy, x + half, cy, x, cy + 2.2f * stem);
    return arrow;
}

// Debian's Inter lacks a few symbols that the editor prints ("sortie │ entrée", "RACK ∥",
// "Menu ⋯", the undo arrows, "Dossier ▾", a branch's "▸" and "✕"): drawn from the face's own "|" and "·", they keep its weight
// instead of showing the missing-glyph box.
void addMissingSymbols (juce::Typeface& face)
{
    auto* custom = dynamic_cast<juce::CustomTypeface*> (&face);
    juce::Path bar;
    float barAdvance = 0.0f;
    if (custom == nullptr || ! readGlyph (face, '|', bar, barAdvance))
        return;
    const auto stem = bar.getBounds();
    if (stem.isEmpty())
        return;

    // A box-drawing line spans the whole line height, so that lines of text join up.
    juce::Path line;
    line.addRectangle (stem.getX(), -face.getAscent(), stem.getWidth(), face.getAscent() + face.getDescent());
    custom->addGlyph (0x2502, line, barAdvance);

    const float gap = 1.6f * stem.getWidth(), bearing = stem.getX();
    juce::Path parallel;
    parallel.addRectangle (bearing, stem.getY(), stem.getWidth(), stem.getHeight());
    parallel.addRectangle (bearing + stem.getWidth() + gap, stem.getY(), stem.getWidth(), stem.getHeight());
    custom->addGlyph (0x2225, parallel, 2.0f * bearing + 2.0f * stem.getWidth() + gap);

    // A menu's small down-pointing triangle, on the x-height like the face's own arrows.
    juce::Path menuArrow;
    menuArrow.addTriangle (0.06f, -0.42f, 0.5f, -0.42f, 0.28f, -0.12f);
    custom->addGlyph (0x25be, menuArrow, 0.56f);
    // Its right-pointing twin (a folded branch) and a cross drawn with the bar's stem (remove).
    juce::Path foldArrow;
    foldArrow.addTriangle (0.1f, -0.49f, 0.1f, -0.05f, 0.4f, -0.27f);
    custom->addGlyph (0x25b8, foldArrow, 0.56f);
    juce::Path cross, strokes;
    strokes.startNewSubPath (0.1f, -0.55f);
    strokes.lineTo (0.5f, -0.15f);
    strokes.startNewSubPath (0.5f, -0.55f);
    strokes.lineTo (0.1f, -0.15f);
    juce::PathStrokeType (stem.getWidth(), juce::PathStrokeType::mitered, juce::PathStrokeType::butt).createStrokedPath (cross, strokes);
    custom->addGlyph (0x2715, cross, 0.6f);

    custom->addGlyph (0x21b6, halfCircleArrow (stem.getWidth(), true), 0.16f + 0.4f);
    custom->addGlyph (0x21b7, halfCircleArrow (stem.getWidth(), false), 0.16f + 0.4f);

    juce::Path dot, dots;
    float dotAdvance = 0.0f;
    if (readGlyph (face, 0xb7, dot, dotAdvance))
    {
        for (int i = 0; i < 3; ++i)
            dots.addPath (dot, juce::AffineTransform::translation ((float) i * 0.7f * dotAdvance, 0.0f));
        custom->addGlyph (0x22ef, dots, 2.0f * 0.7f * dotAdvance + dotAdvance);
    }
}

juce::Typeface::Ptr loadFace (const char* data, int size)
{
    auto face = juce::Typeface::createSystemTypefaceFor (data, (size_t) size);
    if (face != nullptr)
        addMissingSymbols (*face);
    return face;
}

const std::array<juce::Typeface::Ptr, 3>& embeddedFaces()
{
    // Created in the order Regular, SemiBold, Bold; released at program exit.
    static const std::array<juce::Typeface::Ptr, 3> faces{
        loadFace (QuorvaneFonts::InterRegular_otf, QuorvaneFonts::InterRegular_otfSize),
        loadFace (QuorvaneFonts::InterSemiBold_otf, QuorvaneFonts::InterSemiBold_otfSize),
        loadFace (QuorvaneFonts::InterBold_otf, QuorvaneFonts::InterBold_otfSize)};
    return faces;
}

// Also lifts a NaN height to the minimum.
float atLeast12 (float height) noexcept
{
    return height >= 12.0f ? height : 12.0f;
}

juce::Font makeFont (int face, float height, float kerning)
{
    juce::Font font (getEmbeddedTypeface (face));
    font.setHeight (height);
    font.setExtraKerningFactor (kerning);
    return font;
}
} // namespace

juce::Typeface::Ptr getEmbeddedTypeface (int index)
{
    return embeddedFaces()[(size_t) juce::jlimit (0, 2, index)];
}

juce::Font makeUiFont (float height, bool bold)
{
    const auto h = atLeast12 (height);
    const auto face = bold ? (h >= 17.0f ? 2 : 1) : 0;
    const auto kerning = h < 13.0f ? 0.025f : (h >= 17.0f ? -0.012f : 0.0f);
    return makeFont (face, h, kerning);
}

juce::Font makeLabelFont (float height)
{
    return makeFont (1, atLeast12 (height), 0.075f);
}
