#include "editor/LevelBars.h"

#include "editor/Palette.h"

#include <algorithm>

#include <array>
#include <cmath>
#include <vector>

namespace
{
const juce::Colour greyStart{0xffa4abb8};

/** Gradient from start (at 0) to warning (at 1), positions along the lit direction. */
juce::ColourGradient makeLevelGradient (juce::Colour start, juce::Point<float> from, juce::Point<float> to)
{
    juce::ColourGradient gradient (start, from, Palette::warning, to, false);
    gradient.addColour (0.86, start);
    gradient.addColour (0.9, Palette::amber);
    gradient.addColour (0.98, Palette::amber);
    return gradient;
}

void fillLit (juce::Graphics& g, juce::Rectangle<float> area, float corner, juce::Rectangle<int> clip,
    const juce::ColourGradient& gradient, bool dimmed)
{
    juce::Graphics::ScopedSaveState state (g);
    g.reduceClipRegion (clip);
    g.setGradientFill (gradient);
    g.setOpacity (dimmed ? 0.35f : 1.0f);
    g.fillRoundedRectangle (area, corner);
}

juce::ColourGradient gradientFor (juce::Rectangle<float> area, bool vertical, bool grey)
{
    return vertical ? makeLevelGradient (Palette::accent, area.getBottomLeft(), area.getTopLeft())
                    : makeLevelGradient (grey ? greyStart : Palette::accent, area.getTopLeft(), area.getTopRight());
}

/** A bar's well and fully lit pill, drawn at the bar's place within its first pixel. */
struct BarImages
{
    juce::Image well, lit;
};

// The meters and sixteen cards redraw their bars on nearly every tick: a rounded, gradient-filled
// shape costs an edge table cut against every rectangle of the repaint region and a gradient
// table, a copy of the pixels of an image neither. The bars of one size share their images.
const BarImages& getBarImages (juce::Rectangle<float> local, bool vertical, bool dimmed, bool grey)
{
    using Key = std::array<float, 7>;
    struct Entry
    {
        Key key;
        BarImages images;
        juce::uint32 used = 0;
    };
    // Painting happens on the message thread; a snapshot made on another thread keeps its own.
    thread_local std::vector<Entry> cache;
    thread_local juce::uint32 uses = 0;
    const Key key{local.getX(), local.getY(), local.getWidth(), local.getHeight(), vertical ? 1.0f : 0.0f, dimmed ? 1.0f : 0.0f, grey ? 1.0f : 0.0f};
    ++uses;
    for (auto& e : cache)
        if (e.key == key)
        {
            e.used = uses;
            return e.images;
        }
    // A resize leaves the old sizes behind: the least recently used make room.
    if (cache.size() >= 24)
        cache.erase (std::min_element (cache.begin(), cache.end(), [] (const Entry& a, const Entry& b)
            { return a.used < b.used; }));
    const int w = juce::jmax (1, (int) std::ceil (local.getRight())), h = juce::jmax (1, (int) std::ceil (local.getBottom()));
    const float corner = (vertical ? local.getWidth() : local.getHeight()) / 2.0f;
    BarImages images{juce::Image (juce::Image::ARGB, w, h, true, juce::SoftwareImageType()),
        juce::Image (juce::Image::ARGB, w, h, true, juce::SoftwareImageType())};
    {
        juce::Graphics g (images.well);
        g.setColour (Palette::background);
        g.fillRoundedRectangle (local, corner);
    }
    {
        juce::Graphics g (images.lit);
        g.setGradientFill (gradientFor (local, vertical, grey));
        g.setOpacity (dimmed ? 0.35f : 1.0f);
        g.fillRoundedRectangle (local, corner);
    }
    cache.push_back ({key, std::move (images), uses});
    return cache.back().images;
}

/** Copies the part of image, placed at origin, that lies in limit and in the clip: only that
    part, so that the copy is not first cut against the clip's other rectangles. A small part
    goes as a tiled fill, which copies the clip's rectangles straight but looks every pixel up
    modulo the image's width; a large one as an image, which becomes an edge table first. */
void copyPart (juce::Graphics& g, const juce::Image& image, juce::Point<int> origin, juce::Rectangle<int> limit)
{
    const auto dest = juce::Rectangle<int> (origin.x, origin.y, image.getWidth(), image.getHeight()).getIntersection (limit).getIntersection (g.getClipBounds());
    if (dest.isEmpty())
        return;
    if (dest.getWidth() * dest.getHeight() <= 4000)
    {
        juce::Graphics::ScopedSaveState save (g);
        g.setTiledImageFill (image, origin.x, origin.y, 1.0f);
        g.fillRect (dest);
    }
    else
        g.drawImageAt (image.getClippedImage (dest - origin), dest.getX(), dest.getY());
}

/** Whether the bar can be copied from images pixel for pixel: no scale between the component
    and the screen (a scaled context draws the shapes themselves). */
bool copiesImages (juce::Graphics& g)
{
    return std::abs (g.getInternalContext().getPhysicalPixelScaleFactor() - 1.0f) < 0.001f;
}

/** Draws the well (unless drawn already) and the lit part (clipped to lit) from the images
    of the bar's size. */
void drawFromImages (juce::Graphics& g, juce::Rectangle<float> area, juce::Rectangle<int> lit, bool vertical, bool dimmed, bool grey, bool anyLit, bool well = true)
{
    const juce::Point<int> origin ((int) std::floor (area.getX()), (int) std::floor (area.getY()));
    const auto& images = getBarImages (area - origin.toFloat(), vertical, dimmed, grey);
    const auto all = juce::Rectangle<int> (origin.x, origin.y, images.well.getWidth(), images.well.getHeight());
    if (well)
        copyPart (g, images.well, origin, all);
    if (anyLit)
        copyPart (g, images.lit, origin, lit);
}

juce::Rectangle<int> horizontalLitArea (juce::Rectangle<float> area, float p)
{
    return {juce::roundToInt (area.getX()), juce::roundToInt (area.getY()), juce::roundToInt (juce::jmax (p * area.getWidth(), 0.0f)), juce::roundToInt (area.getHeight())};
}
} // namespace

