#include "views/PluginEditorRackView.h"

#include "editor/Formatters.h"
#include "editor/Palette.h"
#include "editor/UiFonts.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <utility>

namespace
{
const int slopesDbPerOct[] = {12, 24, 36, 48, 72, 96};
}

float PluginEditor::RackView::frequencyToX (float hz) const noexcept
{
    return graphArea.getX() + graphArea.getWidth() * std::log (juce::jlimit (20.0f, 20000.0f, hz) / 20.0f) / std::log (1000.0f);
}

float PluginEditor::RackView::estimateBandLevelDb (int k, int bands, const float* x, int slopeIndex, float f)
{
    const double p = slopesDbPerOct[juce::jlimit (0, 5, slopeIndex)] / 6.0;
    const auto lowPass = [p, f] (double c)
    { return 1.0 / (1.0 + std::pow ((double) f / c, p)); };
    const double upper = k < bands - 1 ? lowPass (x[k]) : 1.0;
    const double lower = k > 0 ? lowPass (x[k - 1]) : 0.0;
    return (float) (20.0 * std::log10 (std::max (0.0001, std::abs (upper - lower))));
}

float PluginEditor::RackView::limitCrossover (int j, float v) const
{
    const auto* st = stage();
    if (st == nullptr)
        return v;
    const int bands = editor.getProcessor().getNumBranches (shownStage);
    const float lo = j == 0 ? 30.0f : st->crossoverHz[j - 1].load() * 1.1f;
    const float hi = (j < bands - 2 && j < 3) ? st->crossoverHz[j + 1].load() / 1.1f : 18000.0f;
    if (v < lo)
        return lo;
    if (v > juce::jmax (lo, hi))
        return juce::jmax (lo, hi);
    return v;
}

int PluginEditor::RackView::getHandleAt (juce::Point<float> pos) const
{
    const auto* st = stage();
    if (st == nullptr || st->type != (int) StageType::multiband)
        return -1;
    const float s = editor.getUiScale();
    const auto& a = graphArea;
    const float x0 = a.getX() - 10.0f * s, y0 = a.getY() - 10.0f * s;
    if (pos.x < x0 || pos.y < y0 || pos.x >= x0 + juce::jmax (a.getWidth() + 20.0f * s, 0.0f) || pos.y >= y0 + juce::jmax (a.getHeight() + 20.0f * s, 0.0f))
        return -1;
    const int bands = editor.getProcessor().getNumBranches (shownStage);
    int best = -1;
    float bestDistance = 12.0f * s;
    for (int j = 0; j <= juce::jmin (bands - 2, 3); ++j)
    {
        const float d = std::abs (pos.x - frequencyToX (st->crossoverHz[j].load()));
        if (d < bestDistance)
        {
            best = j;
            bestDistance = d;
        }
    }
    return best;
}

void PluginEditor::RackView::repaintGraph()
{
    graphLayer.repaint();
}

void PluginEditor::RackView::mouseMove (const juce::MouseEvent& e)
{
    const int j = getHandleAt (e.position);
    if (j == hoveredHandle)
        return;
    hoveredHandle = j;
    setMouseCursor (j < 0 ? juce::MouseCursor::NormalCursor : juce::MouseCursor::LeftRightResizeCursor);
    repaintGraph();
}

void PluginEditor::RackView::mouseExit (const juce::MouseEvent&)
{
    if (hoveredHandle < 0)
        return;
    hoveredHandle = -1;
    setMouseCursor (juce::MouseCursor::NormalCursor);
    repaintGraph();
}

void PluginEditor::RackView::mouseDown (const juce::MouseEvent& e)
{
    draggedHandle = getHandleAt (e.position);
    if (draggedHandle >= 0)
        editor.getProcessor().pushUndoSnapshot();
}

void PluginEditor::RackView::mouseDrag (const juce::MouseEvent& e)
{
    auto* st = stage();
    if (draggedHandle < 0 || draggedHandle > 3 || st == nullptr)
        return;
    const float c = juce::jlimit (0.0f, 1.0f, (e.position.x - graphArea.getX()) / juce::jmax (graphArea.getWidth(), 1.0f));
    const float f = 20.0f * std::pow (1000.0f, c);
    editor.getProcessor().setCrossoverFrequency (shownStage, draggedHandle, limitCrossover (draggedHandle, f));
    repaintGraph();
}

void PluginEditor::RackView::mouseUp (const juce::MouseEvent&)
{
    draggedHandle = -1;
    repaintGraph();
}

void PluginEditor::RackView::mouseDoubleClick (const juce::MouseEvent& e)
{
    beginFrequencyEntry (getHandleAt (e.position));
}

juce::String PluginEditor::RackView::getTooltip()
{
    const auto pos = getMouseXYRelative().toFloat();
    if (graphArea.getWidth() > 0.0f && graphArea.getHeight() > 0.0f && graphArea.contains (pos))
        return juce::String::fromUTF8 ("Glisse une poignée pour déplacer la coupure ; double-clic : saisir sa fréquence au clavier. Le spectre d'entrée du rack est affiché en fond.");
    return {};
}

