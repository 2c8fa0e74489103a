#include "views/PluginEditorRackView.h"

#include "editor/Formatters.h"
#include "editor/Palette.h"
#include "editor/UiFonts.h"

#include <cmath>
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
    const std::array<float, 17> key{(float) bounds.getX(), (float) bounds.getY(), (float) bounds.getWidth(), (float) bounds.getHeight(),
        (float) origin.x, (float) origin.y, (float) editor.getWidth(), (float) editor.getHeight(), s, k, (float) bands,
        (float) st->slopeIndex, (float) (hoveredHandle * 8 + draggedHandle), st->crossoverHz[0].load(), st->crossoverHz[1].load(),
        st->crossoverHz[2].load(), st->crossoverHz[3].load()};
    if (key == graphImagesKey && graphOver.isValid())
        return;
    graphImagesKey = key;

    const auto render = [&] (juce::Image::PixelFormat format, const std::function<void (juce::Graphics&)>& draw)
    {
        juce::Image image (format, juce::jmax (1, (int) std::ceil ((float) bounds.getWidth() * k)), juce::jmax (1, (int) std::ceil ((float) bounds.getHeight() * k)), true, juce::SoftwareImageType());
        juce::Graphics ig (image);
        ig.addTransform (juce::AffineTransform::translation ((float) -bounds.getX(), (float) -bounds.getY()).scaled (k));
        draw (ig);
        return image;
    };
    graphUnder = render (juce::Image::RGB, [&] (juce::Graphics& ig)
        {
            editor.paintBackground (ig, origin - bounds.getPosition());
            paintGraphGrid (ig, s); });
    graphOver = render (juce::Image::ARGB, [&] (juce::Graphics& ig)
        {
            {
                juce::Graphics::ScopedSaveState saved (ig);
                ig.reduceClipRegion (graphArea.getSmallestIntegerContainer());
                paintGraphCurves (ig, s, bands);
            }
            paintGraphOutline (ig, s); });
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

    // The same layers as paintBandGraph, with the still ones from their images; a spectrum
    // frame repaints only the strips its curve moved in (spectrumAnalysed).
    place (graphUnder);
    {
        juce::Graphics::ScopedSaveState saved (g);
        g.reduceClipRegion (graphArea.getSmallestIntegerContainer());
        buildSpectrumPaths (s);
        paintGraphSpectrum (g, s);
    }
    place (graphOver);
}

void PluginEditor::RackView::buildSpectrumPaths (float s)
{
    spectrumCurve.clear();
    spectrumFill.clear();
    if (! spectrum.isDrawable())
        return;
    const float gy = graphArea.getY(), gh = graphArea.getHeight();
    const float t = gy + 22.0f * s, m = gy + gh - 18.0f * s;
    const auto& freqs = spectrum.getFrequencies();
    const auto& levels = spectrum.getLevels();
    const int n = (int) levels.size();
    const auto point = [&] (int i)
    {
        i = juce::jlimit (0, n - 1, i);
        const float c = juce::jlimit (0.0f, 1.0f, (levels[(size_t) i] + 90.0f) / 90.0f);
        return juce::Point<float> (frequencyToX (freqs[(size_t) i]), m - (m - t + 10.0f * s) * c);
    };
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