juce::Rectangle<int> getHorizontalLevelBarLitArea (juce::Rectangle<float> area, float dB)
{
    return horizontalLitArea (area, levelBarProportion (dB));
}

float levelBarProportion (float dB) noexcept
{
    if (! std::isfinite (dB))
        return 0.0f;
    const auto p = (dB + 60.0f) / 60.0f;
    return p > 0.0f ? juce::jmin (p, 1.0f) : 0.0f;
}

void drawVerticalLevelBar (juce::Graphics& g, juce::Rectangle<float> area, float dB, bool dimmed)
{
    if (g.isClipEmpty())
        return;

    const auto p = levelBarProportion (dB);
    const auto top = area.getY() + (1.0f - p) * area.getHeight();
    const juce::Rectangle<int> clip (juce::roundToInt (area.getX()), juce::roundToInt (top),
        juce::roundToInt (area.getWidth()), juce::roundToInt (juce::jmax (area.getBottom() - top, 0.0f)));
    if (copiesImages (g))
    {
        drawFromImages (g, area, clip, true, dimmed, false, p > 0.0f);
        return;
    }

    const auto corner = area.getWidth() / 2.0f;
    g.setColour (Palette::background);
    g.fillRoundedRectangle (area, corner);
    if (p > 0.0f)
        fillLit (g, area, corner, clip, gradientFor (area, true, false), dimmed);
}

void drawHorizontalLevelBar (juce::Graphics& g, juce::Rectangle<float> area, float dB, bool dimmed, bool grey)
{
    if (g.isClipEmpty())
        return;

    const auto p = levelBarProportion (dB);
    const auto clip = horizontalLitArea (area, p);
    if (copiesImages (g))
    {
        drawFromImages (g, area, clip, false, dimmed, grey, p > 0.0f);
        return;
    }

    const auto corner = area.getHeight() / 2.0f;
    g.setColour (Palette::background);
    g.fillRoundedRectangle (area, corner);
    if (p > 0.0f)
        fillLit (g, area, corner, clip, gradientFor (area, false, grey), dimmed);
}

void drawHorizontalLevelBarLitPart (juce::Graphics& g, juce::Rectangle<float> area, float dB, bool dimmed, bool grey)
{
    const auto p = levelBarProportion (dB);
    if (g.isClipEmpty() || p <= 0.0f)
        return;
    const auto clip = horizontalLitArea (area, p);
    if (copiesImages (g))
        drawFromImages (g, area, clip, false, dimmed, grey, true, false);
    else
        fillLit (g, area, area.getHeight() / 2.0f, clip, gradientFor (area, false, grey), dimmed);
}