void PluginEditor::RackView::beginFrequencyEntry (int j)
{
    const auto* st = stage();
    if (j < 0 || j > 3 || st == nullptr)
        return;
    const float s = editor.getUiScale();
    editedCrossover = j;
    const float X = frequencyToX (st->crossoverHz[j].load());
    frequencyEntry.setBounds (juce::roundToInt (X - 36.0f * s), juce::roundToInt (graphArea.getY() + 2.0f * s), juce::roundToInt (72.0f * s), juce::roundToInt (21.0f * s));
    frequencyEntry.setText (juce::String (juce::roundToInt (st->crossoverHz[j].load())), juce::dontSendNotification);
    frequencyEntry.setVisible (true);
    frequencyEntry.grabKeyboardFocus();
    frequencyEntry.selectAll();
}

void PluginEditor::RackView::commitFrequencyEntry()
{
    const int j = std::exchange (editedCrossover, -1);
    frequencyEntry.setVisible (false);
    if (j < 0 || stage() == nullptr)
        return;

    auto text = frequencyEntry.getText().trim().toLowerCase().replace (",", ".").removeCharacters (" ");
    double factor = 1.0;
    if (text.endsWith ("khz"))
    {
        text = text.dropLastCharacters (3);
        factor = 1000.0;
    }
    else if (text.endsWith ("hz"))
        text = text.dropLastCharacters (2);
    else if (text.endsWith ("k"))
    {
        text = text.dropLastCharacters (1);
        factor = 1000.0;
    }

    auto& p = editor.getProcessor();
    if (text.isEmpty() || ! text.containsOnly ("0123456789."))
    {
        p.setStatusMessage (juce::String::fromUTF8 ("Fréquence non reconnue : tape par exemple 250, 1.2k ou 8 kHz."));
        return;
    }
    const double value = text.getDoubleValue() * factor;
    p.pushUndoSnapshot();
    p.setCrossoverFrequency (shownStage, j, limitCrossover (j, (float) value));
    repaint();
}

void PluginEditor::RackView::cancelFrequencyEntry()
{
    editedCrossover = -1;
    frequencyEntry.setVisible (false);
}

void PluginEditor::RackView::paintBandGraph (juce::Graphics& g, float s, int bands)
{
    if (stage() == nullptr || graphArea.getWidth() <= 0.0f || graphArea.getHeight() <= 0.0f)
        return;
    paintGraphGrid (g, s);
    {
        juce::Graphics::ScopedSaveState saved (g);
        g.reduceClipRegion (graphArea.getSmallestIntegerContainer());
        buildSpectrumPaths (s);
        paintGraphSpectrum (g, s);
        paintGraphCurves (g, s, bands);
    }
    paintGraphOutline (g, s);
}

void PluginEditor::RackView::paintGraphOutline (juce::Graphics& g, float s)
{
    g.setColour (Palette::outline);
    g.drawRoundedRectangle (graphArea, 6.0f * s, 1.0f);
}

void PluginEditor::RackView::updateGraphImages (float s, float k, int bands)
{
    const auto* st = stage();
    const auto bounds = graphLayer.getBounds();
    const auto origin = editor.getLocalPoint (this, bounds.getPosition());
    const auto& freqs = spectrum.getFrequencies();
    const float fillEnd = freqs.empty() ? 0.0f : frequencyToX (freqs.back());
    const std::array<float, 18> key{(float) bounds.getX(), (float) bounds.getY(), (float) bounds.getWidth(), (float) bounds.getHeight(),
        (float) origin.x, (float) origin.y, (float) editor.getWidth(), (float) editor.getHeight(), s, k, (float) bands,
        (float) st->slopeIndex, (float) (hoveredHandle * 8 + draggedHandle), st->crossoverHz[0].load(), st->crossoverHz[1].load(),
        st->crossoverHz[2].load(), st->crossoverHz[3].load(), fillEnd};
    if (key == graphImagesKey && graphMid.isValid())
        return;
    graphImagesKey = key;

    const auto width = juce::jmax (1, (int) std::ceil ((float) bounds.getWidth() * k));
    const auto height = juce::jmax (1, (int) std::ceil ((float) bounds.getHeight() * k));
    const auto render = [&] (juce::Image image, const std::function<void (juce::Graphics&)>& draw)
    {
        juce::Graphics ig (image);
        ig.addTransform (juce::AffineTransform::translation ((float) -bounds.getX(), (float) -bounds.getY()).scaled (k));
        draw (ig);
        return image;
    };
    const auto under = render (juce::Image (juce::Image::RGB, width, height, true, juce::SoftwareImageType()), [&] (juce::Graphics& ig)
        {
            editor.paintBackground (ig, origin - bounds.getPosition());
            paintGraphGrid (ig, s); });
    // The spectrum's fill is a vertical gradient: below the curve every pixel is the one of
    // this image, whatever the curve.
    const float gy = graphArea.getY(), m = graphArea.getBottom() - 18.0f * s;
    const auto filled = render (under.createCopy(), [&] (juce::Graphics& ig)
        {
            ig.reduceClipRegion (graphArea.getSmallestIntegerContainer());
            ig.setGradientFill (juce::ColourGradient (Palette::text.withAlpha ((juce::uint8) 0x33), 0.0f, gy + 22.0f * s, Palette::text.withAlpha ((juce::uint8) 0x08), 0.0f, m, false));
            ig.fillRect (juce::Rectangle<float> (graphArea.getX(), gy, juce::jmax (0.0f, fillEnd - graphArea.getX()), m - gy)); });
    const auto over = render (juce::Image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType()), [&] (juce::Graphics& ig)
        {
            {
                juce::Graphics::ScopedSaveState saved (ig);
                ig.reduceClipRegion (graphArea.getSmallestIntegerContainer());
                paintGraphCurves (ig, s, bands);
            }
            paintGraphOutline (ig, s); });
    // The upper layer laid once on the lower one, on the filled one and on the strokes' colour:
    // a pixel of the spectrum is then a mix of these three, away from the strokes a copy.
    const auto withOver = [&over] (juce::Image image)
    {
        juce::Graphics (image).drawImageAt (over, 0, 0);
        return image;
    };
    const auto underOver = withOver (under.createCopy());
    const auto filledOver = withOver (filled.createCopy());
    juce::Image ink (juce::Image::RGB, width, height, false, juce::SoftwareImageType());
    ink.clear (ink.getBounds(), Palette::text.withAlpha ((juce::uint8) 0xff));
    const auto inkOver = withOver (ink);
    graphMid = underOver.createCopy();
    // The three side by side, in tiles of a few columns, row after row in each: a spectrum
    // frame reads them down the columns it redraws, from a few pages of memory instead of one
    // for every few rows of the image.
    graphLayers.resize ((size_t) (width + layerTile - 1) / layerTile * layerTile * (size_t) height * 9);
    {
        const juce::Image::BitmapData u (underOver, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData f (filledOver, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData i (inkOver, juce::Image::BitmapData::readOnly);
        for (int py = 0; py < height; ++py)
            for (int px = 0; px < width; ++px)
            {
                auto* to = graphLayers.data() + (((size_t) (px / layerTile) * (size_t) height + (size_t) py) * layerTile + (size_t) (px % layerTile)) * 9;
                std::memcpy (to, u.getPixelPointer (px, py), 3);
                std::memcpy (to + 3, f.getPixelPointer (px, py), 3);
                std::memcpy (to + 6, i.getPixelPointer (px, py), 3);
            }
    }
    spectrumInk.assign ((size_t) width, {0, height});
    spectrumStale = graphLayer.getLocalBounds();
}

void PluginEditor::RackView::paintGraphLayer (juce::Graphics& g)
{
    const auto* st = stage();
    if (st == nullptr || graphArea.getWidth() <= 0.0f || graphArea.getHeight() <= 0.0f)
        return;
    const float s = editor.getUiScale();
    const float k = juce::jmax (0.01f, g.getInternalContext().getPhysicalPixelScaleFactor());
    g.setOrigin (-graphLayer.getPosition());
    updateGraphImages (s, k, editor.getProcessor().getNumBranches (shownStage));
    // The spectrum is drawn into the lower image where a frame moved it, not on every paint.
    if (! spectrumStale.isEmpty())
    {
        buildSpectrumTrace (s, k);
        std::vector<bool> stale ((size_t) graphMid.getWidth());
        for (const auto& area : spectrumStale)
        {
            const auto columns = (area.toFloat() * k).getSmallestIntegerContainer().getHorizontalRange().getIntersectionWith ({0, graphMid.getWidth()});
            for (int x = columns.getStart(); x < columns.getEnd(); ++x)
                stale[(size_t) x] = true;
        }
        for (int x = 0; x < graphMid.getWidth();)
        {
            int end = x;
            while (end < graphMid.getWidth() && stale[(size_t) end])
                ++end;
            if (end > x)
                renderSpectrumColumns (x, end, s, k);
            x = end + 1;
        }
        spectrumStale.clear();
    }
    // A spectrum frame's strips come as many small rectangles: turned into one edge table they
    // clip each layer for a fraction of what cutting every fill against the list costs.
    {
        juce::Path region;
        region.addRectangle (graphLayer.getBounds().toFloat());
        g.reduceClipRegion (region);
    }

    const auto bounds = graphLayer.getBounds();
    const bool whole = std::abs (k - 1.0f) < 0.001f;
    const auto place = [&] (const juce::Image& image)
    {
        if (whole)
            g.drawImageAt (image, bounds.getX(), bounds.getY());
        else
            g.drawImageTransformed (image, juce::AffineTransform::scale (1.0f / k).translated ((float) bounds.getX(), (float) bounds.getY()));
    };

    // The same layers as paintBandGraph, all in one image with the spectrum drawn in.
    place (graphMid);
}

juce::Point<float> PluginEditor::RackView::spectrumPoint (int index, float s) const
{
    const float gy = graphArea.getY(), gh = graphArea.getHeight();
    const float t = gy + 22.0f * s, m = gy + gh - 18.0f * s;
    const auto& freqs = spectrum.getFrequencies();
    const auto& levels = spectrum.getLevels();
    const auto i = (size_t) juce::jlimit (0, (int) levels.size() - 1, index);
    const float c = juce::jlimit (0.0f, 1.0f, (levels[i] + 90.0f) / 90.0f);
    return {frequencyToX (freqs[i]), m - (m - t + 10.0f * s) * c};
}

const std::array<float, RackSpectrum::numPoints>& PluginEditor::RackView::getSpectrumAxis()
{
    // The points stand at fixed frequencies: only the graph's place or another rate moves them.
    const auto& freqs = spectrum.getFrequencies();
    const int n = juce::jmin ((int) freqs.size(), RackSpectrum::numPoints);
    const std::array<float, 6> key{graphArea.getX(), graphArea.getWidth(), (float) n, n > 0 ? freqs.front() : 0.0f, n > 0 ? freqs.back() : 0.0f, n > 1 ? freqs[1] : 0.0f};
    if (key != spectrumAxisKey)
    {
        spectrumAxisKey = key;
        for (int i = 0; i < n; ++i)
            spectrumAxis[(size_t) i] = frequencyToX (freqs[(size_t) i]);
    }
    return spectrumAxis;
}

void PluginEditor::RackView::buildSpectrumTrace (float s, float k)
{
    spectrumTrace.clear();
    if (! spectrum.isDrawable())
        return;
    const auto origin = graphLayer.getPosition().toFloat();
    const int n = juce::jmin ((int) spectrum.getLevels().size(), RackSpectrum::numPoints);
    const auto& axis = getSpectrumAxis();
    // As spectrumPoint gives them, in the images' pixels, the ends held past the curve's ends.
    const auto pointX = [&] (int i)
    { return (axis[(size_t) juce::jlimit (0, n - 1, i)] - origin.x) * k; };
    const float gy = graphArea.getY(), t = gy + 22.0f * s, m = gy + graphArea.getHeight() - 18.0f * s;
    std::array<float, RackSpectrum::numPoints> ys;
    for (int i = 0; i < n; ++i)
    {
        const float c = juce::jlimit (0.0f, 1.0f, (spectrum.getLevels()[(size_t) i] + 90.0f) / 90.0f);
        ys[(size_t) i] = (m - (m - t + 10.0f * s) * c - origin.y) * k;
    }
    const auto pointY = [&] (int i)
    { return ys[(size_t) juce::jlimit (0, n - 1, i)]; };

    // The path's Catmull-Rom segments, read at the centre of every pixel column they cross,
    // between the curve's own first and last points: a column finds its part of the curve by
    // its index, one point per column. Where a column meets its segment depends on the points'
    // places on the axis alone: it is found again only when they move.
    const std::array<float, 5> key{origin.x, k, (float) n, pointX (0), pointX (n - 1)};
    if (key != traceKey || traceColumns.empty() != (n < 2))
    {
        traceKey = key;
        traceColumns.clear();
        const float firstX = pointX (0), lastX = pointX (n - 1);
        traceFirstColumn = (int) std::ceil (firstX - 0.5f);
        int i = 0;
        float x0 = pointX (-1), x1 = pointX (0), x2 = pointX (1), x3 = pointX (2);
        for (int column = traceFirstColumn; (float) column + 0.5f <= lastX; ++column)
        {
            const float cx = (float) column + 0.5f;
            while (x2 < cx && i + 2 < n)
            {
                ++i;
                x0 = x1;
                x1 = x2;
                x2 = x3;
                x3 = pointX (i + 2);
            }
            const float c1 = x1 + (x2 - x0) / 6.0f, c2 = x2 - (x3 - x1) / 6.0f;
            const auto at = [&] (float u)
            {
                const float v = 1.0f - u;
                return x1 * (v * v * v) + c1 * (3.0f * v * v * u) + c2 * (3.0f * v * u * u) + x2 * (u * u * u);
            };
            // x runs evenly along the inner segments (the points stand evenly on the axis); the
            // end segments need a few steps of Newton's method.
            float u = x2 > x1 ? juce::jlimit (0.0f, 1.0f, (cx - x1) / (x2 - x1)) : 0.0f;
            for (int step = 0; step < 4; ++step)
            {
                const float v = 1.0f - u;
                const float slope = 3.0f * (v * v * (c1 - x1) + 2.0f * v * u * (c2 - c1) + u * u * (x2 - c2));
                const float miss = at (u) - cx;
                if (std::abs (miss) < 0.001f || slope <= 0.0f)
                    break;
                u = juce::jlimit (0.0f, 1.0f, u - miss / slope);
            }
            const float v = 1.0f - u;
            traceColumns.push_back ({i, {v * v * v, 3.0f * v * v * u, 3.0f * v * u * u, u * u * u}});
        }
    }

    spectrumTrace.reserve (traceColumns.size() + 2);
    spectrumTrace.push_back ({pointX (0), pointY (0)});
    for (size_t c = 0; c < traceColumns.size(); ++c)
    {
        const auto& column = traceColumns[c];
        const int i = column.segment;
        const float y0 = pointY (i - 1), y1 = pointY (i), y2 = pointY (i + 1), y3 = pointY (i + 2);
        const float c1 = y1 + (y2 - y0) / 6.0f, c2 = y2 - (y3 - y1) / 6.0f;
        const auto& w = column.weights;
        spectrumTrace.push_back ({(float) (traceFirstColumn + (int) c) + 0.5f, y1 * w[0] + c1 * w[1] + c2 * w[2] + y2 * w[3]});
    }
    spectrumTrace.push_back ({pointX (n - 1), pointY (n - 1)});
}

namespace
{
/** A pixel of an RGB image as 0x00RRGGBB, whatever the order of its bytes in memory. */
inline juce::uint32 readRgb (const juce::uint8* p) noexcept
{
    const auto& pixel = *reinterpret_cast<const juce::PixelRGB*> (p);
    return ((juce::uint32) pixel.getRed() << 16) | ((juce::uint32) pixel.getGreen() << 8) | pixel.getBlue();
}

inline void writeRgb (juce::uint8* p, juce::uint32 v) noexcept
{
    reinterpret_cast<juce::PixelRGB*> (p)->setARGB (0xff, (juce::uint8) (v >> 16), (juce::uint8) (v >> 8), (juce::uint8) v);
}

/** a towards b by w / 256, red and blue in one product, green in another. */
inline juce::uint32 mixRgb (juce::uint32 a, juce::uint32 b, juce::uint32 w) noexcept
{
    const juce::uint32 v = 256 - w;
    const juce::uint32 rb = (((a & 0xff00ffu) * v + (b & 0xff00ffu) * w + 0x800080u) >> 8) & 0xff00ffu;
    const juce::uint32 g = (((a & 0xff00u) * v + (b & 0xff00u) * w + 0x8000u) >> 8) & 0xff00u;
    return rb | g;
}
} // namespace

void PluginEditor::RackView::renderSpectrumColumns (int firstColumn, int endColumn, float s, float k)
{
    juce::Image::BitmapData mid (graphMid, juce::Image::BitmapData::readWrite);
    const int stride = mid.pixelStride, height = graphMid.getHeight();
    jassert (stride == 3 && graphLayers.size() >= (size_t) graphMid.getWidth() * (size_t) height * 9);
    constexpr int layerRow = layerTile * 9;

    // The strokes are clipped to the graph area (whole pixels) as the direct drawing is.
    const auto clip = (graphArea.getSmallestIntegerContainer() - graphLayer.getPosition()).toFloat() * k;
    const float wide = 2.0f * s * k, thin = 0.6f * s * k; // half widths
    const float wideAlpha = 0x1a / 255.0f, thinAlpha = 0x8c / 255.0f;
    const auto& trace = spectrumTrace;
    const int n = (int) trace.size();
    const int reach = (int) std::ceil (wide) + 2;

    // A column at a time: the next column reads and writes the same lines of memory, still in
    // the cache.
    for (int px = firstColumn; px < endColumn; ++px)
    {
        const float cx = (float) px + 0.5f;
        // Without a curve the column is the lower layer alone, as if the curve lay below it.
        float yc = (float) height, inkTop = 1.0e9f, inkBottom = -1.0e9f;
        float wideTop = 1.0e9f, wideBottom = -1.0e9f, thinTop = 1.0e9f, thinBottom = -1.0e9f;
        int segments[16], numSegments = 0;
        if (n >= 2)
        {
            // The point of this column; beyond the curve's ends the fill holds their height.
            const int at = juce::jlimit (0, n - 1, px - traceFirstColumn + 1);
            yc = trace[(size_t) at].y;
            // The strokes' cross-sections through the column: the broad one's from the round
            // pen laid at every point within its reach, the thin one's from the curve's run
            // across the column (a line of 1.2 covers a steep column whole).
            if (cx >= clip.getX() && cx < clip.getRight())
            {
                for (int i = juce::jmax (0, at - reach); i <= juce::jmin (n - 1, at + reach); ++i)
                {
                    const auto& p = trace[(size_t) i];
                    const float dx = p.x - cx;
                    if (std::abs (dx) <= wide)
                    {
                        const float dy = std::sqrt (wide * wide - dx * dx);
                        wideTop = juce::jmin (wideTop, p.y - dy);
                        wideBottom = juce::jmax (wideBottom, p.y + dy);
                    }
                }
                const auto edge = [&] (int i, float x)
                {
                    if (i < 0 || i >= n)
                        return std::pair<float, float> (yc, 0.0f);
                    const auto& q = trace[(size_t) i];
                    const float run = q.x - cx;
                    const float slope = std::abs (run) > 0.001f ? (q.y - yc) / run : 0.0f;
                    return std::pair<float, float> (std::abs (run) > std::abs (x - cx) ? yc + slope * (x - cx) : q.y, slope);
                };
                const auto [left, leftSlope] = edge (at - 1, cx - 0.5f);
                const auto [right, rightSlope] = edge (at + 1, cx + 0.5f);
                const float steep = juce::jmin (1.0f, juce::jmax (leftSlope * leftSlope, rightSlope * rightSlope));
                const float h = thin * std::sqrt (1.0f + steep);
                const float beyond = std::abs (trace[(size_t) at].x - cx); // past the curve's ends: its round cap
                if (steep >= 0.25f)
                {
                    // Steeper than half a pixel a column, the run would cover it too fully: the
                    // pixels' distances to the segments near it tell their share.
                    float low = 1.0e9f, high = -1.0e9f;
                    for (int i = juce::jmax (0, at - reach); i < juce::jmin (n - 1, at + reach) && numSegments < 16; ++i)
                    {
                        const auto& p = trace[(size_t) i];
                        const auto& q = trace[(size_t) i + 1];
                        if (juce::jmin (std::abs (p.x - cx), std::abs (q.x - cx)) <= thin + 1.0f || (p.x < cx && q.x > cx))
                        {
                            segments[numSegments++] = i;
                            low = juce::jmin (low, p.y, q.y);
                            high = juce::jmax (high, p.y, q.y);
                        }
                    }
                    thinTop = low - thin - 1.0f;
                    thinBottom = high + thin + 1.0f;
                }
                else if (beyond < 0.001f)
                {
                    thinTop = juce::jmin (yc, left, right) - h;
                    thinBottom = juce::jmax (yc, left, right) + h;
                }
                else if (beyond < thin)
                {
                    thinTop = yc - std::sqrt (thin * thin - beyond * beyond);
                    thinBottom = 2.0f * yc - thinTop;
                }
                inkTop = juce::jmin (wideTop, thinTop);
                inkBottom = juce::jmax (wideBottom, thinBottom);
            }
        }

        // Outside the rows a column was last drawn in, its pixels are the lower layer above the
        // curve and the filled one below it: only the rows of the old and the new drawing change
        // (those that lie outside the strips change by nothing: no stroke reaches them).
        auto& span = spectrumInk[(size_t) px];
        const int newTop = juce::jlimit (0, height, (int) std::floor (juce::jmin (inkTop, yc)));
        const int newBottom = juce::jlimit (newTop, height, (int) std::floor (juce::jmax (inkBottom, yc)) + 1);
        const int y0 = juce::jmin (span.first, newTop), y1 = juce::jmax (span.second, newBottom);
        span = {newTop, newBottom};

        auto* const outColumn = mid.data + px * stride;
        const auto* const layers = graphLayers.data() + ((size_t) (px / layerTile) * (size_t) height * layerTile + (size_t) (px % layerTile)) * 9;
        // The image is written a line of memory a pixel: when a column starts on a new line of
        // the cache, the lines the columns of the next one will write are asked for, the rows
        // they were drawn in and those around the curve there.
        if ((px * stride) / 64 != ((px - 1) * stride) / 64)
        {
            int from = height, to = 0;
            for (int ahead = px + 1; ahead < juce::jmin (endColumn, px + 1 + 128 / stride); ++ahead)
            {
                const auto& drawn = spectrumInk[(size_t) ahead];
                from = juce::jmin (from, drawn.first);
                to = juce::jmax (to, drawn.second);
                if (n >= 2)
                {
                    const float y = trace[(size_t) juce::jlimit (0, n - 1, ahead - traceFirstColumn + 1)].y;
                    from = juce::jmin (from, (int) (y - (float) reach - 2.0f));
                    to = juce::jmax (to, (int) (y + (float) reach + 2.0f));
                }
            }
            for (int py = juce::jmax (0, from); py < juce::jmin (height, to); ++py)
                __builtin_prefetch (outColumn + py * mid.lineStride + 64, 1);
        }
        // Above the new drawing the lower layer, below it the filled one, whole pixels.
        for (int py = y0; py < newTop; ++py)
            std::memcpy (outColumn + py * mid.lineStride, layers + py * layerRow, 3);
        for (int py = juce::jmax (y0, newBottom); py < y1; ++py)
            std::memcpy (outColumn + py * mid.lineStride, layers + py * layerRow + 3, 3);

        for (int py = newTop; py < newBottom; ++py)
        {
            const float top = (float) py, bottom = top + 1.0f, cy = top + 0.5f;
            auto* out = outColumn + py * mid.lineStride;
            const auto* pixel = layers + py * layerRow;
            // Clear of the strokes and of the fill's edge: the lower or the filled layer.
            if ((bottom <= inkTop || top >= inkBottom) && (bottom <= yc || top >= yc))
            {
                std::memcpy (out, bottom <= yc ? pixel : pixel + 3, 3);
                continue;
            }
            // The fill: its gradient below the curve, the pixel it crosses by its share.
            const float covered = juce::jlimit (0.0f, 1.0f, bottom - yc);
            const float wideCover = juce::jlimit (0.0f, 1.0f, juce::jmin (bottom, wideBottom) - juce::jmax (top, wideTop));
            float thinCover = 0.0f;
            if (numSegments == 0)
                thinCover = juce::jlimit (0.0f, 1.0f, juce::jmin (bottom, thinBottom) - juce::jmax (top, thinTop));
            else if (cy >= thinTop && cy <= thinBottom)
            {
                float nearest = 1.0e9f;
                for (int j = 0; j < numSegments; ++j)
                {
                    const auto& a = trace[(size_t) segments[j]];
                    const auto d = trace[(size_t) segments[j] + 1] - a;
                    const float length = d.x * d.x + d.y * d.y;
                    const float along = length > 0.0f ? juce::jlimit (0.0f, 1.0f, ((cx - a.x) * d.x + (cy - a.y) * d.y) / length) : 0.0f;
                    const float ex = a.x + d.x * along - cx, ey = a.y + d.y * along - cy;
                    nearest = juce::jmin (nearest, ex * ex + ey * ey);
                }
                if (nearest < (thin + 0.5f) * (thin + 0.5f))
                    thinCover = juce::jmin (1.0f, thin + 0.5f - std::sqrt (nearest));
            }
            // Both strokes are the fill's colour: laid one over the other they make one alpha.
            const auto alpha = (juce::uint32) (256.0f * (1.0f - (1.0f - wideAlpha * wideCover) * (1.0f - thinAlpha * thinCover)) + 0.5f);
            const auto share = (juce::uint32) (256.0f * covered + 0.5f);
            // Every layer is a blend whose weights sum to one, and the upper layer is laid last
            // on each: mixing the three layers already laid under it is mixing under it.
            const auto above = readRgb (pixel);
            const auto base = share == 0 ? above : (share >= 256 ? readRgb (pixel + 3) : mixRgb (above, readRgb (pixel + 3), share));
            writeRgb (out, alpha == 0 ? base : mixRgb (base, readRgb (pixel + 6), alpha));
        }
    }
}

void PluginEditor::RackView::buildSpectrumPaths (float s)
{
    spectrumCurve.clear();
    spectrumFill.clear();
    if (! spectrum.isDrawable())
        return;
    const float m = graphArea.getBottom() - 18.0f * s;
    const auto& freqs = spectrum.getFrequencies();
    const int n = (int) spectrum.getLevels().size();
    const auto point = [&] (int i)
    { return spectrumPoint (i, s); };
    spectrumCurve.preallocateSpace (3 + 7 * n);
    spectrumCurve.startNewSubPath (point (0));
    for (int i = 0; i + 1 < n; ++i)
    {
        const auto p0 = point (i - 1), p1 = point (i), p2 = point (i + 1), p3 = point (i + 2);
        spectrumCurve.cubicTo (p1 + (p2 - p0) / 6.0f, p2 - (p3 - p1) / 6.0f, p2);
    }
    spectrumFill = spectrumCurve;
    spectrumFill.lineTo (frequencyToX (freqs.back()), m);
    spectrumFill.lineTo (frequencyToX (freqs.front()), m);
    spectrumFill.closeSubPath();
}

void PluginEditor::RackView::paintGraphGrid (juce::Graphics& g, float s)
{
    const float gx = graphArea.getX(), gy = graphArea.getY(), gw = graphArea.getWidth(), gh = graphArea.getHeight();
    g.setColour (Palette::background.withAlpha (0.75f));
    g.fillRoundedRectangle (graphArea, 6.0f * s);
    g.setFont (makeUiFont (10.5f * s, false));

    static const float gridHz[] = {20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000};
    for (const float f : gridHz)
    {
        const float X = (float) juce::roundToInt (frequencyToX (f));
        g.setColour (Palette::raised.withAlpha (0.9f));
        g.fillRect (X - 0.5f, gy + 2.0f * s, 1.0f, gh - 4.0f * s);
        float L = X - 18.0f * s;
        if (L < gx + 2.0f * s)
            L = gx + 2.0f * s;
        else if (L > gx + gw - 38.0f * s)
            L = gx + gw - 38.0f * s;
        g.setColour (Palette::textDim);
        const auto label = f < 1000.0f ? juce::String ((int) f) : juce::String ((int) (f / 1000.0f)) + "k";
        g.drawText (label, juce::Rectangle<float> (L, gy + gh - 15.0f * s, 36.0f * s, 13.0f * s), juce::Justification::centred, false);
    }
}

void PluginEditor::RackView::paintGraphSpectrum (juce::Graphics& g, float s)
{
    if (spectrumCurve.isEmpty())
        return;
    const float gy = graphArea.getY(), gh = graphArea.getHeight();
    const float t = gy + 22.0f * s, m = gy + gh - 18.0f * s;
    g.setGradientFill (juce::ColourGradient (Palette::text.withAlpha ((juce::uint8) 0x33), 0.0f, t, Palette::text.withAlpha ((juce::uint8) 0x08), 0.0f, m, false));
    g.fillPath (spectrumFill);
    g.setColour (Palette::text.withAlpha ((juce::uint8) 0x1a));
    g.strokePath (spectrumCurve, juce::PathStrokeType (4.0f * s, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    g.setColour (Palette::text.withAlpha ((juce::uint8) 0x8c));
    g.strokePath (spectrumCurve, juce::PathStrokeType (1.2f * s, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

void PluginEditor::RackView::paintGraphCurves (juce::Graphics& g, float s, int bands)
{
    const auto* st = stage();
    const float gx = graphArea.getX(), gy = graphArea.getY(), gw = graphArea.getWidth(), gh = graphArea.getHeight();
    const float t = gy + 22.0f * s, m = gy + gh - 18.0f * s;
    float crossovers[4];
    for (int j = 0; j < 4; ++j)
        crossovers[j] = st->crossoverHz[j].load();
    // The crossover holds no display responses: every band is drawn from the closed form.
    for (int k = 0; k < bands; ++k)
    {
        juce::Path line;
        for (int l = 0; l <= 300; ++l)
        {
            const float f = 20.0f * std::pow (1000.0f, (float) l / 300.0f);
            const float level = estimateBandLevelDb (k, bands, crossovers, st->slopeIndex, f);
            const float c = juce::jlimit (0.0f, 1.0f, (level + 48.0f) / 51.0f);
            const juce::Point<float> pt (frequencyToX (f), m - (m - t) * c);
            if (l == 0)
                line.startNewSubPath (pt);
            else
                line.lineTo (pt);
        }
        const auto colour = Palette::bandColours[(size_t) juce::jmin (k, 4)];
        auto filled = line;
        filled.lineTo (gx + gw, m);
        filled.lineTo (gx, m);
        filled.closeSubPath();
        g.setGradientFill (juce::ColourGradient (colour.withAlpha ((juce::uint8) 0x57), 0.0f, t, colour.withAlpha ((juce::uint8) 0x0a), 0.0f, m, false));
        g.fillPath (filled);
        g.setColour (colour.withAlpha ((juce::uint8) 0xf2));
        g.strokePath (line, juce::PathStrokeType (1.8f * s, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    for (int j = 0; j <= juce::jmin (bands - 2, 3); ++j)
    {
        const float F = crossovers[j];
        const float X = frequencyToX (F);
        const bool active = j == hoveredHandle || j == draggedHandle;
        g.setColour (Palette::white.withAlpha ((juce::uint8) (active ? 0xe6 : 0x8c)));
        g.fillRect ((float) juce::roundToInt (X) - 0.75f, gy + 2.0f * s, 1.5f, gh - 4.0f * s);
        const juce::Rectangle<float> body (X - 7.0f * s, gy + gh / 2.0f - 15.0f * s, 14.0f * s, 30.0f * s);
        g.setColour (active ? Palette::accent : juce::Colour (0xff353941));
        g.fillRoundedRectangle (body, 5.0f * s);
        g.setColour (active ? juce::Colour (0xff28938c) : Palette::outline);
        g.drawRoundedRectangle (body, 5.0f * s, 1.0f);
        g.setColour (active ? juce::Colour (0xff08201c) : Palette::textDim);
        for (int i = -1; i <= 1; ++i)
            g.fillRect (X - 3.0f * s, gy + gh / 2.0f + (float) i * 5.0f * s - 0.5f, 6.0f * s, 1.0f);
        const juce::Rectangle<float> label (X - 30.0f * s, gy + 3.0f * s, 60.0f * s, 17.0f * s);
        g.setColour (Palette::panel.withAlpha ((juce::uint8) 0xe6));
        g.fillRoundedRectangle (label, 5.0f * s);
        g.setFont (makeUiFont (11.5f * s, true));
        g.setColour (active ? Palette::accent : Palette::text);
        g.drawText (formatFrequency (F), label, juce::Justification::centred, false);
    }
}
